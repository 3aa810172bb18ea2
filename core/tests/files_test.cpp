/*
 * Runs the file helpers against a real temporary folder and provokes failures with real obstacles,
 * such as a folder standing where a file should go. Most writer tests follow the same path: call
 * the writer, read the target back with get, then list the folder to see whether a temporary
 * stayed behind. The fixture's put writes with a plain stream instead of the functions under test,
 * so the starting content doesn't depend on them. The tests share no state, since the fixture
 * makes a new folder for each one.
 */
#include "halvorin/core/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

#include "test_files.hpp"

namespace halvorin {
namespace {

class FilesTest : public testing::Test {
protected:
    // A failed ASSERT here leaves this helper but not the calling test, which goes on with the
    // file missing or cut.
    static void put(const fs::path& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    static std::string get(const fs::path& path) { return test::read_file(path); }
    // Directory order is unspecified, so names are sorted before they are compared with a fixed
    // list.
    std::vector<std::string> sorted_names(const fs::path& folder) {
        auto names = list_file_names(folder);
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir{"halvorin-files"};
    // Initialised from dir, so it must stay declared after it.
    const fs::path root = dir.path();
};

// A writer killed at any moment leaves the old or the new content, never a mix
// or a cut: the rewrite goes through a temporary sibling and a rename.
TEST_F(FilesTest, AStateFileKilledMidRewriteHoldsTheOldOrTheNewContent) {
    const fs::path path = root / "grants.json";
    // The two texts differ in their first bytes, their padding and their length (200,000 against
    // 300,000 padding bytes), so a cut or mixed file equals neither.
    const std::string old_text = "{\"notes\":{\"camera\":\"granted\"}}" + std::string(200'000, ' ');
    const std::string new_text = "{\"maps\":{\"microphone\":\"denied\"}}" + std::string(300'000, '\n');
    // Written before a child starts, so that a kill before the child's first rename still finds a
    // complete old file.
    ASSERT_TRUE(write_state_file(path, old_text).ok());
    // The delay grows from 500 microseconds in round 0 to 500 + 19 * 737 = 14,503 in the last
    // round.
    for (int round = 0; round < 20; ++round) {
        // Kill at a different point of the child's loop each round.
        ASSERT_NO_FATAL_FAILURE(test::kill_writer(
            [&] {
                // The loop has no end of its own; the kill stops it. Alternating the texts makes
                // each rewrite change the content.
                for (int i = 0;; ++i) (void)write_state_file(path, i % 2 == 0 ? new_text : old_text);
            },
            [] { return true; }, std::chrono::microseconds(500 + round * 737)));
        const std::string seen = get(path);
        EXPECT_TRUE(seen == old_text || seen == new_text) << "round " << round << ": " << seen.size() << " bytes";
    }
}

TEST_F(FilesTest, StateFileCreatesFoldersAndLeavesNoTemporary) {
    const fs::path path = root / "data" / "deeper" / "grants.json";
    auto written = write_state_file(path, "{\"a\":1}");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(get(path), "{\"a\":1}");
    // The exact listing shows that the temporary was renamed away and not copied from.
    EXPECT_EQ(sorted_names(path.parent_path()), std::vector<std::string>{"grants.json"});

    // Empty content is a valid state and replaces the old bytes; it is not taken as nothing to
    // write.
    ASSERT_TRUE(write_state_file(path, "").ok());
    EXPECT_EQ(get(path), "");
}

TEST_F(FilesTest, StateFileTemporaryIsTheSiblingWithExtensionTmp) {
    // A folder in the way makes the rename fail, which leaves the temporary behind.
    struct Case { const char* name; const char* temp; };
    // The extension is replaced, not appended, and a name without one gains it. Two state files
    // that differ only in extension would therefore share one temporary.
    const Case cases[] = {
        {"catalog-cache.json", "catalog-cache.tmp"},
        {"handoff", "handoff.tmp"},
        {"reminders.json", "reminders.tmp"},
    };
    for (const auto& c : cases) {
        fs::create_directories(root / c.name / "occupied");
        auto written = write_state_file(root / c.name, "bytes");
        ASSERT_FALSE(written.ok()) << c.name;
        // The error text is the system's message for the failed call: a file cannot be renamed
        // over a folder, which gives EISDIR.
        EXPECT_EQ(written.error(), std::system_category().message(EISDIR)) << c.name;
        EXPECT_EQ(get(root / c.temp), "bytes") << c.name;
    }
}

TEST_F(FilesTest, StateFileFailureBeforeTheRenameKeepsTheOldFile) {
    const fs::path path = root / "reminders.json";
    put(path, "old");
    fs::create_directory(root / "reminders.tmp");  // the temporary cannot be opened
    auto written = write_state_file(path, "new");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), std::system_category().message(EISDIR));
    EXPECT_EQ(get(path), "old");

    // A plain file used as a parent folder makes folder creation fail. The wording is left open
    // here, but the error must not be empty.
    put(root / "plain", "x");
    auto under_file = write_state_file(root / "plain" / "sub" / "grants.json", "new");
    ASSERT_FALSE(under_file.ok());
    EXPECT_FALSE(under_file.error().empty());
}

TEST_F(FilesTest, WriteThroughAGivenTemporaryCreatesNoFolder) {
    // The temporary comes first and the target second. The caller picks both names, so the
    // extension rule of write_state_file does not apply.
    ASSERT_TRUE(write_file_through(root / "log.jsonl.tmp", root / "log.jsonl", "line\n").ok());
    EXPECT_EQ(get(root / "log.jsonl"), "line\n");
    EXPECT_EQ(sorted_names(root), std::vector<std::string>{"log.jsonl"});

    // Unlike write_state_file, this call leaves a missing parent alone and reports ENOENT from the
    // system.
    auto failed = write_file_through(root / "missing" / "a.tmp", root / "missing" / "a", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), std::system_category().message(ENOENT));
    EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST_F(FilesTest, RemoveStateFileAcceptsAMissingFileOnly) {
    put(root / "crashes.jsonl", "x");
    EXPECT_TRUE(remove_state_file(root / "crashes.jsonl").ok());
    EXPECT_FALSE(fs::exists(root / "crashes.jsonl"));
    // Removing a file that is already gone counts as success, so a caller can repeat the removal.
    EXPECT_TRUE(remove_state_file(root / "crashes.jsonl").ok());

    fs::create_directories(root / "busy" / "inner");
    EXPECT_FALSE(remove_state_file(root / "busy").ok());
}

TEST_F(FilesTest, ReadSmallFileHonoursTheLimitAndTheFileKind) {
    // The limit is inclusive: 4096 bytes pass a limit of 4096, while 4097 are refused as a whole
    // and not cut to fit.
    put(root / "exact", std::string(4096, 'x'));
    put(root / "over", std::string(4097, 'x'));
    put(root / "empty", "");
    fs::create_symlink(root / "exact", root / "link");
    fs::create_directory(root / "folder");
    // Nothing opens the writing end, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

    // An empty size means that the read is refused. The SIZE_MAX row catches a reader that adds
    // one to the limit, because that sum wraps to 0.
    struct Case { const char* name; std::size_t limit; std::optional<std::size_t> size; };
    const Case cases[] = {
        {"exact", 4096, 4096u},
        {"over", 4096, std::nullopt},
        {"exact", 4095, std::nullopt},
        {"empty", 0, 0u},
        {"link", 4096, std::nullopt},    // a link to a small regular file
        {"folder", 4096, std::nullopt},
        {"fifo", 4096, std::nullopt},    // refused without waiting for a writer
        {"missing", 4096, std::nullopt},
        {"exact", SIZE_MAX, 4096u},
    };
    for (const auto& c : cases) {
        auto bytes = read_small_file(root, c.name, c.limit);
        ASSERT_EQ(bytes.has_value(), c.size.has_value()) << c.name << " " << c.limit;
        if (bytes) {
            EXPECT_EQ(bytes->size(), *c.size) << c.name;
        }
    }
    EXPECT_EQ(read_small_file(root, "exact", 4096), std::string(4096, 'x'));
}

TEST_F(FilesTest, ReplaceFileWritesDurablyThroughNewTmp) {
    const fs::path folder = root / "launcher-updates" / "store";
    // Both missing folder levels are created by the call itself.
    ASSERT_TRUE(replace_file(folder, "state.json", "{}"));
    EXPECT_EQ(get(folder / "state.json"), "{}");
    ASSERT_TRUE(replace_file(folder, "state.json", "{\"v\":2}"));
    EXPECT_EQ(get(folder / "state.json"), "{\"v\":2}");
    EXPECT_EQ(sorted_names(folder), std::vector<std::string>{"state.json"});
}

TEST_F(FilesTest, ReplaceFileRemovesAStaleTemporaryWithoutFollowingIt) {
    put(root / "new.tmp", "stale");
    ASSERT_TRUE(replace_file(root, "m-1.json", "fresh"));
    EXPECT_EQ(get(root / "m-1.json"), "fresh");

    // A stale temporary that is a link: the link goes, its target is not written.
    put(root / "outside", "keep");
    fs::create_symlink(root / "outside", root / "new.tmp");
    ASSERT_TRUE(replace_file(root, "m-2.json", "fresh"));
    EXPECT_EQ(get(root / "outside"), "keep");
    EXPECT_EQ(get(root / "m-2.json"), "fresh");
    // symlink_status looks at the link itself; a plain exists would follow it to its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "new.tmp")));
}

TEST_F(FilesTest, ReplaceFileFailuresLeaveTheOldFile) {
    put(root / "state.json", "old");
    put(root / "plain", "x");
    EXPECT_FALSE(replace_file(root / "plain" / "store", "state.json", "new"));  // folder cannot be created
    EXPECT_EQ(get(root / "state.json"), "old");

    fs::create_directories(root / "busy" / "inside");  // the rename meets a non-empty folder
    EXPECT_FALSE(replace_file(root, "busy", "new"));
    // A failed rename leaves the temporary with the new bytes. The next replace_file in that
    // folder clears it, as the stale temporary test shows.
    EXPECT_EQ(get(root / "new.tmp"), "new");
    EXPECT_EQ(get(root / "state.json"), "old");
}

TEST_F(FilesTest, ListFileNamesListsEveryKindAndSkipsWhatItCannotName) {
    put(root / "a.json", "1");
    fs::create_directory(root / "sub");
    fs::create_symlink(root / "nowhere", root / "dangling");
    put(root / "caf\xC3\xA9", "1");
    // The byte FF is not valid UTF-8, so the listing drops this name while the valid two-byte one
    // stays. The test needs a file system that takes such names.
    put(root / "bad\xFF", "1");
    EXPECT_EQ(sorted_names(root), (std::vector<std::string>{"a.json", "caf\xC3\xA9", "dangling", "sub"}));
    EXPECT_TRUE(list_file_names(root / "missing").empty());
    EXPECT_TRUE(list_file_names(root / "a.json").empty());
}

TEST_F(FilesTest, RemoveFileQuietlyIgnoresFailures) {
    put(root / "f-1", "x");
    remove_file_quietly(root, "f-1");
    EXPECT_FALSE(fs::exists(root / "f-1"));
    remove_file_quietly(root, "f-1");
    remove_file_quietly(root / "missing", "f-1");
    fs::create_directory(root / "sub");
    // Even an empty folder must survive, so the removal has to be one that applies to files alone.
    remove_file_quietly(root, "sub");
    EXPECT_TRUE(fs::is_directory(root / "sub"));

    // There is no result to check: both calls just have to return, for a present and for a missing
    // folder.
    sync_folder(root);
    sync_folder(root / "missing");
}

}  // namespace
}  // namespace halvorin
