/*
 * Checks how time spent in the foreground window turns into usage records. Focus changes and ticks
 * move an optional OpenStretch and yield increments; stretches are appended as lines to
 * usage.jsonl; those lines are summed into one record per app and UTC day; and records are kept in
 * usage.taken.jsonl. The tests follow that path from functions that take the time as an argument
 * to files in a temporary directory, and near the end check what a killed writer leaves behind.
 */
#include "halvorin/core/usage.hpp"

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace halvorin {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kUsageNow = 1700000000000;
constexpr std::int64_t kUsageDay = 86400000;

using test::expect_whole_lines_read;
using test::kill_writer;
using test::read_file;
using test::write_file;

// Writes the line with stretch_line itself, so the other tests rely on StretchLineFormatAndForms
// to pin that format. v is 1 for a new visit and 0 otherwise.
std::string stretch(std::string_view app, std::int64_t at, std::uint64_t ms, std::uint32_t v) {
    return stretch_line(Stretch{std::string(app), at, ms, v});
}

// ---- the open stretch ----

TEST(OpenStretch, TicksCountGapsUpToTwoMinutes) {
    std::optional<OpenStretch> open;
    EXPECT_FALSE(tick_foreground_stretch(open, 1000));
    EXPECT_FALSE(switch_foreground_stretch(open, "notes", Focus::Gained, 0));

    // t, expected increment (0 = none), expected new-visit flag of it
    struct Step { std::uint64_t t; std::uint64_t ms; bool visit; };
    // The rows run on one stretch, and each gap is measured from the previous tick, counted or
    // not. From 120000 to 240001 is 120001 ms, one too many, yet 300001 then counts 60000. 420001
    // is exactly 120000 later and counts. A tick back at 400000 counts nothing but still becomes
    // the last tick, so 400001 gives 1.
    const Step steps[] = {
        {60000, 60000, true},   {120000, 60000, false}, {120000, 0, false},  // a gap of 0
        {240001, 0, false},                                                // 120,001 ms: not counted
        {300001, 60000, false},                                            // counts again
        {420001, 120000, false},
        {400000, 0, false},                                                // earlier than the last tick
        {400001, 1, false},
    };
    for (const auto& s : steps) {
        auto inc = tick_foreground_stretch(open, s.t);
        if (s.ms == 0) {
            EXPECT_FALSE(inc) << s.t;
        } else {
            ASSERT_TRUE(inc) << s.t;
            EXPECT_EQ(*inc, (StretchIncrement{"notes", s.ms, s.visit})) << s.t;
        }
        EXPECT_EQ(open->last_tick, s.t);
    }
}

TEST(OpenStretch, StretchesCountForTwoHours) {
    // The fields are label, start, last tick and the new-visit flag. The limit is on the stretch's
    // age at the tick: 7200000 ms after the start is still counted.
    std::optional<OpenStretch> at_limit = OpenStretch{"notes", 0, 7140000, false};
    EXPECT_EQ(tick_foreground_stretch(at_limit, 7200000), (StretchIncrement{"notes", 60000, false}));

    // The gap is again 60000 ms, so only the age, one millisecond over two hours, stops it. The
    // last tick moves all the same.
    std::optional<OpenStretch> open = OpenStretch{"notes", 0, 7140001, false};
    EXPECT_FALSE(tick_foreground_stretch(open, 7200001));
    EXPECT_EQ(open->last_tick, 7200001u);
    EXPECT_FALSE(tick_foreground_stretch(open, 7260001));
    // Nothing more until the focus moves to another window and back.
    EXPECT_FALSE(switch_foreground_stretch(open, "other", Focus::Gained, 7300000));
    // The stretch for other has had no tick, so its closing increment runs from 7300000 and still
    // carries the visit flag. notes starts afresh at 7310000, with its own two hours.
    EXPECT_EQ(switch_foreground_stretch(open, "notes", Focus::Gained, 7310000),
              (StretchIncrement{"other", 10000, true}));
    EXPECT_EQ(tick_foreground_stretch(open, 7370000), (StretchIncrement{"notes", 60000, true}));
}

TEST(OpenStretch, SwitchFollowsTheFocus) {
    std::optional<OpenStretch> open;
    EXPECT_FALSE(switch_foreground_stretch(open, "a", Focus::Lost, 10));
    EXPECT_FALSE(open);

    EXPECT_FALSE(switch_foreground_stretch(open, "a", Focus::Gained, 1000));
    EXPECT_EQ(open, (OpenStretch{"a", 1000, 1000, true}));
    // Gaining the focus again changes nothing.
    EXPECT_FALSE(switch_foreground_stretch(open, "a", Focus::Gained, 5000));
    // The last tick is still 1000, not 5000, so the switch at 31000 counts the full 30000 ms.
    EXPECT_EQ(open, (OpenStretch{"a", 1000, 1000, true}));
    // Another window losing the focus changes nothing.
    EXPECT_FALSE(switch_foreground_stretch(open, "b", Focus::Lost, 6000));
    EXPECT_EQ(open->label, "a");

    // B gains: A's closing increment, and B starts a new visit.
    EXPECT_EQ(switch_foreground_stretch(open, "b", Focus::Gained, 31000), (StretchIncrement{"a", 30000, true}));
    EXPECT_EQ(open, (OpenStretch{"b", 31000, 31000, true}));
    EXPECT_EQ(tick_foreground_stretch(open, 91000), (StretchIncrement{"b", 60000, true}));
    EXPECT_EQ(switch_foreground_stretch(open, "b", Focus::Lost, 101000), (StretchIncrement{"b", 10000, false}));
    EXPECT_FALSE(open);

    // Labels compare byte for byte.
    EXPECT_FALSE(switch_foreground_stretch(open, "a", Focus::Gained, 0));
    EXPECT_FALSE(switch_foreground_stretch(open, "A", Focus::Lost, 10));
    EXPECT_TRUE(open);
}

TEST(UsageNames, WindowAndUsageAppNames) {
    struct Case { std::string label; std::string app; std::optional<std::string> usage; };
    // A _tool- prefix is stripped if a valid name follows; the other labels here that start with
    // an underscore fall back to launcher. The second step maps u- names to the one name built, so
    // those apps are not told apart, and gives nothing for names with capitals or spaces.
    const Case cases[] = {
        {"notes", "notes", "notes"},
        {"_tool-notes", "notes", "notes"},
        {"_launcher", "launcher", "launcher"},
        {"_tool-", "launcher", "launcher"},
        {"_tool-Bad", "launcher", "launcher"},
        {"_anything", "launcher", "launcher"},
        {"u-abc", "u-abc", "built"},
        {"u-", "u-", "built"},
        {"built", "built", "built"},
        {"Notes", "Notes", std::nullopt},
        {"my app", "my app", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_app_name(c.label), c.app) << c.label;
        EXPECT_EQ(usage_app_name(window_app_name(c.label)), c.usage) << c.label;
    }
}

// ---- lines ----

TEST(UsageLines, StretchLineFormatAndForms) {
    EXPECT_EQ(stretch("notes", kUsageNow, 60000, 1), R"({"app":"notes","at":1700000000000,"ms":60000,"v":1})" "\n");
    EXPECT_EQ(parse_stretch_line(stretch("notes", kUsageNow, 60000, 1)), (Stretch{"notes", kUsageNow, 60000, 1}));

    struct Case { std::string line; std::optional<Stretch> want; };
    // The array form is positional: app, at, ms, v. The object form takes its keys in any order
    // and ignores unknown ones, but refuses a missing, null or repeated v. Numbers must be whole
    // and in range: 5.0 is refused, and 9223372036854775808 is 2^63, one above what a signed
    // 64-bit time can hold.
    const Case cases[] = {
        {R"(["notes",5,6,0])", Stretch{"notes", 5, 6, 0}},
        {R"({"v":0,"ms":6,"at":5,"app":"x","other":[1]})", Stretch{"x", 5, 6, 0}},
        {" {\"app\":\"x\",\"at\":5,\"ms\":6,\"v\":0}\r", Stretch{"x", 5, 6, 0}},
        {R"({"app":"x","at":-5,"ms":6,"v":0})", std::nullopt},
        {R"({"app":"x","at":5,"ms":-6,"v":0})", std::nullopt},
        {R"({"app":"x","at":5,"ms":6})", std::nullopt},
        {R"({"app":"x","at":5,"ms":6,"v":null})", std::nullopt},
        {R"({"app":"x","at":5,"ms":6,"v":0,"v":1})", std::nullopt},
        {R"({"app":"x","at":5.0,"ms":6,"v":0})", std::nullopt},
        {R"({"app":"x","at":9223372036854775808,"ms":6,"v":0})", std::nullopt},
        {R"({"app":7,"at":5,"ms":6,"v":0})", std::nullopt},
        {R"(["x",5,6])", std::nullopt},
        {R"(["x",5,6,0,0])", std::nullopt},
        {"", std::nullopt},
        {R"({"app":"x","at":5,"ms":6,"v":0}{})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_stretch_line(c.line), c.want) << c.line;
}

TEST(UsageLines, RecordLineFormatAndForms) {
    Record with_app{"c87d2c2ba5cd0660", kUsageNow, "notes", 60, 1};
    Record without_app{"c87d2c2ba5cd0660", kUsageNow, std::nullopt, 60, 1};
    EXPECT_EQ(usage_record_line(with_app),
              R"({"id":"c87d2c2ba5cd0660","at":1700000000000,"app":"notes","seconds":60,"visits":1})" "\n");
    EXPECT_EQ(usage_record_line(without_app), R"({"id":"c87d2c2ba5cd0660","at":1700000000000,"seconds":60,"visits":1})" "\n");
    EXPECT_EQ(parse_usage_record_line(usage_record_line(with_app)), with_app);
    EXPECT_EQ(parse_usage_record_line(usage_record_line(without_app)), without_app);

    struct Case { std::string line; bool ok; };
    const Case cases[] = {
        {R"(["i",5,"notes",6,7])", true},
        {R"(["i",5,null,6,7])", true},
        {R"({"id":"i","at":5,"seconds":6,"visits":7,"app":null})", true},
        {R"({"id":"i","at":5,"seconds":6})", false},
        {R"({"at":5,"seconds":6,"visits":7})", false},
        {R"({"id":"i","at":-5,"seconds":6,"visits":7})", false},
        {R"({"id":"i","at":5,"seconds":-6,"visits":7})", false},
        {R"({"id":"i","at":5,"seconds":6,"visits":-7})", false},
        {R"({"id":"i","at":5,"seconds":6,"visits":4294967296})", false},
        {R"({"id":"i","at":5,"seconds":6,"visits":7,"app":3})", false},
        {R"({"id":"i","id":"j","at":5,"seconds":6,"visits":7})", false},
        {R"(["i",5,"notes",6])", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_usage_record_line(c.line).has_value(), c.ok) << c.line;
}

// The id depends on app, time and duration and is written to files. rotate_and_take below compares
// ids to leave out records already taken, so a change here would make stored records look new.
TEST(UsageRecords, IdOfAKnownRecord) { EXPECT_EQ(usage_record_id("notes", 1700000000000, 60000), "c87d2c2ba5cd0660"); }

// ---- aggregation ----

TEST(UsageRecords, OneRecordPerAppAndUtcDay) {
    const std::int64_t noon = (kUsageNow / kUsageDay) * kUsageDay + kUsageDay / 2;
    const std::string text = stretch("notes", noon, 30000000, 1) + stretch("notes", noon + 40000, 60000, 0);
    auto records = records_from_stretches(text, noon + 60000);
    ASSERT_EQ(records.size(), 1u);
    // 30000000 ms is 30000 s, but that stretch counts for only 21600 s, and the second line adds
    // 60, giving 21660. The id still uses the first line's uncapped 30000000, while the time comes
    // from the later line.
    EXPECT_EQ(records[0], (Record{usage_record_id("notes", noon, 30000000), noon + 40000, "notes", 21660, 1}));

    const std::int64_t midnight = (kUsageNow / kUsageDay + 1) * kUsageDay;
    records = records_from_stretches(stretch("notes", midnight - 1, 5000, 1) + stretch("notes", midnight, 5000, 0),
                                     midnight);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].id, records[1].id);
    EXPECT_EQ(records[0].seconds, 5);

    // Buckets in the order they opened; the latest "at" is kept even when lines come out of order.
    records = records_from_stretches(stretch("b", noon + 5, 2000, 1) + stretch("a", noon, 1000, 1) +
                                         stretch("b", noon + 1, 2000, 1) + stretch("u-x", noon, 3000, 0) +
                                         stretch("built", noon, 500, 1),
                                     noon);
    ASSERT_EQ(records.size(), 3u);
    // 2000 + 2000 ms make 4 s. The id belongs to the line that opened the bucket, here the one at
    // noon + 5.
    EXPECT_EQ(records[0], (Record{usage_record_id("b", noon + 5, 2000), noon + 5, "b", 4, 2}));
    EXPECT_EQ(records[1].app, "a");
    // u-x and built share one bucket: 3000 + 500 ms is 3500, cut down to 3 s, and the one visit
    // comes from the second line. The id uses the recorded name and the first line's 3000.
    EXPECT_EQ(records[2], (Record{usage_record_id("built", noon, 3000), noon, "built", 3, 1}));
}

TEST(UsageRecords, DropsShortBucketsAndSkipsLinesThatBreakTheRules) {
    // The minimum of one second applies to the sum: 400 + 400 ms is 800, still too short.
    EXPECT_TRUE(records_from_stretches(stretch("notes", kUsageNow, 400, 1) + stretch("notes", kUsageNow, 400, 0), kUsageNow).empty());
    EXPECT_TRUE(records_from_stretches(stretch("notes", kUsageNow, 999, 1), kUsageNow).empty());
    EXPECT_EQ(records_from_stretches(stretch("notes", kUsageNow, 1000, 1), kUsageNow).at(0).seconds, 1);

    struct Case { std::string line; bool counted; };
    // The accepted window runs from 2592000000 ms, which is 30 days, behind now to 60000 ms ahead
    // of it, both ends included. A v above 1 is refused. The largest possible ms is accepted, as a
    // long stretch is capped rather than refused.
    const Case cases[] = {
        {stretch("notes", kUsageNow, 5000, 2), false},
        {stretch("notes", kUsageNow + 60000, 5000, 1), true},
        {stretch("notes", kUsageNow + 60001, 5000, 1), false},
        {stretch("notes", kUsageNow - 2592000000, 5000, 1), true},
        {stretch("notes", kUsageNow - 2592000001, 5000, 1), false},
        {stretch("Notes", kUsageNow, 5000, 1), false},
        {stretch("my app", kUsageNow, 5000, 1), false},
        {stretch("notes", std::numeric_limits<std::int64_t>::max(), 5000, 1), false},
        {stretch("notes", kUsageNow, std::numeric_limits<std::uint64_t>::max(), 1), true},
        {"not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(records_from_stretches(c.line, kUsageNow).size(), c.counted ? 1u : 0u) << c.line;

    // Window arithmetic saturates at the ends of the clock.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // max + 60000 does not fit in a signed 64-bit number, so the upper edge has to stop at max for
    // this stretch to count.
    EXPECT_EQ(records_from_stretches(stretch("notes", max, 5000, 1), max).size(), 1u);
}

TEST(UsageRecords, ReadTakenRecordsKeepsOrderAndDropsOldOnes) {
    // The broken line, the empty one, the lone carriage return and the missing final newline must
    // not cost a neighbouring record. Record a is 31 days old and goes; c, at exactly 30, stays.
    const std::string text = usage_record_line(Record{"b", kUsageNow, "notes", 5, 1}) + "garbage\n\n" +
                             usage_record_line(Record{"a", kUsageNow - 31 * kUsageDay, "notes", 5, 1}) +
                             usage_record_line(Record{"c", kUsageNow - 30 * kUsageDay, std::nullopt, 5, 1}) + "\r\n" +
                             R"(["d",1700000000000,"x",1,1])";
    auto records = read_usage_records(text, kUsageNow);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, "b");
    EXPECT_EQ(records[1].id, "c");
    EXPECT_EQ(records[2].id, "d");
    // A time in the far future is kept here, whereas a stretch line with the same time is refused.
    EXPECT_EQ(read_usage_records(usage_record_line(Record{"e", std::numeric_limits<std::int64_t>::max(), {}, 1, 1}),
                                 kUsageNow)
                  .size(),
              1u);
}

// ---- files ----

class UsageFiles : public ::testing::Test {
protected:
    test::TempDir dir{"usage-test"};
    fs::path log = dir.path() / "usage.jsonl";
    fs::path taken = dir.path() / "usage.taken.jsonl";
};

TEST_F(UsageFiles, AppendWritesOneLineByTheUsageName) {
    append_usage_stretch(dir.path(), "u-mine", kUsageNow, 60000, true);
    append_usage_stretch(dir.path(), "Bad Name", kUsageNow, 60000, true);
    append_usage_stretch(dir.path(), "notes", kUsageNow + 1, 5, false);
    EXPECT_EQ(read_file(log), stretch("built", kUsageNow, 60000, 1) + stretch("notes", kUsageNow + 1, 5, 0));

    append_usage_stretch(dir.path() / "missing", "notes", kUsageNow, 1, false);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(UsageFiles, AppendStopsOnlyWhenTheLogIsOverItsLimit) {
    // 262143 bytes and a newline are exactly 262144, the limit, so one more line is still added
    // and takes the log past it. With one byte more, as below, nothing is written.
    write_file(log, std::string(262143, 'x') + "\n");
    append_usage_stretch(dir.path(), "notes", kUsageNow, 1, false);
    EXPECT_GT(fs::file_size(log), 262144u);

    write_file(log, std::string(262144, 'x') + "\n");
    append_usage_stretch(dir.path(), "notes", kUsageNow, 1, false);
    EXPECT_EQ(fs::file_size(log), 262145u);
}

TEST_F(UsageFiles, AppendAfterACutLineStartsANewLine) {
    write_file(log, R"({"app":"notes","at":17)");
    append_usage_stretch(dir.path(), "notes", kUsageNow, 5000, true);
    // The cut line has no newline. Appending straight after it would join the two into one line
    // that does not parse, and the new stretch would be lost with the old.
    auto records = records_from_stretches(read_file(log), kUsageNow);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].seconds, 5);
}

TEST_F(UsageFiles, WriteTakenReplacesOrRemovesTheFile) {
    std::vector<Record> records = {{"a", kUsageNow, "notes", 1, 1}, {"b", kUsageNow, std::nullopt, 2, 0}};
    ASSERT_TRUE(write_usage_taken(dir.path(), records).ok());
    EXPECT_EQ(read_file(taken), usage_record_line(records[0]) + usage_record_line(records[1]));
    EXPECT_FALSE(fs::exists(dir.path() / "usage.taken.jsonl.tmp"));
    EXPECT_EQ(read_usage_records(read_file(taken), kUsageNow), records);

    // An empty list removes the file instead of leaving an empty one, and doing it again with no
    // file there is still a success.
    ASSERT_TRUE(write_usage_taken(dir.path(), {}).ok());
    EXPECT_FALSE(fs::exists(taken));
    EXPECT_TRUE(write_usage_taken(dir.path(), {}).ok());

    auto failed = write_usage_taken(dir.path() / "missing", records);
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(failed.error().empty());
}

TEST_F(UsageFiles, ReadersOfWholeFiles) {
    EXPECT_EQ(read_text_or_empty(dir.path() / "none"), "");
    EXPECT_EQ(read_log_or_empty(dir.path() / "none"), "");
    EXPECT_EQ(read_text_or_empty(dir.path()), "");

    write_file(log, "ok\n\xff\n");
    // One invalid UTF-8 byte makes read_text_or_empty give nothing, while read_log_or_empty
    // returns the bytes as they are, so that the line parser can drop the bad line alone.
    EXPECT_EQ(read_text_or_empty(log), "");
    EXPECT_EQ(read_log_or_empty(log), "ok\n\xff\n");
    write_file(log, "caf\xc3\xa9\n");
    EXPECT_EQ(read_text_or_empty(log), "caf\xc3\xa9\n");

    // A bad byte in one line costs that line only.
    write_file(log, stretch("notes", kUsageNow, 5000, 1) + "{\"app\":\"\xff\"}\n" + stretch("notes", kUsageNow, 5000, 0));
    EXPECT_EQ(records_from_stretches(read_log_or_empty(log), kUsageNow).at(0).seconds, 10);
}

// The usage command's rotation as its writers do it: under the usage lock,
// "usage.jsonl" becomes "usage.part.jsonl", its records join the taken list.
void rotate_and_take(const fs::path& dir) {
    // Held until the function returns, so the rename, the taken list and the removal form one step
    // for others that take this lock.
    UsageLogLock hold;
    std::error_code ec;
    // The error is ignored: without a log there is nothing to rename, and a part file that is
    // already there is still read below.
    fs::rename(dir / "usage.jsonl", dir / "usage.part.jsonl", ec);
    auto taken = read_usage_records(read_log_or_empty(dir / "usage.taken.jsonl"), kUsageNow);
    for (auto& record : records_from_stretches(read_log_or_empty(dir / "usage.part.jsonl"), kUsageNow)) {
        // A part file that is read a second time gives the same ids, and those records are skipped
        // here instead of being counted twice.
        if (std::none_of(taken.begin(), taken.end(), [&](const Record& r) { return r.id == record.id; })) {
            taken.push_back(std::move(record));
        }
    }
    // New records join at the back, so trimming the front drops the ones that were taken first.
    if (taken.size() > kMaxTakenUsageRecords) taken.erase(taken.begin(), taken.end() - kMaxTakenUsageRecords);
    // The part file goes only after the taken list is written; the other way round, a stop in
    // between would lose its records.
    if (write_usage_taken(dir, taken).ok()) fs::remove(dir / "usage.part.jsonl", ec);
}

TEST_F(UsageFiles, KilledWriterLeavesOnlyWholeLines) {
    for (int round = 0; round < 6; ++round) {
        // kill_writer is given the existence of the taken file as a condition, so a file left from
        // the last round would satisfy it too early.
        for (const char* name : {"usage.jsonl", "usage.part.jsonl", "usage.taken.jsonl"}) {
            std::error_code ec;
            fs::remove(dir.path() / name, ec);
        }
        ASSERT_NO_FATAL_FAILURE(kill_writer(
            [this] {
                // Runs without end. Each step goes back 86400 ms, so a thousand steps make a day,
                // and 1500 ms passes the one-second minimum. At i = 0 a rotation follows the first
                // line, so the taken file appears early.
                for (std::int64_t i = 0;; ++i) {
                    append_usage_stretch(dir.path(), "app" + std::to_string(i % 300), kUsageNow - i * kUsageDay / 1000, 1500,
                                         i % 2);
                    if (i % 50 == 0) rotate_and_take(dir.path());
                }
            },
            [this] { return fs::exists(taken); }, std::chrono::milliseconds(5 + 7 * round)));

        EXPECT_TRUE(fs::exists(taken));
        expect_whole_lines_read(log, [](std::string_view l) { return parse_stretch_line(l).has_value(); });
        expect_whole_lines_read(dir.path() / "usage.part.jsonl",
                                [](std::string_view l) { return parse_stretch_line(l).has_value(); });
        expect_whole_lines_read(taken, [](std::string_view l) { return parse_usage_record_line(l).has_value(); });
        const std::string taken_text = read_file(taken);
        // Checked apart, because a last record without its newline would still parse.
        EXPECT_TRUE(taken_text.empty() || taken_text.back() == '\n');
    }
}

TEST_F(UsageFiles, FreshInstallNeedsNeitherFile) {
    const fs::path cache = dir.path() / "catalog-cache.json";
    // A directory that does not exist yet counts as fresh, but a directory or cache path given as
    // nothing does not.
    EXPECT_TRUE(is_fresh_install(dir.path(), cache));
    EXPECT_FALSE(is_fresh_install(std::nullopt, cache));
    EXPECT_FALSE(is_fresh_install(dir.path(), std::nullopt));
    EXPECT_TRUE(is_fresh_install(dir.path() / "missing", cache));

    write_file(cache, "{}");
    EXPECT_FALSE(is_fresh_install(dir.path(), cache));
    fs::remove(cache);
    // An empty file is enough, as its presence is what counts. The cache was removed first so that
    // this file alone decides.
    write_file(dir.path() / "usage.known", "");
    EXPECT_FALSE(is_fresh_install(dir.path(), cache));
}

}  // namespace
}  // namespace halvorin
