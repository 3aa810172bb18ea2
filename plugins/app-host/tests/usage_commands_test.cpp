/*
 * Exercises the commands through which the launcher collects usage times, using real files in a
 * temporary directory. Stretches gathered in usage.jsonl are folded into records in
 * usage.taken.jsonl, with usage.part.jsonl holding stretches whose rewrite has not finished.
 * usage_records answers the waiting records again on each call until usage_done names their ids,
 * and usage_clear drops everything. The tests pass a fixed time, so ages and day borders do not
 * depend on when they run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_support.hpp"
#include "body_support.hpp"
#include "halvorin/app_host/usage.hpp"

namespace halvorin::app_host {
namespace {

using testing::answer_text;
using testing::start_test_app;

constexpr std::int64_t kDay = 1'699'920'000'000;  // 00:00 UTC
// One hour into the day, so times shortly after kDay are in the past and kDay - 1'000 falls on the
// day before.
constexpr std::int64_t kUsageNow = kDay + 3'600'000;

// The returned line carries its own newline, so calls can be joined with + to make a whole file.
std::string stretch(std::string_view app, std::int64_t at, std::uint64_t ms, std::uint32_t v) {
    return stretch_line(Stretch{std::string(app), at, ms, v});
}

class UsageCommands : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = start_test_app();
        // A fatal failure in SetUp keeps the test body from running, so app() and dir() do not
        // reach through a null pointer.
        ASSERT_NE(test_, nullptr);
        testing::put_catalog(app(), testing::kNotesAndVault);
    }
    const framework::App& app() const { return *test_->app; }
    const testing::TempDir& dir() const { return test_->dir; }
    // Gives the answer as text, either the JSON array or "error: " and a message, so refusals and
    // results are compared the same way.
    std::string records(std::string_view caller = "_launcher") {
        return answer_text(usage_records(app(), caller, kUsageNow));
    }

    std::unique_ptr<testing::TestApp> test_;
};

TEST_F(UsageCommands, StretchesBecomeOneRecordPerAppAndDayUntilTheLauncherIsDone) {
    dir().write("usage.jsonl", R"({"app":"notes","at":1699920001000,"ms":30000,"v":1})"
                               "\n"
                               R"({"app":"notes","at":1699920041000,"ms":20000,"v":0})"
                               "\n");
    // The two stretches fold into one: 30'000 + 20'000 ms make 50 seconds, v 1 + 0 makes one
    // visit, and the time is that of the later line.
    const std::string record = R"({"id":"81237eef5dfa437c","at":1699920041000,"app":"notes","seconds":50,"visits":1})";
    EXPECT_EQ(records(), "[" + record + "]");
    EXPECT_EQ(dir().read("usage.taken.jsonl"), record + "\n");
    EXPECT_FALSE(dir().exists("usage.jsonl"));
    EXPECT_FALSE(dir().exists("usage.part.jsonl"));

    // Asking again neither loses nor doubles a record, so a launcher that stopped before reporting
    // it done can simply repeat the call.
    EXPECT_EQ(records(), "[" + record + "]");
    EXPECT_EQ(dir().read("usage.taken.jsonl"), record + "\n");

    EXPECT_EQ(answer_text(usage_done(app(), "_launcher", {"81237eef5dfa437c"}, kUsageNow)), "null");
    // With its last record gone the file is removed, not left empty, and the empty answer below
    // does not bring it back.
    EXPECT_FALSE(dir().exists("usage.taken.jsonl"));
    EXPECT_EQ(records(), "[]");
    EXPECT_FALSE(dir().exists("usage.taken.jsonl"));
}

TEST_F(UsageCommands, StretchRules) {
    struct Case {
        const char* name;
        std::string lines;
        std::string answer;
    };
    // Numbers behind the cases: 30'000'000 ms is 8 h 20 min and is cut to 21'600 s; 61'000 ms
    // ahead is one second past the allowed minute; 2'592'000'001 ms is 30 days and 1 ms. A stretch
    // belongs wholly to the day of its time, so the pair around midnight gives two records of 5 s.
    // For u-x1 the id is made from "built", not from the app's own name.
    const std::vector<Case> cases = {
        {"a stretch counts at most six hours; its id takes the uncapped length",
         stretch("notes", 1'699'920'001'000, 30'000'000, 1),
         R"([{"id":"cd67f301fe55d7a4","at":1699920001000,"app":"notes","seconds":21600,"visits":1}])"},
        {"999 ms alone make no record", stretch("notes", kDay + 1'000, 999, 1), "[]"},
        {"1000 ms make one second", stretch("notes", kDay + 1'000, 1'000, 1),
         R"([{"id":")" + usage_record_id("notes", kDay + 1'000, 1'000) +
             R"(","at":1699920001000,"app":"notes","seconds":1,"visits":1}])"},
        {"v above 1, a time over a minute ahead, over 30 days old, or a name breaking the slug rule",
         stretch("notes", kDay, 5'000, 2) + stretch("notes", kUsageNow + 61'000, 5'000, 1) +
             stretch("notes", kUsageNow - 2'592'000'001, 5'000, 1) + stretch("Notes", kDay, 5'000, 1) +
             stretch("my notes", kDay, 5'000, 1),
         "[]"},
        {"either side of midnight UTC", stretch("notes", kDay - 1'000, 5'000, 1) + stretch("notes", kDay, 5'000, 1),
         R"([{"id":")" + usage_record_id("notes", kDay - 1'000, 5'000) +
             R"(","at":1699919999000,"app":"notes","seconds":5,"visits":1},{"id":")" +
             usage_record_id("notes", kDay, 5'000) +
             R"(","at":1699920000000,"app":"notes","seconds":5,"visits":1}])"},
        {"own apps count as built", stretch("u-x1", kDay, 2'000, 1),
         R"([{"id":")" + usage_record_id("built", kDay, 2'000) +
             R"(","at":1699920000000,"app":"built","seconds":2,"visits":1}])"},
        {"a bad line costs only itself", "\xff\xfe\n" + stretch("launcher", kDay, 3'000, 1) + "not json\n",
         R"([{"id":")" + usage_record_id("launcher", kDay, 3'000) +
             R"(","at":1699920000000,"app":"launcher","seconds":3,"visits":1}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records of the previous case are still waiting in the taken file and would show up in
        // this answer.
        ASSERT_EQ(answer_text(usage_clear(app(), "_launcher")), "null");
        dir().write("usage.jsonl", c.lines);
        EXPECT_EQ(records(), c.answer);
    }
}

TEST_F(UsageCommands, AppsTheLauncherMayNotNameAreAnsweredWithoutTheirNameButKeepItInTheFile) {
    dir().write("usage.jsonl", stretch("vault", kDay, 4'000, 1) + stretch("maps", kDay, 6'000, 1));
    const std::string vault_id = usage_record_id("vault", kDay, 4'000);
    const std::string maps_id = usage_record_id("maps", kDay, 6'000);
    // Only the app key is left out. The two apps still come as separate records, with 4 and 6
    // seconds, not as one sum.
    EXPECT_EQ(records(), R"([{"id":")" + vault_id + R"(","at":1699920000000,"seconds":4,"visits":1},)" +
                             R"({"id":")" + maps_id + R"(","at":1699920000000,"seconds":6,"visits":1}])");
    // The name is dropped when answering, not when storing, so the file still tells which app each
    // record is for.
    EXPECT_EQ(dir().read("usage.taken.jsonl"),
              R"({"id":")" + vault_id + R"(","at":1699920000000,"app":"vault","seconds":4,"visits":1})" + "\n" +
                  R"({"id":")" + maps_id + R"(","at":1699920000000,"app":"maps","seconds":6,"visits":1})" + "\n");
}

TEST(UsageReportable, BuiltAndLauncherAlwaysAppsWhenKnownAndNotSecure) {
    auto test = start_test_app();
    ASSERT_NE(test, nullptr);
    testing::put_catalog(*test->app, testing::kNotesAndVault);
    const auto& state = test->app->state().get<AppHostState>();
    EXPECT_TRUE(is_reportable_app(state, "built"));
    EXPECT_TRUE(is_reportable_app(state, "launcher"));
    EXPECT_TRUE(is_reportable_app(state, "notes"));
    // This matches the answers above, where vault and maps lose their name. Being in the catalog
    // is not enough for vault, and maps fails for not being there.
    EXPECT_FALSE(is_reportable_app(state, "vault"));
    EXPECT_FALSE(is_reportable_app(state, "maps"));
}

TEST_F(UsageCommands, ALeftoverPartIsReadFirstAndAddsNoSecondCopy) {
    dir().write("usage.jsonl", stretch("notes", kDay, 5'000, 1));
    const std::string first = records();
    // A call that stopped after its rewrite left the same stretches behind.
    dir().write("usage.part.jsonl", stretch("notes", kDay, 5'000, 1));
    dir().write("usage.jsonl", stretch("notes", kDay + 60'000, 7'000, 1));
    const std::string second = records();
    // The leftover stretch yields the id of a record already taken, so it adds nothing. The new
    // stretch gets a record of its own, although app and day are the same: a record that was
    // already answered is not changed afterwards.
    EXPECT_EQ(second, first.substr(0, first.size() - 1) + R"(,{"id":")" +
                          usage_record_id("notes", kDay + 60'000, 7'000) +
                          R"(","at":1699920060000,"app":"notes","seconds":7,"visits":1}])");
    EXPECT_FALSE(dir().exists("usage.part.jsonl"));
}

TEST_F(UsageCommands, TwoHundredRecordsWaitAtMostTheNewestKept) {
    std::string taken;
    // Ids and times both rise with i, so the ids in the answer show which records were dropped.
    for (int i = 0; i < 250; ++i) {
        taken += usage_record_line(Record{"id" + std::to_string(i), kDay + i, "notes", 1, 1});
    }
    dir().write("usage.taken.jsonl", taken);
    dir().write("usage.jsonl", stretch("notes", kDay, 5'000, 1));
    auto answer = usage_records(app(), "_launcher", kUsageNow);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 200u);
    // 250 waiting records and one new make 251, so the first 51, id0 to id50, go. Newest means
    // last in the file: the new record has the time of id0 and is kept all the same.
    EXPECT_EQ((*answer)[0]["id"], "id51");
    EXPECT_EQ((*answer)[198]["id"], "id249");
    EXPECT_EQ((*answer)[199]["id"], usage_record_id("notes", kDay, 5'000));
    // The limit holds for the file as well, not just for the answer.
    EXPECT_EQ(read_usage_records(dir().read("usage.taken.jsonl"), kUsageNow).size(), 200u);
}

TEST_F(UsageCommands, AFailedRewriteAnswersTheFileErrorAndKeepsTheStretches) {
    const std::string taken = usage_record_line(Record{"a1", kDay, "notes", 9, 1});
    const std::string part = stretch("notes", kDay, 5'000, 1);
    dir().write("usage.taken.jsonl", taken);
    dir().write("usage.part.jsonl", part);
    dir().write("usage.jsonl", stretch("notes", kDay + 9'000, 6'000, 1));
    // The rewrite goes through this temporary name. A directory there cannot be opened as a file,
    // and the entry inside keeps a plain remove from clearing it away.
    std::filesystem::create_directory(dir() / "usage.taken.jsonl.tmp");
    std::filesystem::create_directory(dir() / "usage.taken.jsonl.tmp/block");

    const std::string answer = records();
    EXPECT_TRUE(answer.starts_with("error: ")) << answer;
    // "error: " is 7 characters long, so a longer answer has some text of the file error after it.
    EXPECT_GT(answer.size(), 7u);
    // Nothing may be given up before the rewrite succeeds: the old records, the part and the fresh
    // stretches all stay for the next call.
    EXPECT_EQ(dir().read("usage.taken.jsonl"), taken);
    EXPECT_EQ(dir().read("usage.part.jsonl"), part);
    EXPECT_TRUE(dir().exists("usage.jsonl"));
    // An id that matches no record still meets the same file error, and the records stay as they
    // were.
    EXPECT_EQ(answer_text(usage_done(app(), "_launcher", {"zz"}, kUsageNow)), answer);
    EXPECT_EQ(dir().read("usage.taken.jsonl"), taken);
}

TEST_F(UsageCommands, OnlyTheLauncherMayCallThem) {
    dir().write("usage.jsonl", stretch("notes", kDay, 5'000, 1));
    const std::string refused = "error: only the launcher may do this";
    EXPECT_EQ(records("notes"), refused);
    EXPECT_EQ(answer_text(usage_done(app(), "notes", {}, kUsageNow)), refused);
    // The trailing space is enough for a refusal: the label is compared exactly, without trimming.
    EXPECT_EQ(answer_text(usage_clear(app(), "_launcher ")), refused);
    // The caller is checked before any file is touched, so the stretches have not been moved or
    // folded.
    EXPECT_TRUE(dir().exists("usage.jsonl"));
    EXPECT_FALSE(dir().exists("usage.taken.jsonl"));
}

TEST_F(UsageCommands, ClearRemovesAllThreeFiles) {
    // The content is no valid line in any of the files; clearing does not depend on being able to
    // read them.
    for (auto name : {"usage.jsonl", "usage.part.jsonl", "usage.taken.jsonl"}) dir().write(name, "x\n");
    EXPECT_EQ(answer_text(usage_clear(app(), "_launcher")), "null");
    for (auto name : {"usage.jsonl", "usage.part.jsonl", "usage.taken.jsonl"}) EXPECT_FALSE(dir().exists(name));
    // Files that are already missing are no error.
    EXPECT_EQ(answer_text(usage_clear(app(), "_launcher")), "null");
}

TEST(UsageCommandsWithoutData, AnswerEmptyAndTouchNothing) {
    testing::TestAppOptions options;
    // Without a data directory there is nothing to read or write, and the commands answer as if no
    // usage existed, not with an error.
    options.data_dir = false;
    auto test = start_test_app(options);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(answer_text(usage_records(*test->app, "_launcher", kUsageNow)), "[]");
    EXPECT_EQ(answer_text(usage_done(*test->app, "_launcher", {"x"}, kUsageNow)), "null");
    EXPECT_EQ(answer_text(usage_clear(*test->app, "_launcher")), "null");
}

TEST_F(UsageCommands, LinesAppendedDuringTheCommandsAllSurvive) {
    constexpr int kLines = 400;
    std::atomic<bool> done{false};
    // Each line its own time, so every record gets its own id.
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) append_usage_stretch(dir().path(), "notes", kDay + i, 1'000, false);
        done = true;
    });
    while (!done) ASSERT_TRUE(usage_records(app(), "_launcher", kUsageNow));
    writer.join();
    // Picks up lines written after the last round; the join before it makes sure no more follow.
    // No record was reported done, so those of earlier rounds are still waiting and are answered
    // too.
    auto last = usage_records(app(), "_launcher", kUsageNow);
    ASSERT_TRUE(last);
    std::int64_t seconds = 0;
    for (const auto& record : *last) seconds += record["seconds"].get<std::int64_t>();
    // Each line is 1'000 ms, one second, so a lower sum would mean a lost line and a higher one a
    // line counted twice.
    EXPECT_EQ(seconds, kLines);
}

}  // namespace
}  // namespace halvorin::app_host
