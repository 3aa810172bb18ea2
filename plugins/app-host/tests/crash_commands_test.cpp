/*
 * Tests crash_records, crash_done and crash_clear on a crashes.jsonl file written by hand, one
 * JSON record per line. Each call receives its caller, and a reporter slot that says where the log
 * is; the time is passed in too where it matters, so results do not depend on the clock. Reading
 * is not passive: crash_records merges, drops and trims records and writes the result back, so the
 * tests compare both the answer and the file. Fingerprints and details left out or filled in for
 * the launcher appear in the answer alone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "body_support.hpp"
#include "halvorin/app_host/crash.hpp"

namespace halvorin::app_host {
namespace {

using testing::answer_text;
using testing::start_test_app;

// Works out to 1699923600000, which is 2600000 after kAt, so the records built from kAt with small
// offsets all lie in the past.
constexpr std::uint64_t kNow = 1'699'920'000'000 + 3'600'000;
constexpr std::uint64_t kAt = 1'699'921'000'000;

// The arguments are pasted in unescaped, so they must not contain quotes or backslashes. The
// newline at the end lets calls be joined into a log.
std::string panic_line(std::string_view id, std::uint64_t at, std::string_view what = "boom") {
    return R"({"id":")" + std::string(id) + R"(","at":)" + std::to_string(at) + R"(,"kind":"panic","what":")" +
           std::string(what) + R"(","version":"0.3.4","process":"main"})" + "\n";
}

class CrashCommands : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = start_test_app();
        ASSERT_NE(test_, nullptr);
        testing::put_catalog(app(), testing::kNotesAndVault);
        // The slot belongs to the fixture and not to the process, so each test starts with a fresh
        // one that points into its own directory.
        slot_.set(CrashReporter{dir() / "crashes.jsonl", "0.3.4", std::nullopt});
    }
    const framework::App& app() const { return *test_->app; }
    const testing::TempDir& dir() const { return test_->dir; }
    std::string records(std::optional<std::string> os = std::nullopt, std::string_view caller = "_launcher") {
        return answer_text(crash_records(app(), caller, kNow, slot_, os));
    }
    std::string done(std::vector<std::string> ids, std::string_view caller = "_launcher") {
        return answer_text(crash_done(app(), caller, ids, kNow, slot_));
    }
    std::string clear(std::string_view caller = "_launcher") { return answer_text(crash_clear(app(), caller, slot_)); }

    std::unique_ptr<testing::TestApp> test_;
    CrashReporterSlot slot_;
};

TEST_F(CrashCommands, RepeatsMergeIntoOneRecordAndTheLogKeepsItCompacted) {
    // The two lines differ only in id and time. They merge into one record with the earlier time,
    // a new id and a count of 2.
    dir().write("crashes.jsonl", panic_line("a", kAt) + panic_line("b", kAt + 600'000));
    const std::string merged =
        R"({"id":"702cda44eb54d385","at":1699921000000,"kind":"panic","what":"boom","version":"0.3.4","process":"main","count":2)";
    EXPECT_EQ(records(), "[" + merged + R"(,"fingerprint":"panic|main|boom||"}])");
    EXPECT_EQ(dir().read("crashes.jsonl"), merged + "}\n");
    // Reading the compacted log again gives the same id and count, so a merged record is not
    // counted twice.
    EXPECT_EQ(records(), "[" + merged + R"(,"fingerprint":"panic|main|boom||"}])");
}

TEST_F(CrashCommands, ANativeCrashBesideAPanicIsDroppedFromAnswerAndLog) {
    // The native crash has the same process as the panic and a time 10000 later.
    dir().write("crashes.jsonl", panic_line("a", kAt) +
                                     R"({"id":"n","at":1699921010000,"kind":"native_crash","process":"main"})" + "\n");
    auto answer = crash_records(app(), "_launcher", kNow, slot_, std::nullopt);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1u);
    EXPECT_EQ((*answer)[0]["kind"], "panic");
    EXPECT_EQ(dir().read("crashes.jsonl").find("native_crash"), std::string::npos);
}

TEST_F(CrashCommands, TheNewestTwentyAreKeptAndDoneRemovesTheLog) {
    std::string log;
    // Each text is different so that the records do not merge. Of boom0 to boom24 the oldest five
    // go, which leaves boom5 first and boom24 last.
    for (int i = 0; i < 25; ++i) log += panic_line("x", kAt + i * 1'000, "boom" + std::to_string(i));
    dir().write("crashes.jsonl", log);
    auto answer = crash_records(app(), "_launcher", kNow, slot_, std::nullopt);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 20u);
    EXPECT_EQ((*answer)[0]["what"], "boom5");
    EXPECT_EQ((*answer)[19]["what"], "boom24");
    const std::string kept = dir().read("crashes.jsonl");
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 20);

    // An id that matches nothing is not an error and leaves the log byte for byte as it was.
    EXPECT_EQ(done({"no such id"}), "null");
    EXPECT_EQ(dir().read("crashes.jsonl"), kept);

    std::vector<std::string> ids;
    // The ids come from the answer, as all the lines were written with the same id x.
    for (const auto& element : *answer) ids.push_back(element["id"].get<std::string>());
    EXPECT_EQ(done(ids), "null");
    // When the last record goes, the file is removed and not left empty; a later crash_done
    // without ids does not bring it back.
    EXPECT_FALSE(dir().exists("crashes.jsonl"));
    EXPECT_EQ(records(), "[]");
    EXPECT_EQ(done({}), "null");
    EXPECT_FALSE(dir().exists("crashes.jsonl"));
}

TEST_F(CrashCommands, AppsTheLauncherMayNotNameLeaveTheAnswerAndTheFingerprint) {
    struct Case {
        const char* app;
        bool named;
    };
    for (Case c : {Case{"notes", true}, Case{"vault", false}, Case{"maps", false}}) {
        SCOPED_TRACE(c.app);
        const std::string line = R"({"id":"w","at":1699921000000,"kind":"web_process","process":"web","app":")" +
                                 std::string(c.app) + R"(","foreground":true})" + "\n";
        dir().write("crashes.jsonl", line);
        auto answer = crash_records(app(), "_launcher", kNow, slot_, std::nullopt);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->size(), 1u);
        const auto& element = (*answer)[0];
        EXPECT_EQ(element.contains("app"), c.named);
        // A withheld app leaves its place empty, web_process|web||| against
        // web_process|web||notes|, so the fingerprint does not give the name away either.
        EXPECT_EQ(element["fingerprint"], "web_process|web||" + std::string(c.named ? c.app : "") + "|");
        EXPECT_EQ(element["foreground"], true);
        // The name is withheld from the answer only; the log keeps it.
        EXPECT_NE(dir().read("crashes.jsonl").find(c.app), std::string::npos);
    }
}

TEST_F(CrashCommands, FramesShapeTheFingerprintAndTheSystemFillsAMissingOs) {
    dir().write("crashes.jsonl",
                R"({"id":"c","at":1699921000000,"kind":"crash","process":"main","app":"notes","frames":[)"
                R"({"function":"main"},{"module":"libx.so","offset":255}]})"
                "\n");
    auto answer = crash_records(app(), "_launcher", kNow, slot_, std::string("14.1"));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 1u);
    const auto& element = (*answer)[0];
    EXPECT_EQ(element["os"], "14.1");
    // A frame is shown by its function or, without one, by its module and offset in hex, so 255
    // becomes ff. The place for the app stays empty here even though the app member is in the
    // answer.
    EXPECT_EQ(element["fingerprint"], "crash|main|||main|libx.so+ff");
    // The member order of the record, then the fingerprint.
    std::vector<std::string> members;
    for (const auto& [key, value] : element.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"id", "at", "kind", "os", "process", "app", "frames", "fingerprint"}));
    // The os was filled in for the answer alone and is not written back to the log.
    EXPECT_EQ(dir().read("crashes.jsonl").find("14.1"), std::string::npos);
}

TEST_F(CrashCommands, AFailedRewriteAnswersTheFileErrorAndKeepsTheLog) {
    const std::string log = panic_line("a", kAt);
    dir().write("crashes.jsonl", log);
    // A folder with something in it stands where the temporary file would go, so the rewrite fails
    // before the log is replaced.
    std::filesystem::create_directories(dir() / "crashes.tmp" / "block");
    const std::string answer = records();
    EXPECT_TRUE(answer.starts_with("error: ")) << answer;
    // It fails in the same way although no record has the id x.
    EXPECT_EQ(done({"x"}), answer);
    EXPECT_EQ(dir().read("crashes.jsonl"), log);
}

TEST_F(CrashCommands, ClearRemovesTheLog) {
    dir().write("crashes.jsonl", panic_line("a", kAt));
    EXPECT_EQ(clear(), "null");
    EXPECT_FALSE(dir().exists("crashes.jsonl"));
    EXPECT_EQ(clear(), "null");
}

TEST_F(CrashCommands, OnlyTheLauncherMayCallThem) {
    // These two lines would merge if crash_records got as far as reading them, so an unchanged log
    // shows that the refusal came first.
    const std::string log = panic_line("a", kAt) + panic_line("b", kAt + 1'000);
    dir().write("crashes.jsonl", log);
    const std::string refused = "error: only the launcher may do this";
    EXPECT_EQ(records(std::nullopt, "notes"), refused);
    EXPECT_EQ(done({}, "notes"), refused);
    EXPECT_EQ(clear("notes"), refused);
    EXPECT_EQ(dir().read("crashes.jsonl"), log);
}

TEST(CrashCommandsWithoutReporter, AnswerEmptyAndTouchNothing) {
    auto test = start_test_app();
    ASSERT_NE(test, nullptr);
    const std::string log = panic_line("a", kAt);
    test->dir.write("crashes.jsonl", log);
    CrashReporterSlot unset;
    EXPECT_EQ(answer_text(crash_records(*test->app, "_launcher", kNow, unset, std::nullopt)), "[]");
    // The log does hold a record with the id a, so its survival shows that an unset slot keeps the
    // command away from the file.
    EXPECT_EQ(answer_text(crash_done(*test->app, "_launcher", {"a"}, kNow, unset)), "null");
    EXPECT_EQ(answer_text(crash_clear(*test->app, "_launcher", unset)), "null");
    EXPECT_EQ(test->dir.read("crashes.jsonl"), log);
}

}  // namespace
}  // namespace halvorin::app_host
