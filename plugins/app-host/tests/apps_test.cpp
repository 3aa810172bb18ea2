/*
 * Tests how catalogue JSON becomes an AppRecord and how find_app chooses between the sources of
 * one. Lookup tests store catalogue text in a test state and ask for a slug; record tests pass one
 * entry to app_record_from_entry and inspect its name, device list, web flag and presentation. The
 * presentation starts from defaults for the chosen kind, and valid overrides in the entry replace
 * them field by field. Tabs and menu rows are filtered item by item, so one bad item costs only
 * itself.
 */
#include "halvorin/app_host/apps.hpp"

#include <gtest/gtest.h>

#include <set>

#include "state_support.hpp"

namespace halvorin::app_host {
namespace {

using json::Json;
using testing::make_state;
using testing::test_config;

// The unchecked value() is for literals that must be valid JSON. Malformed catalogue text goes
// through with_catalog instead.
Json parse(std::string_view text) { return json::parse_strict(text).value(); }

// Keeps the body as unparsed text, so a test can store something that is not JSON at all and see
// how lookup copes.
LoadedState with_catalog(std::string body) {
    LoadedState loaded;
    loaded.catalog = CatalogCache{std::move(body), std::nullopt, 0, 60, 0};
    return loaded;
}

// ADD_FAILURE marks the test failed but does not stop it, so an empty record is returned and the
// caller's expectations still run without dereferencing a missing value.
AppRecord record_of(std::string_view entry_text) {
    auto record = app_record_from_entry(parse(entry_text));
    if (!record) ADD_FAILURE() << "no record for " << entry_text;
    return record.value_or(AppRecord{});
}

// The defaults make a tab that read_tabs accepts. A test then spoils one field, so a dropped tab
// can be traced to that field.
Json tab(std::string id, std::string label = "Home", std::string icon = "home") {
    return Json{{"id", id}, {"label", label}, {"icon", icon}, {"kind", "event"}};
}

// Leaves out the icon, which a menu row can do without but a tab cannot.
Json row(std::string id, std::string label = "Help", std::string kind = "event") {
    return Json{{"id", id}, {"label", label}, {"kind", kind}};
}

// Goes through app_record_from_entry rather than reading the overrides alone, so the result shows
// them applied over the defaults of the chosen kind. An empty category leaves the key out of the
// entry instead of storing empty text.
Presentation with_overrides(const Json& presentation, std::string_view category = "") {
    Json entry{{"name", "X"}, {"presentation", presentation}};
    if (!category.empty()) entry["category"] = category;
    auto record = app_record_from_entry(entry);
    EXPECT_TRUE(record);
    return record ? record->presentation : Presentation{};
}

// The set collapses repeated names, so 161 counts distinct ones; adding or removing an icon means
// changing this number. Matching is exact, so "Book" fails where "book" passes.
TEST(IconNames, AreTheFixedListOfDistinctNames) {
    std::set<std::string_view> distinct(kIconNames.begin(), kIconNames.end());
    EXPECT_EQ(distinct.size(), 161u);
    EXPECT_TRUE(is_icon_name("book"));
    EXPECT_TRUE(is_icon_name("wind"));
    EXPECT_TRUE(is_icon_name("list-ordered"));
    EXPECT_FALSE(is_icon_name("Book"));
    EXPECT_FALSE(is_icon_name(""));
}

// The catalogue lists the same slug under the name "Listed" in all three states. Outside the Play
// build that listing must not make the app findable, and inside it the built-in record wins, which
// the name "App Builder" shows.
TEST(FindApp, BuiltInAppOnlyInThePlayBuildForAndroid) {
    const std::string body = R"({"entries":[{"slug":"app-builder","name":"Listed"}]})";
    auto mac = make_state(with_catalog(body));
    EXPECT_FALSE(find_app(*mac, "app-builder"));
    auto android_direct = make_state(with_catalog(body), test_config(Platform::android, StoreChannel::direct));
    EXPECT_FALSE(find_app(*android_direct, "app-builder"));
    auto play = make_state(with_catalog(body), test_config(Platform::android, StoreChannel::play));
    auto record = find_app(*play, "app-builder");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "App Builder");
    EXPECT_EQ(record->presentation, build_presentation("app", "", false));
    EXPECT_TRUE(record->device.empty());
    EXPECT_FALSE(record->web);
}

// An unlisted slug starting with "u-" gets a plain app record named after the slug, while an
// unlisted "maps" gets nothing. The fallback needs a catalogue that was understood, since
// otherwise nobody can tell that the app is unlisted.
TEST(FindApp, UnlistedOwnAppsFallBackOnlyWithAReadableCatalogue) {
    auto listed = make_state(with_catalog(R"({"entries":[{"slug":"notes","name":"Notes"}]})"));
    auto record = find_app(*listed, "u-notes");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "u-notes");
    EXPECT_EQ(record->presentation, build_presentation("app", "", false));
    EXPECT_FALSE(find_app(*listed, "maps"));
    EXPECT_EQ(find_app(*listed, "notes")->name, "Notes");

    EXPECT_FALSE(find_app(*make_state(), "u-notes"));
    // Each body fails at a different depth: a top-level array, an object without entries, entries
    // that are not an array, and text that does not parse.
    for (const char* body : {"[]", "{}", R"({"entries":{}})", "not json"}) {
        EXPECT_FALSE(find_app(*make_state(with_catalog(body)), "u-notes")) << body;
    }
}

// Both slugs exist in both sources. "u-a" has a usable name in user_apps, so "Mine" hides the
// catalogue's entry; the numeric name of "u-b" yields no record, so the search goes on to the
// catalogue.
TEST(FindApp, OwnAppsComeFirstAndAnUnreadableOneFallsThrough) {
    auto state = make_state(with_catalog(R"({"entries":[{"slug":"u-a","name":"From catalogue"},
                                                      {"slug":"u-b","name":"Catalogue B"}]})"));
    state->user_apps.value["u-a"] = Json{{"slug", "u-a"}, {"name", "Mine"}};
    state->user_apps.value["u-b"] = Json{{"slug", "u-b"}, {"name", 5}};
    EXPECT_EQ(find_app(*state, "u-a")->name, "Mine");
    EXPECT_EQ(find_app(*state, "u-b")->name, "Catalogue B");
}

// The first entry with the slug decides. Its numeric name gives no record, and neither the later
// "Second" entry nor the fallback for unlisted "u-" slugs steps in, because the slug does count as
// listed.
TEST(FindApp, AListedEntryWithoutANameIsUnknown) {
    auto state = make_state(with_catalog(R"({"entries":[5,{"slug":"u-x","name":7},{"slug":"u-x","name":"Second"}]})"));
    EXPECT_FALSE(find_app(*state, "u-x"));
}

// The numeric slug and the bare string "notes" are passed over, not treated as errors. Of the two
// real matches the one with n = 1 is returned, and a slug without a match gives a null pointer.
TEST(FindEntryBySlug, TakesTheFirstObjectWithThatTextSlug) {
    Json entries = parse(R"([{"slug":5},"notes",{"slug":"notes","n":1},{"slug":"notes","n":2}])");
    const Json* found = find_entry_by_slug(entries, "notes");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->at("n"), 1);
    EXPECT_EQ(find_entry_by_slug(entries, "maps"), nullptr);
}

// The name keeps its outer spaces, unlike tab and row labels, which are trimmed. Device items that
// are not text are skipped without losing the rest of the list, and only the exact text "web" sets
// the flag. An entry that is no object, or has no text name, gives no record.
TEST(AppRecordFromEntry, ReadsNameDeviceAndWeb) {
    AppRecord record = record_of(R"({"name":" Notes ","device":["device:camera",4,"device:nfc"],
                                     "installable":"web","themeColor":"#FFAA00"})");
    EXPECT_EQ(record.name, " Notes ");
    EXPECT_EQ(record.device, (std::vector<std::string>{"device:camera", "device:nfc"}));
    EXPECT_TRUE(record.web);
    EXPECT_EQ(record.presentation, build_presentation("tool", "#FFAA00", false));
    EXPECT_FALSE(record_of(R"({"name":"X","installable":"Web"})").web);
    EXPECT_FALSE(app_record_from_entry(parse(R"(["name"])")));
    EXPECT_FALSE(app_record_from_entry(parse(R"({"name":5})")));
    EXPECT_FALSE(app_record_from_entry(parse(R"({"slug":"x"})")));
}

// The table fixes the order of choice: a recognised presentation.kind first, then "tool" for a web
// installable, then "game" for the game category, then "app". An unknown kind such as "widget" is
// passed over, so that row ends as "game". The web flag follows installable alone and stays true
// even when the kind is overridden to "app".
TEST(AppRecordFromEntry, ChoosesTheKind) {
    struct Case {
        const char* entry;
        const char* kind;
        bool web;
    };
    const Case cases[] = {
        {R"({"name":"X","installable":"web"})", "tool", true},
        {R"({"name":"X","installable":"web","presentation":{"kind":"app"}})", "app", true},
        {R"({"name":"X","category":"game"})", "game", false},
        {R"({"name":"X","category":"game","installable":"web"})", "tool", true},
        {R"({"name":"X","presentation":{"kind":"widget"},"category":"game"})", "game", false},
        {R"({"name":"X","presentation":"tool"})", "app", false},
        {R"({"name":"X"})", "app", false},
    };
    for (const auto& c : cases) {
        AppRecord record = record_of(c.entry);
        EXPECT_EQ(record.presentation.kind, c.kind) << c.entry;
        EXPECT_EQ(record.web, c.web) << c.entry;
    }
    // Being web installable is enough to bring the whole set of tool defaults, not just the kind
    // name.
    AppRecord web_tool = record_of(R"({"name":"X","installable":"web"})");
    EXPECT_EQ(web_tool.presentation.chrome, "bar");
    EXPECT_EQ(web_tool.presentation.back, "close");
    EXPECT_EQ(web_tool.presentation.menu, tool_menu_rows());
}

// The category acts separately from the kind. Naming the kind "tool" does not undo the game
// treatment, so the window is still fullscreen and the dark splash equals the light one instead of
// a dimmed copy.
TEST(AppRecordFromEntry, AGameCategoryToolIsFullscreenWithItsOwnSplashInTheDark) {
    AppRecord record = record_of(R"({"name":"X","category":"game","themeColor":"#336699",
                                     "presentation":{"kind":"tool"}})");
    EXPECT_EQ(record.presentation.kind, "tool");
    EXPECT_TRUE(record.presentation.fullscreen);
    EXPECT_EQ(record.presentation.splashDark, record.presentation.splash);
}

// "none" is accepted when the kind comes out as a tool or when the presentation has a kind key at
// all. The value 5 is no valid kind, yet its presence is enough. Without the key the app default
// "row" stays, as it does for the unrecognised "tabs".
TEST(PresentationOverrides, ChromeNoneNeedsAToolOrANamedKind) {
    EXPECT_EQ(with_overrides(Json{{"chrome", "none"}}).chrome, "row");
    EXPECT_EQ(with_overrides(Json{{"chrome", "none"}, {"kind", "app"}}).chrome, "none");
    EXPECT_EQ(with_overrides(Json{{"chrome", "none"}, {"kind", 5}}).chrome, "none");
    EXPECT_EQ(with_overrides(Json{{"chrome", "none"}, {"kind", "tool"}}).chrome, "none");
    EXPECT_EQ(with_overrides(Json{{"chrome", "bar"}}).chrome, "bar");
    EXPECT_EQ(with_overrides(Json{{"chrome", "tabs"}}).chrome, "row");
}

// Colours are stored in lower case. With no splashDark the dark colour is derived by dimming: in
// #ffaa00 red goes from 255 to 34, green from 170 to 23 and blue stays 0, giving #221700. A game
// ignores even a valid splashDark and reuses its splash. A missing # or a five-digit colour counts
// as absent, so the defaults apply.
TEST(PresentationOverrides, SplashColours) {
    Presentation plain = with_overrides(Json{{"splash", "#FFAA00"}});
    EXPECT_EQ(plain.splash, "#ffaa00");
    EXPECT_EQ(plain.splashDark, "#221700");
    Presentation dark = with_overrides(Json{{"splash", "#FFAA00"}, {"splashDark", "#ABCDEF"}});
    EXPECT_EQ(dark.splashDark, "#abcdef");
    Presentation game = with_overrides(Json{{"splash", "#FFAA00"}, {"splashDark", "#ABCDEF"}}, "game");
    EXPECT_EQ(game.splashDark, "#ffaa00");
    Presentation bad = with_overrides(Json{{"splash", "ffaa00"}, {"splashDark", "#12345"}});
    EXPECT_EQ(bad.splash, std::string(kDefaultSplash));
    EXPECT_EQ(bad.splashDark, dim_colour(kDefaultSplash));
}

// Pause can be switched off for a game, where it is on by default, but cannot be switched on for a
// plain app.
TEST(PresentationOverrides, FlagsAndChoices) {
    EXPECT_FALSE(with_overrides(Json{{"pause", true}}).pause);
    EXPECT_TRUE(with_overrides(Json{{"pause", true}, {"kind", "game"}}).pause);
    EXPECT_FALSE(with_overrides(Json{{"pause", false}, {"kind", "game"}}).pause);
    EXPECT_TRUE(with_overrides(Json{{"kind", "game"}}).pause);

    Presentation p = with_overrides(Json{{"back", "close"}, {"orientation", "landscape"}, {"adBanner", false},
                                         {"fullscreen", true}, {"secure", true}, {"title", "none"}});
    EXPECT_EQ(p.back, "close");
    EXPECT_EQ(p.orientation, "landscape");
    EXPECT_FALSE(p.adBanner);
    EXPECT_TRUE(p.fullscreen);
    EXPECT_TRUE(p.secure);
    EXPECT_EQ(p.title, "none");

    // Each value here has the wrong type or is outside its accepted set. Comparing the whole
    // presentation shows that none of them changes its own field or a neighbouring one.
    Presentation ignored = with_overrides(Json{{"back", "up"}, {"orientation", "sideways"}, {"adBanner", "no"},
                                               {"secure", 1}, {"title", "Name"}});
    EXPECT_EQ(ignored, build_presentation("app", "", false));
}

// What matters is whether menu is an array. An empty array means no rows, and so does one whose
// items are all rejected; the tool rows return only when the value is not an array.
TEST(PresentationOverrides, MenuReplacesTheToolRowsEvenWhenEmpty) {
    Json entry{{"name", "X"}, {"installable", "web"}, {"presentation", Json{{"menu", Json::array()}}}};
    EXPECT_TRUE(app_record_from_entry(entry)->presentation.menu.empty());
    // The 5 is no object and the capital in "Bad" makes its id invalid, so nothing survives.
    entry["presentation"]["menu"] = Json::array({5, row("Bad")});
    EXPECT_TRUE(app_record_from_entry(entry)->presentation.menu.empty());
    entry["presentation"]["menu"] = "rows";
    EXPECT_EQ(app_record_from_entry(entry)->presentation.menu, tool_menu_rows());
}

// Fewer than two valid tabs means no tabs at all, so a lone one is discarded. Above five the first
// five are kept in order, which makes "e" the last.
TEST(ReadTabs, KeepsTwoToFive) {
    EXPECT_TRUE(read_tabs(Json::array({tab("a")})).empty());
    Json six = Json::array({tab("a"), tab("b"), tab("c"), tab("d"), tab("e"), tab("f")});
    auto kept = read_tabs(six);
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept.back().id, "e");
    EXPECT_EQ(read_tabs(Json::array({tab("a"), tab("b")})).size(), 2u);
}

// Four tabs survive, below the limit of five, so every absence from the result comes from a
// validity rule and not from the cut-off.
TEST(ReadTabs, DropsEachInvalidTab) {
    Json link_tab = tab("link");
    link_tab["kind"] = "link";
    link_tab["href"] = "/today";
    // A href that is not text is treated as absent, which suits an event tab, so this one stays
    // with no href.
    Json event_with_number_href = tab("num");
    event_with_number_href["href"] = 5;
    // A text href on an event tab contradicts its kind, and the tab is dropped.
    Json event_with_href = tab("evhref");
    event_with_href["href"] = "/x";
    Json section = tab("section");
    section["kind"] = "section";
    // A leading double slash names another host in URL resolution, so it is not accepted as a path
    // within the app.
    Json double_slash = tab("dbl");
    double_slash["kind"] = "link";
    double_slash["href"] = "//evil.example/";
    Json no_href = tab("nohref");
    no_href["kind"] = "link";
    Json no_icon = tab("noicon");
    no_icon.erase("icon");

    // The label limit is 14, so 15 letters fail and 14 pass. Blank text and a DEL byte fail too,
    // and the second "keep" loses to the first, whose label comes out trimmed.
    Json tabs = Json::array({tab("keep", "  Home  "), link_tab, event_with_number_href, event_with_href, section,
                             double_slash, no_href, no_icon, tab("caps", "Home", "Book"),
                             tab("Bad-Id"), tab("long", std::string(15, 'x')), tab("fits", std::string(14, 'x')),
                             tab("blank", "   "), tab("ctrl", "a\x7f"), tab("keep", "Again"), 7});
    auto kept = read_tabs(tabs);
    std::vector<std::string> ids;
    for (const auto& t : kept) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"keep", "link", "num", "fits"}));
    EXPECT_EQ(kept[0].label, "Home");
    EXPECT_EQ(kept[1].href, std::optional<std::string>("/today"));
    EXPECT_EQ(kept[2].href, std::nullopt);
}

// Each accented letter takes two bytes in UTF-8, so the label is 28 bytes long but only 14
// characters. A byte count would reject it.
TEST(ReadTabs, LabelsCountCharactersNotBytes) {
    const std::string fourteen_accented = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                                          "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // The second tab is plain and valid. Losing the first would leave one tab and therefore an
    // empty list, so the size shows whether the label was accepted.
    EXPECT_EQ(read_tabs(Json::array({tab("a", fourteen_accented), tab("b")})).size(), 2u);
    // U+0085 is a C1 control.
    EXPECT_TRUE(read_tabs(Json::array({tab("a", "Ho\xC2\x85me"), tab("b")})).empty());
}

// Rows are more lenient than tabs: an unknown icon is removed but its row stays, sections are
// allowed, and labels may have 28 characters. A repeated id keeps the first row, and a link still
// needs a valid href.
TEST(ReadMenuRows, KeepsValidRowsUpToTen) {
    Json unknown_icon = row("icon");
    unknown_icon["icon"] = "Book";
    Json known_icon = row("known");
    known_icon["icon"] = "book";
    Json event_number_href = row("num");
    event_number_href["href"] = 5;
    Json link = row("link", "Open", "link");
    link["href"] = "/a";
    Json bad_link = row("badlink", "Open", "link");
    bad_link["href"] = "//a";

    Json rows = Json::array({row("bad id!"), row("help"), row("help", "Second"), unknown_icon, known_icon,
                             event_number_href, link, bad_link, row("sec", "Section", "section"),
                             row("long", std::string(29, 'x')), row("fits", std::string(28, 'x')),
                             row("spaces", "  Home  ")});
    auto kept = read_menu_rows(rows);
    std::vector<std::string> ids;
    for (const auto& r : kept) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"help", "icon", "known", "num", "link", "sec", "fits", "spaces"}));
    EXPECT_EQ(kept[1].icon, std::nullopt);
    EXPECT_EQ(kept[2].icon, std::optional<std::string>("book"));
    EXPECT_EQ(kept[3].href, std::nullopt);
    EXPECT_EQ(kept[4].href, std::optional<std::string>("/a"));
    EXPECT_EQ(kept.back().label, "Home");

    // A row dropped for its label does not reserve its id.
    auto second = read_menu_rows(Json::array({row("help", ""), row("help", "Help")}));
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].label, "Help");

    // Twelve valid rows, r0 to r11, are cut to the first ten, so r9 is the last one kept.
    Json many = Json::array();
    for (int i = 0; i < 12; ++i) many.push_back(row("r" + std::to_string(i)));
    auto ten = read_menu_rows(many);
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten.back().id, "r9");
}

}  // namespace
}  // namespace halvorin::app_host
