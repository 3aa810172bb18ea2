/*
 * Checks how a downloaded catalogue becomes a stored cache: entries are filtered one at a time,
 * the text is rewritten sorted and compact, and headers turn into lifetimes. The tests climb in
 * layers, from single entries to whole texts, then to answers that replace or renew the cache, and
 * last to the file it is kept in. A set of claimed slugs passes from entry to entry, so their
 * order decides which one stays. A stored body has to pass the same checks again when it is
 * loaded.
 */
#include "halvorin/core/catalog_cache.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace halvorin {
namespace {

constexpr std::string_view kDomain = "apps.halvorin.example";

// With a slug alone this builds an entry that passes, so a case can spoil one member and know that
// member caused the refusal.
json::Json entry(std::string slug, std::string name = "Notes", std::string installable = "browser",
                 std::optional<std::string> icon = std::nullopt, std::string theme = "#1b1840") {
    json::Json e = json::Json::object();
    e["slug"] = slug;
    e["name"] = name;
    e["installable"] = installable;
    // Without an icon argument, "browser" and "standalone" get one on the slug's own host, while
    // "web" gets an empty string because an icon there makes check_entry refuse the entry.
    e["icon"] = icon ? *icon : (installable == "web" ? "" : "https://" + slug + "." + std::string(kDomain) + "/icon.png");
    e["themeColor"] = theme;
    return e;
}

std::string catalog_of(const json::Json& entries) {
    json::Json c = json::Json::object();
    c["entries"] = entries;
    return json::dump_compact(c);
}

// The slug set is new on each call, so the cases below can share "notes" without one claiming it
// first.
bool keeps(const json::Json& e) {
    SlugSet kept;
    return check_entry(e, kDomain, kept);
}

CatalogError error_of(CatalogErrorKind kind) { return CatalogError{kind, 0}; }

TEST(CatalogError, PrintsItsText) {
    EXPECT_EQ(to_string(error_of(CatalogErrorKind::TooLarge)), "TooLarge");
    EXPECT_EQ(to_string(error_of(CatalogErrorKind::NotJson)), "NotJson");
    EXPECT_EQ(to_string(error_of(CatalogErrorKind::BadShape)), "BadShape");
    EXPECT_EQ(to_string(error_of(CatalogErrorKind::NothingCached)), "NothingCached");
    EXPECT_EQ(to_string(CatalogError{CatalogErrorKind::Status, 404}), "Status(404)");
}

TEST(CheckEntry, KeepsOrDropsByEachRule) {
    // Has no closing slash, so a row can put a port, a longer host or a path right after it.
    // Starting with this text is not enough for an icon: a slash has to follow.
    const std::string own = "https://notes.apps.halvorin.example";
    struct Case {
        const char* what;
        json::Json entry;
        bool kept;
    };
    json::Json missing_icon = entry("notes");
    missing_icon.erase("icon");
    json::Json numeric_name = entry("notes");
    numeric_name["name"] = 5;
    json::Json with_extra = entry("notes");
    with_extra["category"] = "game";
    // The name limit is 80 characters, not bytes: 80 times C3 A9 is 160 bytes and passes, 81 times
    // is refused just as 81 letters are. The bytes C2 85 form U+0085, a control character beyond
    // ASCII, which a check for codes below 0x20 would miss.
    const Case cases[] = {
        {"good browser entry", entry("notes"), true},
        {"good standalone entry", entry("notes", "Notes", "standalone"), true},
        {"good web entry", entry("notes", "Notes", "web"), true},
        {"extra members are fine", with_extra, true},
        {"not an object", json::Json::array({"notes"}), false},
        {"missing member", missing_icon, false},
        {"member of another type", numeric_name, false},
        {"bad slug", entry("Notes"), false},
        {"upper-case theme", entry("notes", "Notes", "browser", std::nullopt, "#1B1840"), false},
        {"lower-case theme", entry("notes", "Notes", "browser", std::nullopt, "#1b1840"), true},
        {"short theme", entry("notes", "Notes", "browser", std::nullopt, "#1b184"), false},
        {"theme beyond f", entry("notes", "Notes", "browser", std::nullopt, "#1b184g"), false},
        {"web with an icon", entry("notes", "Notes", "web", own + "/i.png"), false},
        {"icon on another app", entry("notes", "Notes", "browser", "https://maps.apps.halvorin.example/i.png"), false},
        {"icon with a query", entry("notes", "Notes", "browser", own + "/i.png?x=1"), false},
        {"icon with a fragment", entry("notes", "Notes", "browser", own + "/i.png#x"), false},
        {"icon with a backslash", entry("notes", "Notes", "browser", own + "/a\\b.png"), false},
        {"icon with a C1 control", entry("notes", "Notes", "browser", own + "/a\xc2\x85.png"), false},
        {"icon without a path", entry("notes", "Notes", "browser", own), false},
        {"icon without / after origin", entry("notes", "Notes", "browser", own + ".evil.example/i.png"), false},
        {"icon with a port", entry("notes", "Notes", "browser", own + ":8443/i.png"), false},
        {"icon over http", entry("notes", "Notes", "browser", "http://notes.apps.halvorin.example/i.png"), false},
        {"icon path just /", entry("notes", "Notes", "browser", own + "/"), true},
        {"name of spaces", entry("notes", "   "), false},
        {"empty name", entry("notes", ""), false},
        {"name with a tab", entry("notes", "No\ttes"), false},
        {"name with DEL", entry("notes", "No\x7ftes"), false},
        {"name of 80 chars", entry("notes", std::string(80, 'a')), true},
        {"name of 81 chars", entry("notes", std::string(81, 'a')), false},
        {"name of 80 two-byte chars", entry("notes", [] { std::string s; for (int i = 0; i < 80; ++i) s += "\xc3\xa9"; return s; }()), true},
        {"name of 81 two-byte chars", entry("notes", [] { std::string s; for (int i = 0; i < 81; ++i) s += "\xc3\xa9"; return s; }()), false},
        {"unknown installable", entry("notes", "Notes", "native"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(keeps(c.entry), c.kept) << c.what;
}

// One set goes through all three calls. A slug is added only once its entry passes; added sooner,
// the blank-named entry would shut out the good one after it.
TEST(CheckEntry, FirstGoodEntryOfASlugWins) {
    SlugSet kept;
    EXPECT_FALSE(check_entry(entry("notes", "   "), kDomain, kept));  // broken: claims nothing
    EXPECT_TRUE(check_entry(entry("notes", "First"), kDomain, kept));
    EXPECT_FALSE(check_entry(entry("notes", "Second"), kDomain, kept));
    EXPECT_TRUE(kept.count("notes"));
}

TEST(SanitizeCatalog, DropsBadEntriesAndKeepsTheRest) {
    // The second entry fails on its blank name and the third on the slug taken by the first. The
    // fourth passes because the failed "maps" took nothing, so two are dropped.
    json::Json entries = json::Json::array({entry("notes", "First"), entry("maps", "   "), entry("notes", "Second"),
                                            entry("maps")});
    json::Json catalog = json::Json::object();
    catalog["entries"] = entries;
    catalog["version"] = 3;
    // Members out of order and with white space: the result is sorted and compact.
    std::string text = "{ \"version\": 3, \"entries\": " + entries.dump(2) + " }";
    auto result = sanitize_catalog(text, kDomain);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->dropped, 2u);
    json::Json want = json::Json::object();
    want["entries"] = json::Json::array({entry("notes", "First"), entry("maps")});
    want["version"] = 3;
    EXPECT_EQ(result->text, json::dump_compact(want));
    EXPECT_EQ(result->text.find(' '), std::string::npos);
    EXPECT_LT(result->text.find("\"entries\""), result->text.find("\"version\""));
}

// NotJson is for texts the strict reader refuses, including a repeated member, a byte order mark
// and text after the end. BadShape is for valid JSON that is no object with an "entries" array of
// at most 1000.
TEST(SanitizeCatalog, RefusesTextsByShape) {
    struct Case {
        // A std::string and not a pointer, since one row has a NUL after the 14 bytes of a valid
        // catalogue and then an x. The length 16 keeps both; cut at the NUL, it would pass.
        std::string text;
        CatalogErrorKind kind;
    };
    json::Json many = json::Json::array();
    for (int i = 0; i < 1001; ++i) many.push_back(entry("a" + std::to_string(i)));
    const Case cases[] = {
        {"not json", CatalogErrorKind::NotJson},
        {"{\"entries\":[]} x", CatalogErrorKind::NotJson},
        {"{\"entries\":[],\"entries\":[]}", CatalogErrorKind::NotJson},
        {"", CatalogErrorKind::NotJson},
        {std::string("{\"entries\":[]}\0x", 16), CatalogErrorKind::NotJson},
        {"\xEF\xBB\xBF{\"entries\":[]}", CatalogErrorKind::NotJson},
        {"[]", CatalogErrorKind::BadShape},
        {"{}", CatalogErrorKind::BadShape},
        {"{\"entries\":{}}", CatalogErrorKind::BadShape},
        {"{\"entries\":null}", CatalogErrorKind::BadShape},
        {catalog_of(many), CatalogErrorKind::BadShape},
    };
    for (const auto& c : cases) {
        auto result = sanitize_catalog(c.text, kDomain);
        ASSERT_FALSE(result.ok()) << c.text.substr(0, 40);
        EXPECT_EQ(result.error(), error_of(c.kind)) << c.text.substr(0, 40);
    }
    many.erase(many.size() - 1);
    auto thousand = sanitize_catalog(catalog_of(many), kDomain);
    ASSERT_TRUE(thousand.ok());
    EXPECT_EQ(thousand->dropped, 0u);
}

TEST(SanitizeCatalog, SizeLimitComesBeforeParsing) {
    std::string head = "{\"entries\":[],\"pad\":\"";
    std::string tail = "\"}";
    std::string exact = head + std::string(kMaxCatalogBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), kMaxCatalogBytes);
    EXPECT_TRUE(sanitize_catalog(exact, kDomain).ok());

    // A space after the end is valid JSON, so size is the one reason left to refuse this.
    std::string over = exact + " ";
    auto result = sanitize_catalog(over, kDomain);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), error_of(CatalogErrorKind::TooLarge));
    // Not JSON at all, yet TooLarge: nothing was parsed.
    EXPECT_EQ(sanitize_catalog(std::string(kMaxCatalogBytes + 1, '{'), kDomain).error(),
              error_of(CatalogErrorKind::TooLarge));
}

// Each "1E9," of 4 bytes comes out as 13, so a text just under the limit grows to about three
// times its size. The limit has to hold for the rewritten text too.
TEST(SanitizeCatalog, ACatalogThatGrowsPastTheLimitWhenRewrittenIsTooLarge) {
    // "1E9" is written back as "1000000000.0": kept, it could never be loaded again.
    std::string text = "{\"entries\":[],\"n\":[";
    while (text.size() < kMaxCatalogBytes - 8) text += "1E9,";
    // The loop ends 8 to 5 bytes short of the limit, and these 3 leave the input at least 2 below
    // it, so only the growth can cause the refusal.
    text += "1]}";
    ASSERT_LE(text.size(), kMaxCatalogBytes);
    auto result = sanitize_catalog(text, kDomain);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), error_of(CatalogErrorKind::TooLarge));
}

// Loading a cache file checks its body again, so a rewritten text must pass. The dash and the
// four-byte character show that text beyond ASCII is written in a form that reads back the same.
TEST(SanitizeCatalog, ItsOutputPassesAgainUnchanged) {
    std::string text = catalog_of(json::Json::array({entry("notes"), entry("maps", "Maps \xe2\x80\x94 \xf0\x9f\x97\xba"),
                                                     entry("bad", "")}));
    auto first = sanitize_catalog(text, kDomain);
    ASSERT_TRUE(first.ok());
    auto second = sanitize_catalog(first->text, kDomain);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->text, first->text);
    EXPECT_EQ(second->dropped, 0u);
}

// The catalogue is filtered from parser events; its output must be what the
// compact writer gives for the whole document with the failing entries removed.
TEST(SanitizeCatalog, MatchesTheWholeDocumentRewrite) {
    // The plain way to the same text: read the whole document, pass the top-level array through
    // check_entry with one slug set, and write it back. A nullopt here would mean this side
    // refused the text.
    auto rewritten = [](std::string_view text) -> std::optional<std::string> {
        auto parsed = json::parse_strict(text);
        if (!parsed || !parsed->is_object() || !parsed->contains("entries")) return std::nullopt;
        json::Json& entries = (*parsed)["entries"];
        if (!entries.is_array()) return std::nullopt;
        SlugSet kept_slugs;
        json::Json kept = json::Json::array();
        for (auto& e : entries) {
            if (check_entry(e, kDomain, kept_slugs)) kept.push_back(std::move(e));
        }
        entries = std::move(kept);
        return json::dump_compact(*parsed);
    };
    const std::string notes = entry("notes").dump();
    // Members called "entries" inside "z" and "a" must come through unfiltered; only the top-level
    // one is the list. The second text keeps an entry with nested extras, unsorted members and
    // numbers such as -0 and 1.50, which have to be written just as the whole-document writer
    // does, and drops a repeated slug.
    const std::string texts[] = {
        "{\"z\":{\"entries\":[1,2]},\"entries\":[" + notes + ",[" + notes + "],{\"entries\":[]},-0,1E2],"
        "\"a\":[{\"entries\":" + notes + "}],\"\\u00e9\\\"k\":\"\\u0001\\/x\"}",
        "{\"entries\":[{\"x\":[[{}]],\"slug\":\"maps\",\"name\":\"M\",\"icon\":\"\",\"themeColor\":\"#000000\","
        "\"installable\":\"web\",\"n\":-0,\"f\":1.50}," + notes + "," + notes + "]}",
        "{\"entries\":[]}",
        "  {\"b\":null,\"entries\":[null,true,\"s\",{}],\"a\":false}  ",
    };
    for (const auto& text : texts) {
        auto result = sanitize_catalog(text, kDomain);
        auto want = rewritten(text);
        ASSERT_TRUE(result.ok()) << text;
        ASSERT_TRUE(want) << text;
        EXPECT_EQ(result->text, *want);
    }
    // Strict-reader refusals inside an entry, or past the entry limit, still make the text no JSON.
    std::string many = "{\"entries\":[";
    // 1001 numbers are already past the entry limit, which alone would be BadShape. The repeated
    // member after them must still give NotJson, so reading has to go on past the limit.
    for (int i = 0; i < 1001; ++i) many += "1,";
    const std::string not_json[] = {
        "{\"entries\":[{\"slug\":\"a\",\"slug\":\"b\"}]}",
        many + "{\"a\":1,\"a\":2}]}",
        "{\"entries\":[" + std::string(300, '[') + std::string(300, ']') + "]}",
        "{\"entries\":[1]",
    };
    for (const auto& text : not_json) {
        auto result = sanitize_catalog(text, kDomain);
        ASSERT_FALSE(result.ok()) << text.substr(0, 60);
        EXPECT_EQ(result.error(), error_of(CatalogErrorKind::NotJson)) << text.substr(0, 60);
    }
}

TEST(Etag, ValidTags) {
    struct Case {
        std::string tag;
        bool valid;
    };
    // The length limit counts the quotes: 254 letters make 256 bytes and pass, 255 make 257 and
    // fail. One quote mark cannot both open and close a tag, but two with nothing between them are
    // valid. The W of the prefix must be upper case.
    const Case cases[] = {
        {"W/\"abc\"", true}, {"\"x\"", true}, {"\"\"", true}, {"abc", false}, {"W/\"", false}, {"W/\"\"", true},
        {"\"", false}, {"", false}, {"\"" + std::string(254, 'a') + "\"", true},
        {"\"" + std::string(255, 'a') + "\"", false}, {"\"a\tb\"", false}, {"\"caf\xc3\xa9\"", false},
        {"w/\"abc\"", false}, {"W/abc", false}, {"\"abc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_etag(c.tag), c.valid) << c.tag;
}

TEST(CacheLifetimes, ReadsTheDirectives) {
    struct Case {
        std::optional<std::string> header;
        CacheLifetimes want;
    };
    // Without a readable max-age the lifetime is 60 seconds, and no-cache or no-store makes it 0.
    // Of a repeated directive the last counts even when unreadable, so 100 and then abc gives 60.
    // 18446744073709551615 is the largest 64-bit number: it reads and is cut to 86,400, a day. One
    // more does not fit and falls back to 60. Stale-while-revalidate is cut to 604,800, a week.
    // Blanks around a directive are ignored, but not those around its equals sign.
    const Case cases[] = {
        {std::nullopt, {60, 0}},
        {"", {60, 0}},
        {"max-age=100", {100, 0}},
        {"Max-Age=100", {100, 0}},
        {"max-age=100, no-cache", {0, 0}},
        {"no-store, max-age=100", {0, 0}},
        {"public, max-age=0", {0, 0}},
        {"max-age=90000", {86'400, 0}},
        {"max-age=abc", {60, 0}},
        {"max-age=100, max-age=abc", {60, 0}},
        {"max-age=abc, max-age=100", {100, 0}},
        {"max-age=+5", {5, 0}},
        {"max-age=+", {60, 0}},
        {"max-age=-1", {60, 0}},
        {"max-age=", {60, 0}},
        {"max-age=18446744073709551615", {86'400, 0}},
        {"max-age=18446744073709551616", {60, 0}},
        {"stale-while-revalidate=700000", {60, 604'800}},
        {"public, max-age=300, stale-while-revalidate=999999", {300, 604'800}},
        {"  MAX-AGE=30  ,\tSTALE-WHILE-REVALIDATE=7 ", {30, 7}},
        {"max-age = 30", {60, 0}},
        {"no-cachex", {60, 0}},
        {",,", {60, 0}},
    };
    for (const auto& c : cases) {
        auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(cache_lifetimes(header), c.want) << c.header.value_or("(none)");
    }
}

class ApplyAnswer : public ::testing::Test {
protected:
    CatalogAnswer ok_answer(std::string body) {
        return CatalogAnswer{200, std::string("W/\"v1\""), std::string("max-age=300, stale-while-revalidate=60"),
                             std::move(body)};
    }
    // The same entry twice, so the stored text differs from the received one and one dropped entry
    // is reported.
    std::string good_body = catalog_of(json::Json::array({entry("notes"), entry("notes")}));
    std::optional<CatalogCache> cache;
};

TEST_F(ApplyAnswer, OkAnswerReplacesTheCache) {
    auto result = apply_catalog_answer(ok_answer(good_body), cache, kDomain, 1000);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, (CatalogApplied{true, 1}));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->body, sanitize_catalog(good_body, kDomain)->text);
    EXPECT_EQ(cache->etag, "W/\"v1\"");
    EXPECT_EQ(cache->fetched_at_ms, 1000u);
    EXPECT_EQ(cache->max_age_s, 300u);
    EXPECT_EQ(cache->swr_s, 60u);

    // A later answer with an unusable tag clears the kept one.
    auto answer = ok_answer(good_body);
    // A tag without quotes is not valid, yet the answer still counts. Keeping the old tag would
    // pair it with a body it was not sent for.
    answer.etag = "abc";
    answer.cacheControl.reset();
    ASSERT_TRUE(apply_catalog_answer(answer, cache, kDomain, 2000).ok());
    EXPECT_EQ(cache->etag, std::nullopt);
    EXPECT_EQ(cache->max_age_s, 60u);
    EXPECT_EQ(cache->swr_s, 0u);
}

TEST_F(ApplyAnswer, NotModifiedRenewsTimeAndLifetimesOnly) {
    ASSERT_TRUE(apply_catalog_answer(ok_answer(good_body), cache, kDomain, 1000).ok());
    CatalogCache before = *cache;
    // The empty body must not reach the checks, which would refuse it as NotJson. The missing tag
    // leaves the kept one in place, unlike in a 200, while the lifetimes are read afresh from this
    // answer.
    auto result = apply_catalog_answer(CatalogAnswer{304, std::nullopt, std::string("no-cache"), ""}, cache, kDomain, 5000);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, (CatalogApplied{false, 0}));
    EXPECT_EQ(cache->body, before.body);
    EXPECT_EQ(cache->etag, before.etag);
    EXPECT_EQ(cache->fetched_at_ms, 5000u);
    EXPECT_EQ(cache->max_age_s, 0u);
    EXPECT_EQ(cache->swr_s, 0u);
}

TEST_F(ApplyAnswer, ErrorsLeaveTheCacheUntouched) {
    auto nothing = apply_catalog_answer(CatalogAnswer{304, std::nullopt, std::nullopt, ""}, cache, kDomain, 1);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(to_string(nothing.error()), "NothingCached");
    EXPECT_FALSE(cache);

    ASSERT_TRUE(apply_catalog_answer(ok_answer(good_body), cache, kDomain, 1000).ok());
    const CatalogCache before = *cache;
    struct Case {
        CatalogAnswer answer;
        std::string text;
    };
    // The 500 row brings a body that would pass, so the status alone has to refuse it. The last
    // three have status 200 and fail on their bodies.
    const Case cases[] = {
        {CatalogAnswer{500, std::nullopt, std::nullopt, good_body}, "Status(500)"},
        {CatalogAnswer{404, std::nullopt, std::nullopt, ""}, "Status(404)"},
        {CatalogAnswer{0, std::nullopt, std::nullopt, ""}, "Status(0)"},
        {ok_answer("[]"), "BadShape"},
        {ok_answer("nope"), "NotJson"},
        {ok_answer(std::string(kMaxCatalogBytes + 1, ' ')), "TooLarge"},
    };
    for (const auto& c : cases) {
        // Time 9999 differs from the stored 1000, so a renewed fetch time alone would already
        // break the comparison with before.
        auto result = apply_catalog_answer(c.answer, cache, kDomain, 9999);
        ASSERT_FALSE(result.ok()) << c.text;
        EXPECT_EQ(to_string(result.error()), c.text);
        EXPECT_EQ(*cache, before) << c.text;
    }
}

// Turned straight into an unsigned number, -5 would become a moment far in the future, so it is
// raised to 0 instead.
TEST_F(ApplyAnswer, ClockBefore1970CountsAsZero) {
    ASSERT_TRUE(apply_catalog_answer(ok_answer(good_body), cache, kDomain, -5).ok());
    EXPECT_EQ(cache->fetched_at_ms, 0u);
}

TEST(CatalogCacheFile, WritesMembersInDeclaredOrder) {
    CatalogCache cache{"{\"entries\":[]}", std::nullopt, 17, 60, 0};
    EXPECT_EQ(catalog_cache_json(cache),
              "{\"body\":\"{\\\"entries\\\":[]}\",\"etag\":null,\"fetched_at_ms\":17,\"max_age_s\":60,\"swr_s\":0}");
    cache.etag = "\"v\"";
    EXPECT_EQ(catalog_cache_json(cache),
              "{\"body\":\"{\\\"entries\\\":[]}\",\"etag\":\"\\\"v\\\"\",\"fetched_at_ms\":17,\"max_age_s\":60,\"swr_s\":0}");
}

TEST(CatalogCacheFile, ReadsBackWhatItWrote) {
    std::optional<CatalogCache> cache;
    std::string body = catalog_of(json::Json::array({entry("notes", "Notes \xe2\x80\x9cquoted\xe2\x80\x9d \\ \"x\"")}));
    ASSERT_TRUE(apply_catalog_answer(CatalogAnswer{200, std::string("\"t\""), std::nullopt, body}, cache, kDomain, 42).ok());
    auto back = read_catalog_cache(catalog_cache_json(*cache), kDomain);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *cache);
}

TEST(CatalogCacheFile, LoadingAppliesTheChecks) {
    const std::string body = "{\"entries\":[]}";
    // The values go in as raw JSON text, so a case can place null, a fraction or a wrong type.
    auto record = [&](std::string etag, std::string max_age, std::string swr) {
        return "{\"body\":" + json::Json(body).dump() + ",\"etag\":" + etag + ",\"fetched_at_ms\":5,\"max_age_s\":" +
               max_age + ",\"swr_s\":" + swr + "}";
    };
    auto capped = read_catalog_cache(record("null", "90000", "900000"), kDomain);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->max_age_s, 86'400u);
    EXPECT_EQ(capped->swr_s, 604'800u);

    struct Case {
        const char* what;
        std::string text;
    };
    // A tag that is not valid refuses the whole record here, while in a fresh answer it is just
    // cleared. The first row passes the JSON string abc, whose content has no quotes of its own.
    const Case refused[] = {
        {"unquoted tag", record("\"abc\"", "1", "1")},
        {"tag of another type", record("5", "1", "1")},
        {"negative number", record("null", "-1", "1")},
        {"fractional number", record("null", "1.5", "1")},
        {"body no longer a catalogue", "{\"body\":\"[]\",\"etag\":null,\"fetched_at_ms\":1,\"max_age_s\":1,\"swr_s\":1}"},
        {"body null", "{\"body\":null,\"etag\":null,\"fetched_at_ms\":1,\"max_age_s\":1,\"swr_s\":1}"},
        {"no body", "{\"etag\":null,\"fetched_at_ms\":1,\"max_age_s\":1,\"swr_s\":1}"},
        {"no swr", "{\"body\":\"{\\\"entries\\\":[]}\",\"etag\":null,\"fetched_at_ms\":1,\"max_age_s\":1}"},
        {"member twice", "{\"body\":\"{\\\"entries\\\":[]}\",\"etag\":null,\"fetched_at_ms\":1,\"max_age_s\":1,\"swr_s\":1,\"swr_s\":1}"},
        {"not json", "{"},
    };
    for (const auto& c : refused) EXPECT_FALSE(read_catalog_cache(c.text, kDomain)) << c.what;

    // A missing etag member and unknown members are fine; the stored body stays as stored.
    std::string loose_body = "{ \"entries\" : [] }";
    // The spaces in this body are ones the rewriter would remove: loading checks the body but does
    // not rewrite it.
    auto loose = read_catalog_cache("{\"swr_s\":1,\"extra\":true,\"body\":" + json::Json(loose_body).dump() +
                                        ",\"fetched_at_ms\":1,\"max_age_s\":2}",
                                    kDomain);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->body, loose_body);
    EXPECT_EQ(loose->etag, std::nullopt);
}

TEST(CatalogCacheFile, WritesAndLoadsTheFile) {
    test::TempDir dir{"catalog-cache-test"};
    auto path = dir.path() / "data" / "catalog-cache.json";
    // Neither the file nor its folder "data" is there yet, so the write further down has to make
    // the folder too.
    EXPECT_FALSE(load_catalog_cache(path, kDomain));

    CatalogCache cache{"{\"entries\":[]}", std::string("\"e\""), 3, 4, 5};
    ASSERT_TRUE(write_catalog_cache(path, cache).ok());
    auto loaded = load_catalog_cache(path, kDomain);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, cache);

    test::write_file(path, "{\"body\":\"[]\"}");
    EXPECT_FALSE(load_catalog_cache(path, kDomain));
}

}  // namespace
}  // namespace halvorin
