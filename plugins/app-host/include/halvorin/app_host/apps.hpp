#pragma once
// App records: what the shell knows of one app, found by its slug among the
// person's own apps, the built-in app and the cached catalogue.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/presentation.hpp"

namespace halvorin::app_host {

struct AppRecord {
    std::string name;                 // as the entry gives it
    std::vector<std::string> device;  // the declared device capabilities
    Presentation presentation;
    bool web = false;                 // a web tool, opened in a tool window
    friend bool operator==(const AppRecord&, const AppRecord&) = default;
};

inline constexpr std::string_view kBuiltInAppSlug = "app-builder";
inline constexpr std::size_t kMaxTabLabelChars = 14;
inline constexpr std::size_t kMaxMenuLabelChars = 28;

// The icons a tab or menu row may name (case and spelling exact).
inline constexpr std::array<std::string_view, 161> kIconNames = {
    "book", "help", "info", "star", "repeat", "plus", "list", "grid", "settings", "globe", "chart", "copy",
    "trash", "pen", "search", "sparkle", "clock", "calendar", "user", "heart", "tag", "bolt", "camera",
    "music", "eye", "home", "play", "check", "alert", "share", "chevron-right", "mic", "map-pin", "lock",
    "menu", "more", "close", "filter", "sort", "undo", "redo", "refresh", "download", "upload", "history",
    "bell", "sidebar", "chat", "note", "image", "folder", "users", "bookmark", "mail", "link", "drop",
    "target", "pause", "file", "archive", "slow", "stop", "speaker", "star-filled", "bookmark-filled",
    "chevron-left", "chevron-down", "chevron-up", "swap", "eye-off", "flame", "cards", "expand", "wave",
    "hand", "utensils", "bag", "bed", "medical", "barcode", "hash", "compass", "heart-filled", "smile",
    "coffee", "train", "basket", "briefcase", "body", "shirt", "palette", "leaf", "paw", "building", "puzzle",
    "scale", "coin", "phone", "plane", "minus", "sliders", "grip", "external", "inbox", "circle",
    "check-circle", "unlock", "crown", "cloud", "sun", "moon", "contrast", "keyboard", "glass", "bottle",
    "receipt", "wallet", "walk", "stretch", "spark", "pill", "marker", "eraser", "thermometer", "snowflake",
    "fridge", "apple", "hourglass", "timer", "dumbbell", "run", "ruler", "clipboard", "columns", "trophy",
    "card", "calculator", "car", "suitcase", "gift", "printer", "bulb", "pin", "wrench", "quote", "code",
    "list-ordered", "arrow-up", "arrow-down", "paperclip", "brush", "bucket", "rect", "line", "type", "select",
    "layers", "spray", "backspace", "key", "wind"};

bool is_icon_name(std::string_view name);

// The app of a slug, built afresh; nothing when it is unknown. Takes the own-apps
// lock and then the catalogue lock, never both at once.
std::optional<AppRecord> find_app(const AppHostState& state, std::string_view slug);

// The record of one catalogue-shaped entry; nothing when it is not an object or
// has no text "name".
std::optional<AppRecord> app_record_from_entry(const json::Json& entry);

// The first object element whose "slug" is that text.
const json::Json* find_entry_by_slug(const json::Json& entries, std::string_view slug);

// A plain app named by its slug for an unlisted own app ("u-…"); nothing otherwise.
std::optional<AppRecord> fallback_app_record(std::string_view slug, bool user_slug);

// The kept tabs of a "tabs" array (none when fewer than two are kept).
std::vector<MenuTab> read_tabs(const json::Json& tabs);
// The kept rows of a "menu" array.
std::vector<MenuRow> read_menu_rows(const json::Json& menu);

}  // namespace halvorin::app_host
