#pragma once
// How an app's window is dressed, the colour rules, and the cleaning of the
// texts the shell shows (window titles, names).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorin {

inline constexpr std::string_view kDefaultSplash = "#1b1840";
inline constexpr std::size_t kMaxMenuRows = 10;
inline constexpr std::size_t kMinTabs = 2;
inline constexpr std::size_t kMaxTabs = 5;
inline constexpr std::size_t kMaxAppPathBytes = 512;
inline constexpr std::size_t kMaxItemIdBytes = 32;
inline constexpr std::size_t kMaxDisplayChars = 60;

// One row of an app's own menu.
struct MenuRow {
    std::string id;                   // accepted by is_item_id, unique within the menu
    std::string label;
    std::string kind;                 // "section", "event" or "link"
    std::optional<std::string> href;  // the in-app path of a "link" row
    std::optional<std::string> icon;
    friend bool operator==(const MenuRow&, const MenuRow&) = default;
};

// One tab of an app.
struct MenuTab {
    std::string id;
    std::string label;
    std::string icon;
    std::string kind;                 // "event" or "link"
    std::optional<std::string> href;  // the in-app path of a "link" tab
    friend bool operator==(const MenuTab&, const MenuTab&) = default;
};

struct Presentation {
    std::string kind;         // "app", "tool", "game" (other texts are dressed as an app)
    std::string chrome;       // "bar", "row", "none"
    std::string back;         // "close", "history"
    std::vector<MenuRow> menu;
    std::string splash;       // lower-case "#rrggbb"
    std::string splashDark;   // lower-case "#rrggbb"
    std::string orientation;  // "any", "portrait", "landscape"
    std::string title;        // "icon-name", "name", "none"
    std::vector<MenuTab> tabs;
    bool adBanner = true;
    bool fullscreen = false;
    bool secure = false;
    bool pause = false;
    friend bool operator==(const Presentation&, const Presentation&) = default;
};

// The rows every tool's menu starts with: how-to, faq, about, rate.
std::vector<MenuRow> tool_menu_rows();

// The defaults for an app of `kind` with `theme_colour`; `game_category` marks
// an app listed in the games' category.
Presentation build_presentation(std::string_view kind, std::string_view theme_colour, bool game_category);

// Darkens a bright colour for dark surfaces; a dark one comes back unchanged.
std::string dim_colour(std::string_view colour);

// "#" and six hexadecimal digits of either case.
bool is_hex_colour(std::string_view text);
std::optional<std::uint32_t> parse_hex_colour(std::string_view text);

// An in-app path of a menu row or tab.
bool is_app_path(std::optional<std::string_view> text);
// The id of a menu row or tab.
bool is_item_id(std::string_view text);

// Drops controls and invisible direction marks, keeps at most 60 characters,
// then trims white space.
std::string clean_display_text(std::string_view text);

// The window title: the cleaned name, else the cleaned fallback unless it is
// the slug itself, else empty.
std::string pick_window_title(std::optional<std::string_view> name, std::optional<std::string_view> fallback,
                              std::string_view slug);

}  // namespace halvorin
