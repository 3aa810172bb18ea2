/*
 * Checks how grants travel between the map in memory and grants.json. store_grant changes one
 * entry of the map and writes the whole map out, while load_grants and grants_from_text turn such
 * text back into a map and drop what is malformed. Most store tests point a state at a file in a
 * temp folder, store or clear grants, and compare the file's exact text.
 */
#include "halvorin/app_host/grants.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "state_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::make_state;
using testing::TempDir;

// Sets only the path: no file is created and no grants are loaded, so a test that needs earlier
// content has to write and load it itself.
LoadedState with_grants_file(const TempDir& dir) {
    LoadedState loaded;
    loaded.grants_path = dir / "grants.json";
    return loaded;
}

TEST(StoreGrant, WritesEveryGrantSortedAndCompact) {
    TempDir dir;
    auto state = make_state(with_grants_file(dir));
    // The stores run in the order b, a, b, so the sorted text below cannot come from insertion
    // order.
    ASSERT_TRUE(store_grant(*state, "b", "microphone", GrantState::denied).ok());
    ASSERT_TRUE(store_grant(*state, "a", "location", GrantState::granted).ok());
    ASSERT_TRUE(store_grant(*state, "b", "camera", GrantState::granted).ok());
    EXPECT_EQ(dir.read("grants.json"),
              R"({"a":{"location":"granted"},"b":{"camera":"granted","microphone":"denied"}})");
    EXPECT_FALSE(dir.exists("grants.tmp"));
}

TEST(StoreGrant, ReplacesAndClears) {
    TempDir dir;
    auto state = make_state(with_grants_file(dir));
    ASSERT_TRUE(store_grant(*state, "notes", "camera", GrantState::granted).ok());
    ASSERT_TRUE(store_grant(*state, "notes", "camera", GrantState::denied).ok());
    EXPECT_EQ(dir.read("grants.json"), R"({"notes":{"camera":"denied"}})");

    ASSERT_TRUE(store_grant(*state, "maps", "location", GrantState::granted).ok());
    // Clearing the only capability of notes removes its whole object, while the maps entry stays.
    ASSERT_TRUE(store_grant(*state, "notes", "camera", std::nullopt).ok());
    EXPECT_EQ(dir.read("grants.json"), R"({"maps":{"location":"granted"}})");

    ASSERT_TRUE(store_grant(*state, "maps", "location", std::nullopt).ok());
    EXPECT_EQ(dir.read("grants.json"), "{}");
    EXPECT_TRUE(state->grants.value.empty());
}

TEST(StoreGrant, ClearingAnUnsetGrantStillRewritesTheFile) {
    TempDir dir;
    dir.write("grants.json", R"({"notes":{"camera":"granted"},"BAD":{}})");
    LoadedState loaded = with_grants_file(dir);
    loaded.grants = load_grants(dir / "grants.json");
    auto state = make_state(std::move(loaded));
    // This clear leaves the map as it was, so a changed file can only come from a rewrite.
    ASSERT_TRUE(store_grant(*state, "maps", "microphone", std::nullopt).ok());
    // The skipped member is gone once the map is written back.
    EXPECT_EQ(dir.read("grants.json"), R"({"notes":{"camera":"granted"}})");
}

TEST(StoreGrant, WithoutAFileTheChangeLivesInMemory) {
    auto state = make_state();
    ASSERT_TRUE(store_grant(*state, "notes", "camera", GrantState::granted).ok());
    EXPECT_EQ(state->grants.value.at({"notes", "camera"}), GrantState::granted);
}

TEST(StoreGrant, AFailedWriteKeepsTheChangeAndAnswersTheError) {
    TempDir dir;
    dir.write("blocker", "a file where a folder should be");
    LoadedState loaded;
    // A path below a regular file cannot be created, which makes the write fail whatever rights
    // the test runs with.
    loaded.grants_path = dir / "blocker" / "grants.json";
    auto state = make_state(std::move(loaded));
    auto stored = store_grant(*state, "notes", "camera", GrantState::granted);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().kind, HostError::Kind::Io);
    EXPECT_FALSE(stored.error().message.empty());
    // The map keeps the new value after the failed write, so memory and file can differ while the
    // caller holds an error.
    EXPECT_EQ(state->grants.value.at({"notes", "camera"}), GrantState::granted);
}

TEST(StoreGrant, ConcurrentWritersLeaveTheFileMirroringTheMap) {
    TempDir dir;
    auto state = make_state(with_grants_file(dir));
    const char* capabilities[] = {"camera", "microphone", "location"};
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                // Slugs wrap at 9, so the six writers collide on app0 to app8. Writer 1 at i = 4
                // gets (7 + 4) % 9 = 2 and stores microphone as denied for app2.
                std::string slug = "app" + std::to_string((w * 7 + i) % 9);
                auto grant = i % 3 == 0 ? std::nullopt
                                        : std::optional<GrantState>(i % 2 ? GrantState::granted : GrantState::denied);
                ASSERT_TRUE(store_grant(*state, slug, capabilities[i % 3], grant).ok());
            }
        });
    }
    for (auto& writer : writers) writer.join();
    // Thread timing decides which store comes last, so the file is compared with the map's own
    // text and not a fixed string. After the joins the map can be read without its lock.
    EXPECT_EQ(dir.read("grants.json"), grants_file_text(state->grants.value));
}

TEST(LoadGrants, KeepsOnlyWellFormedGrants) {
    // Bad entries are dropped one by one and their valid neighbours stay: "GRANTED" fails on case,
    // teleport as a capability and clipboard on its number. "Maps" and "-bad" fail as slugs,
    // "maps" is not an object, and tools holds no usable state.
    auto grants = grants_from_text(R"({
        "notes": {"camera": "granted", "microphone": "denied", "location": "GRANTED",
                  "teleport": "granted", "notify.ask": "denied", "clipboard": 1},
        "Maps": {"camera": "granted"},
        "maps": "granted",
        "tools": {"location": null, "microphone": {"x": 1}},
        "-bad": {"camera": "granted"}
    })");
    GrantsMap expected{{{"notes", "camera"}, GrantState::granted},
                       {{"notes", "microphone"}, GrantState::denied},
                       {{"notes", "notify.ask"}, GrantState::denied}};
    EXPECT_EQ(grants, expected);
}

TEST(LoadGrants, UnusableTextGivesNothing) {
    // The fifth text is refused for its repeated key "a", even though both values are empty
    // objects.
    for (const char* text : {"[]", "null", "{\"notes\":", "", "{\"a\":{},\"a\":{}}", "\"text\""}) {
        EXPECT_TRUE(grants_from_text(text).empty()) << text;
    }
    TempDir dir;
    EXPECT_TRUE(load_grants(dir / "missing.json").empty());
    // One stray 0xff byte, which is not valid UTF-8, discards the whole file including its good
    // grant. The trailing newline further down does no harm.
    dir.write("grants.json", "{\"notes\":{\"camera\":\"granted\"}}\xff");
    EXPECT_TRUE(load_grants(dir / "grants.json").empty());
    dir.write("grants.json", "{\"notes\":{\"camera\":\"granted\"}}\n");
    EXPECT_EQ(load_grants(dir / "grants.json").size(), 1u);
}

}  // namespace
}  // namespace halvorin::app_host
