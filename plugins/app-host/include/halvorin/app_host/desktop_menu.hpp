#pragma once
// Desktop menus: each window's menu bar (the launcher's short one, app and tool
// windows with a View menu and the app's own menu), the ids of the shell's items
// "zv|<label>|<scope>|<action>", and what choosing an item does.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/presentation.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/menu.hpp"

namespace halvorin::app_host {

// What a window label names: the launcher, an app window (label = slug) or a
// tool window ("_tool-" + slug).
struct WindowKind {
    enum class Type { Launcher, App, Tool };
    Type type = Type::Launcher;
    std::string slug;  // empty for the launcher
    friend bool operator==(const WindowKind&, const WindowKind&) = default;
};

// Nothing when the slug of an app or tool label breaks the slug rule.
std::optional<WindowKind> window_kind_of_label(std::string_view label);

// "zv|<label>|<scope>|<action>"
std::string menu_item_id(std::string_view label, std::string_view scope, std::string_view action);

struct MenuItemId {
    std::string label;
    std::string scope;
    std::string action;  // keeps any further "|"
    friend bool operator==(const MenuItemId&, const MenuItemId&) = default;
};
// Nothing unless the id has four fields and the first is "zv".
std::optional<MenuItemId> parse_menu_item_id(std::string_view id);

// The text as a JSON string literal (bad UTF-8 replaced); "\"\"" when it cannot be written.
std::string json_quote(std::string_view text);

// The page scripts the menu actions evaluate.
std::string launcher_tab_script(std::string_view tab);
std::string menu_row_event_script(std::string_view id);
std::string menu_tab_event_script(std::string_view id);
std::string menu_section_script(std::string_view id);
std::string_view back_hook_script();
std::string back_with_history_script();
inline constexpr std::string_view kReloadScript = "location.reload()";
// How long a page has to answer Back before it is closed as Ctrl+W closes it:
// the same wait the close then gives it.
inline constexpr std::chrono::milliseconds kBackHookPatience{3000};
inline constexpr std::string_view kForwardScript = "history.forward()";

// The bar of a window: the launcher's has no View menu; a Presentation adds the
// app's own menu, titled with the name (or "App" when it is blank).
framework::Menu build_window_menu(std::string_view label, std::string_view name,
                                  const Presentation* presentation);

// Builds the window's menu bar from its app record and sets it; a label without
// a kind, or an app the shell does not know, keeps the current menu.
void rebuild_window_menu(const framework::App& app, std::string_view label);

// Carries out a chosen item; foreign ids and gone windows are ignored.
void on_menu_event(const framework::App& app, std::string_view id);

// The URL a menu link leads to: an in-app path ("/…", not "//…") on the app's
// origin for app windows; for tool windows the path resolved against the page,
// staying on its origin and on the service's pages. None for the launcher.
std::optional<std::string> menu_link_url(const AppHostConfig& config, const WindowKind& kind,
                                         std::optional<std::string_view> current_url, std::string_view path);

// What "Open in browser" opens: the app's origin, or the tool's page.
std::optional<std::string> browser_url_of_window(const AppHostConfig& config, const WindowKind& kind);

}  // namespace halvorin::app_host
