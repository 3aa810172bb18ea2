/*
 * Checks how small state files in the app's data folder are parsed, and how the whole folder is
 * loaded into one LoadedState. The parsers are first fed text directly, then read real files that
 * a TempDir holds and deletes. An unusable file gives the same value as a missing one rather than
 * an error. The last tests go through load_state_files, which also yields the paths and the fresh
 * flag.
 */
#include "halvorin/app_host/state_files.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "halvorin/app_host/grants.hpp"
#include "halvorin/core/json.hpp"
#include "state_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::TempDir;
using testing::test_config;

constexpr std::string_view kSignInToken = "v1.AAAAAAAA.BBBBBBBB.1";

TEST(AccountFile, ReadsSignedOutAnIdOrNothing) {
    // 128 characters is the longest id that passes. One more gives not_known, which is a different
    // answer from signed_out.
    const std::string id128(128, 'a');
    struct Case {
        std::string text;
        AccountSlot expected;
    };
    // White space around the text is trimmed before it is judged. A lone hyphen then means signed
    // out, while two hyphens are an ordinary id, because hyphens and underscores may form one
    // along with letters and digits. An inner space or a dot may not.
    const Case cases[] = {
        {"-\n", AccountSlot::signed_out()},
        {"  -  ", AccountSlot::signed_out()},
        {id128, AccountSlot::account(id128)},
        {" user_1-X\n", AccountSlot::account("user_1-X")},
        {"--", AccountSlot::account("--")},
        {id128 + "a", AccountSlot::not_known()},
        {"", AccountSlot::not_known()},
        {"\n", AccountSlot::not_known()},
        {"a b", AccountSlot::not_known()},
        {"user.1", AccountSlot::not_known()},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_account_text(c.text), c.expected) << '"' << c.text << '"';

    TempDir dir;
    EXPECT_EQ(read_account_file(dir / "app-account"), AccountSlot::not_known());
    dir.write("app-account", "-\n");
    EXPECT_EQ(read_account_file(dir / "app-account"), AccountSlot::signed_out());
    // The byte 0xff cannot occur in UTF-8, so this covers content that is not valid text.
    dir.write("app-account", "abc\xff");
    EXPECT_EQ(read_account_file(dir / "app-account"), AccountSlot::not_known());
}

TEST(HandoffFile, ReadsTheTokenAndItsTime) {
    const std::string token(kSignInToken);
    // A leading plus is accepted and dropped: this reads as the number 1700000000000.
    auto read = parse_handoff_text(token + " +1700000000000");
    ASSERT_TRUE(read);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(*read, (HandoffSlot{token, 1700000000000}));
    EXPECT_EQ(parse_handoff_text("\n " + token + " 5 \n"), (HandoffSlot{token, 5}));
    // This is 2^64 - 1, the largest value that fits; the next number up is among the refused texts
    // below.
    EXPECT_EQ(parse_handoff_text(token + " 18446744073709551615"), (HandoffSlot{token, 18446744073709551615u}));
}

TEST(HandoffFile, RefusesAnythingElse) {
    const std::string token(kSignInToken);
    // The rules at work are exactly one space, at most one plus, digits to the end and a value in
    // range. The token has its own check, so a segment of seven characters instead of eight fails
    // even with a good number.
    const std::string refused[] = {
        token + "  +1700000000000",        // two spaces
        token,                             // no number
        token + " ",                       // trimmed away: no space left
        token + " -5",
        token + " +",
        token + " -",
        token + " ++5",
        token + " 12a",
        token + " 1 2",
        token + " 18446744073709551616",   // beyond 64 bits
        "v2.AAAAAAAA.BBBBBBBB.1 5",        // not a hand-off token
        "v1.AAAAAAA.BBBBBBBB.1 5",
        "",
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_handoff_text(text)) << '"' << text << '"';

    TempDir dir;
    // Nothing has been written yet, so the first read meets a missing file.
    EXPECT_FALSE(read_handoff_file(dir / "handoff"));
    dir.write("handoff", token + " 42\n");
    EXPECT_EQ(read_handoff_file(dir / "handoff"), (HandoffSlot{token, 42}));
}

// Each small state file is read only when it is a regular file within its
// limit: a FIFO must not block the set-up, a link is not followed, and an
// oversized file is as unusable as a missing one.
TEST(StateFileReads, OnlyRegularFilesWithinTheirLimits) {
    const std::string token(kSignInToken);
    struct Case {
        std::string name;
        std::string good;
        std::size_t limit;
        // Reduces each reader to one question, whether it gave anything other than its default, so
        // a single loop can drive all three.
        std::function<bool(const std::filesystem::path&)> usable;
    };
    // Each good text must be no longer than its limit, since the padding below is limit minus size
    // in unsigned arithmetic and would wrap.
    const Case cases[] = {
        {"app-account", "acct_1", kMaxAccountFileBytes,
         [](const auto& path) { return read_account_file(path) != AccountSlot::not_known(); }},
        {"handoff", token + " 42", kMaxHandoffFileBytes,
         [](const auto& path) { return read_handoff_file(path).has_value(); }},
        {"grants.json", R"({"notes":{"camera":"granted"}})", kMaxGrantsFileBytes,
         [](const auto& path) { return !load_grants(path).empty(); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / c.name;
        dir.write(c.name, c.good);
        EXPECT_TRUE(c.usable(path)) << c.name;

        // Padded with white space up to the limit it still reads; one byte more does not.
        dir.write(c.name, c.good + std::string(c.limit - c.good.size(), ' '));
        EXPECT_TRUE(c.usable(path)) << c.name;
        dir.write(c.name, c.good + std::string(c.limit - c.good.size() + 1, ' '));
        EXPECT_FALSE(c.usable(path)) << c.name << " over its limit";

        // The name must be free first, as create_symlink throws if it exists. The target holds
        // good content within the limit, so only the link itself can cause the refusal.
        std::filesystem::remove(path);
        dir.write("target", c.good);
        std::filesystem::create_symlink(dir / "target", path);
        EXPECT_FALSE(c.usable(path)) << c.name << " as a link";

        // remove deletes the link, not its target, which frees the name for mkfifo.
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        EXPECT_FALSE(c.usable(path)) << c.name << " as a FIFO";  // returns at once: no writer needed
    }
}

// Builds a cache file's text. The body goes in as a JSON string, not as nested JSON; etag is a
// Json so that it can be a string or null; a lifetime given as nullopt is omitted from the record
// altogether.
std::string cache_file(std::string body, json::Json etag, std::optional<std::uint64_t> max_age,
                       std::optional<std::uint64_t> swr) {
    json::OrderedJson record = json::OrderedJson::object();
    record["body"] = body;
    record["etag"] = etag;
    record["fetched_at_ms"] = 1700000000000u;
    if (max_age) record["max_age_s"] = *max_age;
    if (swr) record["swr_s"] = *swr;
    return json::dump_compact(record);
}

TEST(CatalogCacheFile, LoadsWithLifetimesCapped) {
    TempDir dir;
    // Both lifetimes are above their caps: 90000 s is cut to 86400 (one day) and 900000 s to
    // 604800 (seven days). The tag's own quotes belong to its value and must survive.
    dir.write("catalog-cache.json", cache_file(R"({"entries":[]})", "\"v1\"", 90000, 900000));
    auto cache = read_catalog_cache_file(dir / "catalog-cache.json", test_config());
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->body, R"({"entries":[]})");
    EXPECT_EQ(cache->etag, std::optional<std::string>("\"v1\""));
    EXPECT_EQ(cache->fetched_at_ms, 1700000000000u);
    EXPECT_EQ(cache->max_age_s, 86400u);
    EXPECT_EQ(cache->swr_s, 604800u);
}

TEST(CatalogCacheFile, RefusesACacheThatNoLongerPasses) {
    TempDir dir;
    // The third text lacks swr_s. The omission is what counts there, since a value of 0 loads in
    // ReadsEveryFile.
    const std::string refused[] = {
        cache_file(R"({"entries":[]})", "v1", 60, 0),     // tag not quoted
        cache_file(R"({"entries":{}})", nullptr, 60, 0),  // body refused by the catalogue check
        cache_file(R"({"entries":[]})", nullptr, 60, std::nullopt),
        "not json",
    };
    for (const auto& text : refused) {
        dir.write("catalog-cache.json", text);
        EXPECT_FALSE(read_catalog_cache_file(dir / "catalog-cache.json", test_config())) << text;
    }
    EXPECT_FALSE(read_catalog_cache_file(dir / "missing.json", test_config()));
}

TEST(LoadStateFiles, WithoutADataDirectoryEverythingIsDefault) {
    LoadedState loaded = load_state_files(std::nullopt, test_config());
    EXPECT_FALSE(loaded.catalog_path || loaded.grants_path || loaded.account_path || loaded.handoff_path);
    EXPECT_TRUE(loaded.grants.empty());
    EXPECT_FALSE(loaded.handoff);
    EXPECT_EQ(loaded.account, AccountSlot::not_known());
    EXPECT_FALSE(loaded.catalog);
    // fresh needs a folder to look into, so it stays false here.
    EXPECT_FALSE(loaded.fresh);
}

TEST(LoadStateFiles, ReadsEveryFile) {
    TempDir dir;
    dir.write("grants.json", R"({"notes":{"camera":"granted"}})");
    dir.write("handoff", std::string(kSignInToken) + " 7");
    dir.write("app-account", "user-1\n");
    dir.write("catalog-cache.json", cache_file(R"({"entries":[]})", nullptr, 60, 0));
    LoadedState loaded = load_state_files(dir.path(), test_config());
    EXPECT_EQ(loaded.grants_path, dir / "grants.json");
    EXPECT_EQ(loaded.handoff_path, dir / "handoff");
    EXPECT_EQ(loaded.account_path, dir / "app-account");
    EXPECT_EQ(loaded.catalog_path, dir / "catalog-cache.json");
    EXPECT_EQ(loaded.grants.size(), 1u);
    EXPECT_EQ(loaded.handoff, (HandoffSlot{std::string(kSignInToken), 7}));
    EXPECT_EQ(loaded.account, AccountSlot::account("user-1"));
    ASSERT_TRUE(loaded.catalog);
    EXPECT_FALSE(loaded.fresh);
}

TEST(LoadStateFiles, FreshOnlyWithoutUsageMarkerAndCatalogue) {
    TempDir dir;
    // An empty folder with a catalogue file configured is the one case in this test that counts as
    // fresh.
    EXPECT_TRUE(load_state_files(dir.path(), test_config()).fresh);

    AppHostConfig no_catalogue = test_config();
    // Without a configured catalogue file, the same empty folder is not fresh.
    no_catalogue.catalog_file.reset();
    LoadedState without = load_state_files(dir.path(), no_catalogue);
    EXPECT_FALSE(without.catalog_path);
    EXPECT_FALSE(without.catalog);
    EXPECT_FALSE(without.fresh);

    // Presence decides, not content: a cache that cannot be used still ends freshness.
    dir.write("catalog-cache.json", "broken");
    LoadedState unusable_cache = load_state_files(dir.path(), test_config());
    EXPECT_FALSE(unusable_cache.catalog);
    EXPECT_FALSE(unusable_cache.fresh);

    TempDir known;
    // The marker is empty, so its existence alone is what counts.
    known.write("usage.known", "");
    EXPECT_FALSE(load_state_files(known.path(), test_config()).fresh);
}

}  // namespace
}  // namespace halvorin::app_host
