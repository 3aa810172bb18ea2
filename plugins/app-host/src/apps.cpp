/*
 * Turns the JSON entries of the catalog and of the person's own apps into AppRecord values,
 * keeping the members that pass their checks and dropping or defaulting the rest. find_app is the
 * way in by slug: it answers for the built-in app from fixed values, tries the user apps for a
 * `u-` slug, and otherwise parses the kept catalog body. An entry it finds goes through
 * app_record_from_entry, which builds a presentation from kind, theme colour and category and then
 * lays the entry's own overrides over it. The user apps and the catalog are read under separate
 * locks, never both at once.
 */
#include "halvorin/app_host/apps.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

namespace {

// Both caps count kept items, not items read, so an invalid item takes no place. Of seven tabs
// with only the second invalid, tabs 1, 3, 4, 5 and 6 are kept and the seventh is not looked at.
constexpr std::size_t kMaxKeptTabs = 5;
constexpr std::size_t kMaxKeptRows = 10;

bool is_text(const json::Json& object, std::string_view key, std::string_view expected) {
    auto found = object.find(key);
    if (found == object.end()) return false;
    auto text = json::as_text(*found);
    return text && *text == expected;
}

// A missing key and a value that is not text both give nullopt, so callers treat a member of the
// wrong type as absent.
std::optional<std::string_view> text_member(const json::Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return json::as_text(*found);
}

std::optional<bool> bool_member(const json::Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return json::as_bool(*found);
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// A trimmed label that is not empty, not longer than `max_chars` and free of controls.
bool is_item_label(std::string_view label, std::size_t max_chars) {
    // The limit is in characters, not bytes, so a label in a non-Latin script gets the same room.
    // Callers trim first, which is why a label of spaces alone arrives here empty and is refused.
    if (label.empty() || utf8::count_chars(label) > max_chars) return false;
    bool control = false;
    utf8::for_each_char(label, [&](char32_t c) { control = control || utf8::is_control(c); });
    return !control;
}

// A "link" item carries an in-app path; the other kinds carry no href text.
// Gives false when the pair does not fit, else sets `href` for a link.
bool read_item_target(const json::Json& item, std::string_view kind, bool section_allowed,
                      std::optional<std::string>& href) {
    auto href_text = text_member(item, "href");
    if (kind == "link") {
        if (!href_text || !is_app_path(*href_text)) return false;
        href = std::string(*href_text);
        return true;
    }
    // Only menu rows may be a "section"; read_tabs passes false for section_allowed and so drops
    // such an item.
    bool plain_kind = kind == "event" || (section_allowed && kind == "section");
    return plain_kind && !href_text;
}

// The first match wins: a known kind in the entry's own presentation, then a web install, then the
// game category. An entry with installable "web" and category "game" is therefore a "tool", though
// apply_overrides still treats it as a game for the dark splash.
std::string presentation_kind(const json::Json& entry) {
    auto presentation = entry.find("presentation");
    if (presentation != entry.end() && presentation->is_object()) {
        auto kind = text_member(*presentation, "kind");
        if (kind && one_of(*kind, {"app", "tool", "game"})) return std::string(*kind);
    }
    if (is_text(entry, "installable", "web")) return "tool";
    if (is_text(entry, "category", "game")) return "game";
    return "app";
}

// Each override is taken on its own: one that is missing or invalid leaves the built value in
// place and does not affect the others. The order matters in one place, since the dark splash is
// derived from the splash set just before it.
void apply_overrides(Presentation& p, const json::Json& overrides, bool game_category) {
    const bool tool = p.kind == "tool";
    const bool names_kind = overrides.contains("kind");
    if (auto chrome = text_member(overrides, "chrome")) {
        if (*chrome == "bar" || *chrome == "row") p.chrome = std::string(*chrome);
        // "none" holds only for a tool or when the overrides have a `kind` key, whatever its
        // value; otherwise it becomes "row". On an app, {"chrome":"none"} gives "row" and
        // {"kind":"app","chrome":"none"} gives "none".
        if (*chrome == "none") p.chrome = (tool || names_kind) ? "none" : "row";
    }
    if (auto back = text_member(overrides, "back"); back && one_of(*back, {"history", "close"})) {
        p.back = std::string(*back);
    }
    if (auto orientation = text_member(overrides, "orientation");
        orientation && one_of(*orientation, {"landscape", "portrait", "any"})) {
        p.orientation = std::string(*orientation);
    }
    if (auto splash = text_member(overrides, "splash"); splash && is_hex_colour(*splash)) {
        p.splash = ascii_lower(*splash);
    }
    // Games paint their own splash in the dark as well.
    if (game_category || p.kind == "game") {
        p.splashDark = p.splash;
    } else if (auto dark = text_member(overrides, "splashDark"); dark && is_hex_colour(*dark)) {
        p.splashDark = ascii_lower(*dark);
    } else {
        // Worked out again even when no splash was given, so the dark colour matches whichever
        // splash is now in force.
        p.splashDark = dim_colour(p.splash);
    }
    // A true value counts only for the kind "game"; false is taken for any kind.
    if (auto pause = bool_member(overrides, "pause")) p.pause = *pause && p.kind == "game";
    if (auto ad_banner = bool_member(overrides, "adBanner")) p.adBanner = *ad_banner;
    if (auto fullscreen = bool_member(overrides, "fullscreen")) p.fullscreen = *fullscreen;
    if (auto secure = bool_member(overrides, "secure")) p.secure = *secure;
    if (auto title = text_member(overrides, "title"); title && one_of(*title, {"name", "none", "icon-name"})) {
        p.title = std::string(*title);
    }
    if (auto tabs = overrides.find("tabs"); tabs != overrides.end() && tabs->is_array()) {
        p.tabs = read_tabs(*tabs);
    }
    // An empty or wholly invalid menu still replaces the defaults.
    if (auto menu = overrides.find("menu"); menu != overrides.end() && menu->is_array()) {
        p.menu = read_menu_rows(*menu);
    }
}

AppRecord plain_app_record(std::string name) {
    return AppRecord{std::move(name), {}, build_presentation("app", "", false), false};
}

// The body is parsed anew on each call, while find_app holds the catalog lock. The `u-` fallback
// applies only once a readable entries array lacks the slug: with no catalog, or a broken one, a
// `u-` slug gives nullopt too.
std::optional<AppRecord> record_from_catalog(const std::optional<CatalogCache>& catalog, std::string_view slug) {
    if (!catalog) return std::nullopt;
    auto body = json::parse_strict(catalog->body);
    if (!body || !body->is_object()) return std::nullopt;
    auto entries = body->find("entries");
    if (entries == body->end() || !entries->is_array()) return std::nullopt;
    if (const json::Json* entry = find_entry_by_slug(*entries, slug)) return app_record_from_entry(*entry);
    return fallback_app_record(slug, slug.starts_with("u-"));
}

}  // namespace

bool is_icon_name(std::string_view name) {
    return std::find(kIconNames.begin(), kIconNames.end(), name) != kIconNames.end();
}

std::vector<MenuTab> read_tabs(const json::Json& tabs) {
    std::vector<MenuTab> kept;
    std::set<std::string, std::less<>> ids;
    for (const auto& item : tabs) {
        if (kept.size() == kMaxKeptTabs) break;
        if (!item.is_object()) continue;
        auto id = text_member(item, "id");
        auto label = text_member(item, "label");
        auto icon = text_member(item, "icon");
        auto kind = text_member(item, "kind");
        // A tab needs all four members, unlike a menu row, which may go without an icon.
        if (!id || !label || !icon || !kind) continue;
        std::string_view trimmed = utf8::trim(*label);
        std::optional<std::string> href;
        if (!read_item_target(item, *kind, false, href)) continue;
        if (!is_item_id(*id) || !is_item_label(trimmed, kMaxTabLabelChars)) continue;
        if (!is_icon_name(*icon) || ids.count(*id) != 0) continue;
        // The id is noted only after every check has passed, so an invalid item does not block a
        // later valid one with the same id. Among valid items with one id, the first is kept.
        ids.emplace(*id);
        kept.push_back(MenuTab{std::string(*id), std::string(trimmed), std::string(*icon), std::string(*kind),
                               std::move(href)});
    }
    // Too few valid tabs count as none at all. When this came from an override, the empty list
    // still replaces the tabs that were built.
    if (kept.size() < kMinTabs) kept.clear();
    return kept;
}

// Works like read_tabs, but sections are allowed, the icon is optional and there is no least
// number: a single valid row is kept.
std::vector<MenuRow> read_menu_rows(const json::Json& menu) {
    std::vector<MenuRow> kept;
    std::set<std::string, std::less<>> ids;
    for (const auto& item : menu) {
        if (kept.size() == kMaxKeptRows) break;
        if (!item.is_object()) continue;
        auto id = text_member(item, "id");
        auto label = text_member(item, "label");
        auto kind = text_member(item, "kind");
        if (!id || !label || !kind) continue;
        std::string_view trimmed = utf8::trim(*label);
        std::optional<std::string> href;
        if (!read_item_target(item, *kind, true, href)) continue;
        if (!is_item_id(*id) || !is_item_label(trimmed, kMaxMenuLabelChars)) continue;
        if (ids.count(*id) != 0) continue;
        ids.emplace(*id);
        // An unknown icon costs the row its icon, not the row.
        std::optional<std::string> icon;
        if (auto named = text_member(item, "icon"); named && is_icon_name(*named)) icon = std::string(*named);
        kept.push_back(MenuRow{std::string(*id), std::string(trimmed), std::string(*kind), std::move(href),
                               std::move(icon)});
    }
    return kept;
}

// Only an entry that is not an object or has no text name is refused; any other bad member costs
// just that member. Device elements that are not text are skipped and the rest keep their order.
std::optional<AppRecord> app_record_from_entry(const json::Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto name = text_member(entry, "name");
    if (!name) return std::nullopt;

    AppRecord record;
    record.name = std::string(*name);
    if (auto device = entry.find("device"); device != entry.end() && device->is_array()) {
        for (const auto& element : *device) {
            if (auto text = json::as_text(element)) record.device.emplace_back(*text);
        }
    }
    const std::string kind = presentation_kind(entry);
    const bool game_category = is_text(entry, "category", "game");
    const std::string theme = std::string(text_member(entry, "themeColor").value_or(""));
    // Must come before the overrides, which change this presentation in place and read its kind.
    record.presentation = build_presentation(kind, theme, game_category);
    if (auto overrides = entry.find("presentation"); overrides != entry.end() && overrides->is_object()) {
        apply_overrides(record.presentation, *overrides, game_category);
    }
    record.web = is_text(entry, "installable", "web");
    return record;
}

// The pointer leads into `entries` and is good only while that value lives. If a slug appears
// twice, the first entry is returned.
const json::Json* find_entry_by_slug(const json::Json& entries, std::string_view slug) {
    if (!entries.is_array()) return nullptr;
    for (const auto& entry : entries) {
        if (entry.is_object() && is_text(entry, "slug", slug)) return &entry;
    }
    return nullptr;
}

std::optional<AppRecord> fallback_app_record(std::string_view slug, bool user_slug) {
    if (!user_slug) return std::nullopt;
    return plain_app_record(std::string(slug));
}

// Takes the user apps lock and the catalog lock itself, so call it while holding neither.
std::optional<AppRecord> find_app(const AppHostState& state, std::string_view slug) {
    const bool built_in = slug == kBuiltInAppSlug;
    if (built_in) {
        // The built-in app exists only in the Play build for Android.
        if (state.config.platform != Platform::android || state.config.store != StoreChannel::play) {
            return std::nullopt;
        }
        return plain_app_record("App Builder");
    }
    if (slug.starts_with("u-")) {
        std::lock_guard lock(state.user_apps.mutex);
        auto found = state.user_apps.value.find(slug);
        if (found != state.user_apps.value.end()) {
            // A user app whose entry cannot be read is not the end: the search goes on in the
            // catalog, where a `u-` slug can still get a record named after itself.
            if (auto record = app_record_from_entry(found->second)) return record;
        }
    }
    std::lock_guard lock(state.catalog.mutex);
    return record_from_catalog(state.catalog.value, slug);
}

}  // namespace halvorin::app_host
