/*
 * Checks the menu model's pure functions, with no window or backend: accelerators are translated
 * to GTK's form, a pressed key in that form is given to the page or to the shortcut first, labels
 * are escaped, and a menu is reduced to what the desktop shows. The first two work from tables of
 * cases, so a new rule is covered by adding a row. The key table uses the translated form, such as
 * "<Primary>q", not the "CmdOrCtrl+Q" a menu is written with.
 */
#include <gtest/gtest.h>

#include "halvorin/framework/menu.hpp"

namespace halvorin::framework {
namespace {

TEST(MenuModel, AcceleratorsTranslateToGtkForm) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    // Modifiers come out in a fixed order, letters in lower case and punctuation as key names. In
    // "Ctrl++" the first plus separates and the second is the key, while "CmdOrCtrl+" has no key
    // and gives nothing. An unknown modifier, F0 and a letter outside ASCII give no value either,
    // rather than a partial accelerator.
    for (const auto& c : std::vector<Case>{
             {"CmdOrCtrl+Shift+H", "<Primary><Shift>h"},
             {"CmdOrCtrl+,", "<Primary>comma"},
             {"CmdOrCtrl+[", "<Primary>bracketleft"},
             {"CmdOrCtrl+]", "<Primary>bracketright"},
             {"CmdOrCtrl+9", "<Primary>9"},
             {"CmdOrCtrl+K", "<Primary>k"},
             {"Alt+F4", "<Alt>F4"},
             {"Shift+CmdOrCtrl+W", "<Primary><Shift>w"},
             {"Ctrl++", "<Primary>plus"},
             {"F11", "F11"},
             {"CmdOrCtrl+Enter", "<Primary>Return"},
             {"", std::nullopt},
             {"Hyper+K", std::nullopt},
             {"CmdOrCtrl+", std::nullopt},
             {"CmdOrCtrl+F0", std::nullopt},
             {"CmdOrCtrl+é", std::nullopt},
         }) {
        // The input is added to the message because all rows fail on this same line.
        EXPECT_EQ(gtk_accelerator(c.in), c.out) << c.in;
    }
}

TEST(MenuModel, APageGetsEveryKeyFirstButQuitAndCloseWindow) {
    Menu own;
    own.shortcuts_first = true;
    EXPECT_TRUE(desktop_menu(own).shortcuts_first);
    EXPECT_FALSE(desktop_menu(Menu{}).shortcuts_first);
    struct Case {
        const char* pressed;
        KeyTurn in_page;
    };
    // The match is on the whole combination: "<Primary>w" goes to the shortcut first, but
    // "<Primary><Shift>w", "<Alt>q" and a bare "q" go to the page.
    for (const auto& c : std::vector<Case>{
             {"<Primary>q", KeyTurn::shortcut_first},
             {"<Primary>w", KeyTurn::shortcut_first},
             {"<Primary>c", KeyTurn::page_first},
             {"<Primary>a", KeyTurn::page_first},
             {"<Primary>r", KeyTurn::page_first},
             {"<Primary>k", KeyTurn::page_first},
             {"<Primary>bracketleft", KeyTurn::page_first},
             {"<Primary>z", KeyTurn::page_first},
             {"<Primary><Shift>z", KeyTurn::page_first},
             {"<Primary><Shift>w", KeyTurn::page_first},
             {"<Primary><Shift>q", KeyTurn::page_first},
             {"<Alt>q", KeyTurn::page_first},
             {"q", KeyTurn::page_first},
             {"F11", KeyTurn::page_first},
             {"<Primary>1", KeyTurn::page_first},
         }) {
        EXPECT_EQ(key_turn(false, c.pressed), c.in_page) << c.pressed;
        // With the flag set, the column for the page no longer matters: the shortcut comes first
        // for all rows.
        EXPECT_EQ(key_turn(true, c.pressed), KeyTurn::shortcut_first) << c.pressed;
    }
}

// GTK reads one underscore in a label as the mark of a mnemonic and two as a literal underscore,
// so each is doubled.
TEST(MenuModel, UnderscoresNeverBecomeMnemonics) {
    EXPECT_EQ(escape_mnemonic("Save_as"), "Save__as");
    EXPECT_EQ(escape_mnemonic("__"), "____");
    EXPECT_EQ(escape_mnemonic("Plain"), "Plain");
}

// Of eleven entries, five standard ones are dropped. That leaves a separator at the start and
// three in a row before quit; the first goes and the three become one, giving Settings, separator,
// quit. The submenu "Empty" loses its only entry and is left out as a whole.
TEST(MenuModel, StandardItemsWithoutACounterpartAreLeftOutWithTheirSeparators) {
    Menu menu;
    menu.submenus.push_back(MenuEntry::submenu(
        "Halvorin", {MenuEntry::standard_item(StandardItem::about), MenuEntry::separator(),
                     MenuEntry::item("zv|_launcher|launcher|settings", "Settings…", "CmdOrCtrl+,"),
                     MenuEntry::separator(), MenuEntry::standard_item(StandardItem::services), MenuEntry::separator(),
                     MenuEntry::standard_item(StandardItem::hide), MenuEntry::standard_item(StandardItem::hide_others),
                     MenuEntry::standard_item(StandardItem::show_all), MenuEntry::separator(),
                     MenuEntry::standard_item(StandardItem::quit)}));
    menu.submenus.push_back(MenuEntry::submenu("Empty", {MenuEntry::standard_item(StandardItem::about)}));
    Menu shown = desktop_menu(menu);
    ASSERT_EQ(shown.submenus.size(), 1u);
    const auto& items = shown.submenus[0].children;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, "zv|_launcher|launcher|settings");
    EXPECT_EQ(items[1].type, MenuEntry::Type::separator);
    EXPECT_EQ(items[2].standard, StandardItem::quit);
}

}  // namespace
}  // namespace halvorin::framework
