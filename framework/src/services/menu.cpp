/*
 * Builds menu entries, translates accelerators into GTK's notation and fits a menu to this
 * desktop. desktop_menu filters the tree through desktop_entries, which calls itself for submenus
 * and leaves the input unchanged. key_turn compares a pressed key with the output of
 * gtk_accelerator, so both must use the same spelling.
 */
#include "halvorin/framework/menu.hpp"

#include <array>
#include <utility>

namespace halvorin::framework {

// Like the other factories, sets just the fields its type uses and leaves the rest at their
// defaults.
MenuEntry MenuEntry::item(std::string id, std::string label, std::string accelerator) {
    MenuEntry e;
    e.type = Type::item;
    e.id = std::move(id);
    e.label = std::move(label);
    e.accelerator = std::move(accelerator);
    return e;
}

MenuEntry MenuEntry::separator() {
    MenuEntry e;
    e.type = Type::separator;
    return e;
}

MenuEntry MenuEntry::standard_item(StandardItem which) {
    MenuEntry e;
    e.type = Type::standard;
    e.standard = which;
    return e;
}

MenuEntry MenuEntry::submenu(std::string label, std::vector<MenuEntry> children) {
    MenuEntry e;
    e.type = Type::submenu;
    e.label = std::move(label);
    e.children = std::move(children);
    return e;
}

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Tries single characters first, then named keys, then function keys. nullopt means the key is
// unknown, which makes gtk_accelerator refuse the whole shortcut.
std::optional<std::string> gtk_key_name(std::string_view key) {
    if (key.size() == 1) {
        char c = key[0];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return std::string(1, c);
        // Letters come out in lower case; Shift has to be written as a modifier.
        if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
        static constexpr std::array<std::pair<char, const char*>, 11> kPunctuation{{
            {',', "comma"}, {'.', "period"}, {'[', "bracketleft"}, {']', "bracketright"}, {'/', "slash"},
            {';', "semicolon"}, {'\'', "apostrophe"}, {'-', "minus"}, {'=', "equal"}, {'`', "grave"},
            {'\\', "backslash"},
        }};
        for (const auto& [ch, name] : kPunctuation) {
            if (ch == c) return std::string(name);
        }
        return std::nullopt;
    }
    std::string name = lowered(key);
    static constexpr std::array<std::pair<const char*, const char*>, 17> kNamed{{
        {"plus", "plus"}, {"space", "space"}, {"tab", "Tab"}, {"enter", "Return"}, {"return", "Return"},
        {"esc", "Escape"}, {"escape", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"},
        {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"}, {"home", "Home"},
        {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
    }};
    for (const auto& [from, to] : kNamed) {
        if (name == from) return std::string(to);
    }
    // A lone "f" was handled above as a letter. "f5" gives 5 and "F5"; "f25" is out of range, and
    // "f05" is refused for its leading zero.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return std::nullopt;
            number = number * 10 + (name[i] - '0');
        }
        if (number >= 1 && number <= 24 && name[1] != '0') return "F" + std::to_string(number);
    }
    return std::nullopt;
}

}  // namespace

// "CmdOrCtrl+Shift+Z" becomes "<Primary><Shift>z". Modifiers are gathered as flags and written in
// a fixed order, so "Shift+Ctrl+Z" gives the same text and a repeated modifier has no effect.
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
    if (accelerator.empty()) return std::nullopt;
    bool primary = false, shift = false, alt = false, super = false;
    std::string_view rest = accelerator;
    std::string_view key;
    while (true) {
        // A "+" right at the end is the key itself ("Ctrl++").
        std::size_t plus = rest.find('+');
        // With "Ctrl++" the first round takes "Ctrl", and the rest, "+", becomes the key. "Ctrl+"
        // ends in its first round with the whole text as key, which gtk_key_name does not know, so
        // it is refused.
        if (plus == std::string_view::npos || plus + 1 == rest.size() || plus == 0) {
            key = rest;
            break;
        }
        std::string modifier = lowered(rest.substr(0, plus));
        rest.remove_prefix(plus + 1);
        if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" ||
            modifier == "control" || modifier == "cmd" || modifier == "command") {
            // The command key names share one flag with Ctrl, so shortcuts written for either come
            // out as Primary.
            primary = true;
        } else if (modifier == "shift") {
            shift = true;
        } else if (modifier == "alt" || modifier == "option") {
            alt = true;
        } else if (modifier == "super" || modifier == "meta") {
            super = true;
        } else {
            // One unknown modifier refuses the shortcut, rather than binding it without that
            // modifier.
            return std::nullopt;
        }
    }
    // "+" is not in the punctuation table, so it is translated here.
    auto name = key == "+" ? std::optional<std::string>("plus") : gtk_key_name(key);
    if (!name) return std::nullopt;
    std::string out;
    if (primary) out += "<Primary>";
    if (shift) out += "<Shift>";
    if (alt) out += "<Alt>";
    if (super) out += "<Super>";
    return out + *name;
}

std::string escape_mnemonic(std::string_view label) {
    std::string out;
    for (char c : label) {
        // GTK reads a single underscore as the mark of a mnemonic and a double one as the
        // character: "my_file" becomes "my__file".
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

namespace {

// False makes desktop_entries drop the item. A newly added standard item falls under default and
// is shown.
bool has_counterpart(StandardItem item) {
    switch (item) {
        case StandardItem::about:
        case StandardItem::services:
        case StandardItem::hide:
        case StandardItem::hide_others:
        case StandardItem::show_all:
            return false;
        default:
            return true;
    }
}

// Separators must not lead, trail or double up once items are dropped. From about, separator,
// item, separator, hide just the item is left: the first separator finds out empty and the last is
// popped at the end.
std::vector<MenuEntry> desktop_entries(const std::vector<MenuEntry>& entries) {
    std::vector<MenuEntry> out;
    for (const auto& entry : entries) {
        if (entry.type == MenuEntry::Type::standard && !has_counterpart(entry.standard)) continue;
        if (entry.type == MenuEntry::Type::separator) {
            if (out.empty() || out.back().type == MenuEntry::Type::separator) continue;
            out.push_back(entry);
            continue;
        }
        if (entry.type == MenuEntry::Type::submenu) {
            MenuEntry sub = entry;
            sub.children = desktop_entries(entry.children);
            // Tested after the recursion, so a submenu left with nothing, or with separators
            // alone, disappears too.
            if (sub.children.empty()) continue;
            out.push_back(std::move(sub));
            continue;
        }
        out.push_back(entry);
    }
    while (!out.empty() && out.back().type == MenuEntry::Type::separator) out.pop_back();
    return out;
}

}  // namespace

KeyTurn key_turn(bool shortcuts_first, std::string_view pressed) {
    if (shortcuts_first) return KeyTurn::shortcut_first;
    for (std::string_view reserved : {"CmdOrCtrl+Q", "CmdOrCtrl+W"}) {
        // pressed must be in gtk_accelerator's own form; the two reserved keys are "<Primary>q"
        // and "<Primary>w". They go to the shortcut first even when the page otherwise has
        // priority.
        if (gtk_accelerator(reserved) == pressed) return KeyTurn::shortcut_first;
    }
    return KeyTurn::page_first;
}

Menu desktop_menu(const Menu& menu) {
    Menu out;
    out.shortcuts_first = menu.shortcuts_first;
    for (const auto& sub : desktop_entries(menu.submenus)) {
        // The top level holds submenus alone; loose items and separators there are left out.
        if (sub.type == MenuEntry::Type::submenu) out.submenus.push_back(sub);
    }
    return out;
}

}  // namespace halvorin::framework
