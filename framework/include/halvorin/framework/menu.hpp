#pragma once
// Window menus: a model of submenus and items, turned by the backend into the
// window's menu bar. Choosing an item reaches the run-event hooks as a menu event
// with the item's id. Menus may be set from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

// The desktop's predefined items. Those without a counterpart on this desktop
// (about, services, hide, hide others, show all) are left out of the bar.
enum class StandardItem {
    about, services, hide, hide_others, show_all, quit,
    undo, redo, cut, copy, paste, select_all,
    fullscreen, minimize, zoom, close_window,
};

struct MenuEntry {
    enum class Type { item, separator, standard, submenu };
    Type type = Type::item;
    std::string id;           // item: reported when chosen
    std::string label;        // item, submenu
    std::string accelerator;  // item: "CmdOrCtrl+Shift+H", empty for none
    bool enabled = true;
    StandardItem standard = StandardItem::quit;
    std::vector<MenuEntry> children;  // submenu

    static MenuEntry item(std::string id, std::string label, std::string accelerator = {});
    static MenuEntry separator();
    static MenuEntry standard_item(StandardItem which);
    static MenuEntry submenu(std::string label, std::vector<MenuEntry> children);
};

struct Menu {
    std::vector<MenuEntry> submenus;  // the bar's entries, each a submenu
    // Every shortcut acts before the page sees the key: for a window whose
    // page is the shell's own, not for one showing someone else's page.
    bool shortcuts_first = false;
};

// Who takes a key pressed while a web page has the keyboard focus first.
enum class KeyTurn { shortcut_first, page_first };
// As in a browser, the page goes first and a shortcut acts only on a key the
// page left alone (it did not call preventDefault), except for the keys a
// browser never gives a page: quit (CmdOrCtrl+Q) and close window
// (CmdOrCtrl+W). A window whose menu has shortcuts_first gives its shortcuts
// every key first. `pressed` is the key in the form gtk_accelerator gives
// ("<Primary>q").
KeyTurn key_turn(bool shortcuts_first, std::string_view pressed);

// "CmdOrCtrl+Shift+H" → "<Primary><Shift>h"; none when it names an unknown key
// or modifier (the item is then shown without an accelerator).
std::optional<std::string> gtk_accelerator(std::string_view accelerator);
// A label with "_" doubled, so no character becomes a mnemonic.
std::string escape_mnemonic(std::string_view label);
// The menu as this desktop shows it: standard items without a counterpart gone,
// separators never first, last or doubled, empty submenus gone.
Menu desktop_menu(const Menu& menu);

class Menus {
public:
    virtual ~Menus() = default;
    // Sets (replaces) the menu bar of the window `label`. A configured window
    // (AppConfig::windows) not built yet gets the menu as it is built; any other
    // label without a window, or whose window is gone, is refused.
    virtual Result<void> set_window_menu(const std::string& label, const Menu& menu) = 0;
    virtual Result<void> remove_window_menu(const std::string& label) = 0;
};

}  // namespace halvorin::framework
