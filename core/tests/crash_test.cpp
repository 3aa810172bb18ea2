/*
 * Checks crash records on their way from creation to the log file and back: how a record gets its
 * signature, id and JSON line, what the reader refuses or cleans, and how loading drops, merges,
 * sorts and limits records. Appends add one line to the log, while updates load it, apply a change
 * and write it back, so the tests also kill a writer midway and record panics while the log's lock
 * is held. A reporter slot, which can be set once, names the log and supplies the version and
 * system for new records.
 */
#include "halvorin/core/crash.hpp"

#include <chrono>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace halvorin {
namespace {

namespace fs = std::filesystem;

// Serves as both the time of a crash and the reader's "now", so the age checks do not depend on
// the clock. Tests that go through record_panic use now_ms() instead, as it stamps the real time.
constexpr std::uint64_t kT = 1700000000000;
constexpr std::uint64_t kDay = 86400000;

using test::expect_whole_lines_read;
using test::kill_writer;
using test::read_file;
using test::write_file;

// Has no frames, so two of these with the same text count as repeats and merge on loading; tests
// that need separate records give each its own text.
CrashRecord panic_at_time(std::uint64_t at, std::string what = "Panic") {
    CrashRecord r = new_crash_record(CrashKind::Panic, at);
    r.what = std::move(what);
    return r;
}

std::string line_of(const CrashRecord& r) { return crash_record_line(r).value(); }

// ---- records, signatures and ids ----

TEST(CrashRecord, SignatureAndIdOfKnownRecords) {
    CrashRecord panic = panic_at_time(kT);
    panic.frames.push_back(Frame{"crash.rs:89", std::nullopt, std::nullopt, std::nullopt});
    // The parts are kind, process, what, app and frames. An absent part keeps its bar, which is
    // why two bars stand together where the app would be.
    EXPECT_EQ(crash_signature(panic), "panic|main|Panic||crash.rs:89");
    EXPECT_EQ(crash_record_id(panic), "6ef1babe5ac077ab");

    CrashRecord hang = new_crash_record(CrashKind::Hang, kT);
    hang.what = "Hang";
    EXPECT_EQ(crash_signature(hang), "hang|main|Hang||");
    EXPECT_EQ(crash_record_id(hang), "2d1e0c956b82fb8e");
}

TEST(CrashRecord, SignatureUsesAppOnlyWithoutFramesAndAtMostFourFrames) {
    CrashRecord r = new_crash_record(CrashKind::WebProcess, kT);
    r.process = CrashProcess::Web;
    r.app = "notes";
    EXPECT_EQ(crash_signature(r), "web_process|web||notes|");

    // With frames present the app's place stays empty. A frame is named by its function if it has
    // one, else by module, plus sign and offset in hex: 0x1f2a gives "Halvorin+1f2a", and a frame
    // with just a line gives "+0". The fifth frame, f5, is left out.
    r.frames = {Frame{std::nullopt, "Halvorin", std::nullopt, 0x1f2a}, Frame{std::nullopt, std::nullopt, 7, std::nullopt},
                Frame{"main", "x", std::nullopt, 5}, Frame{"f4", {}, {}, {}}, Frame{"f5", {}, {}, {}}};
    EXPECT_EQ(crash_signature(r), "web_process|web|||Halvorin+1f2a|+0|main|f4");
}

TEST(CrashRecord, NewRecordDefaults) {
    CrashRecord r = new_crash_record(CrashKind::WebProcess, 42);
    EXPECT_EQ(r.id, "");
    EXPECT_EQ(r.at, 42u);
    EXPECT_EQ(r.kind, CrashKind::WebProcess);
    EXPECT_EQ(r.process, CrashProcess::Main);
    EXPECT_FALSE(r.what || r.version || r.os || r.app || r.foreground);
    EXPECT_TRUE(r.frames.empty());
    EXPECT_EQ(r.count, 1u);
}

// These names are what log lines hold, and the reader refuses a kind it does not know, so renaming
// one would lose the records already written with it.
TEST(CrashRecord, KindNamesRoundTrip) {
    const char* names[] = {"panic", "crash", "native_crash", "anr", "low_memory", "init_failure", "web_process", "hang"};
    for (const char* name : names) {
        auto kind = parse_crash_kind(name);
        ASSERT_TRUE(kind) << name;
        EXPECT_EQ(crash_kind_name(*kind), name);
    }
    EXPECT_FALSE(parse_crash_kind("Panic"));
    EXPECT_FALSE(parse_crash_kind(""));
}

TEST(CrashLine, WritesDeclaredOrderAndOnlyPresentMembers) {
    CrashRecord bare = new_crash_record(CrashKind::Hang, kT);
    // The id is written even when empty, while no frames and a count of 1 are left out. The line
    // feed stands outside the raw string because inside it would be a backslash and an n.
    EXPECT_EQ(line_of(bare), R"({"id":"","at":1700000000000,"kind":"hang","process":"main"})" "\n");

    CrashRecord full = new_crash_record(CrashKind::NativeCrash, kT);
    full.id = "00000000000000ab";
    full.what = "SIGSEGV";
    full.version = "0.3.4";
    full.os = "14.5";
    full.process = CrashProcess::Other;
    full.app = "notes";
    // False is a value and is written; only an unset foreground is left out.
    full.foreground = false;
    full.frames = {Frame{"f", "m", 3, 16}, Frame{std::nullopt, "Halvorin", std::nullopt, 255}};
    full.count = 2;
    EXPECT_EQ(line_of(full),
              R"({"id":"00000000000000ab","at":1700000000000,"kind":"native_crash","what":"SIGSEGV",)"
              R"("version":"0.3.4","os":"14.5","process":"other","app":"notes","foreground":false,)"
              R"("frames":[{"function":"f","module":"m","line":3,"offset":16},{"module":"Halvorin","offset":255}],)"
              R"("count":2})" "\n");
}

TEST(CrashLine, RoundTripsAndRecomputesTheId) {
    CrashRecord r = new_crash_record(CrashKind::Crash, kT);
    r.id = "ffffffffffffffff";  // never trusted
    r.what = "Abort";
    r.version = "0.3.4";
    r.app = "launcher";
    r.foreground = true;
    r.frames = {Frame{"a::b()", "lib.so", 1, 2}};
    r.count = 3;
    auto back = parse_crash_line(line_of(r), kT);
    ASSERT_TRUE(back);
    CrashRecord want = r;
    // The reader works the id out anew from the content, so the id is the one member expected to
    // differ from what was written.
    want.id = crash_record_id(r);
    EXPECT_EQ(*back, want);
    EXPECT_NE(back->id, "ffffffffffffffff");
}

// ---- the reader's checks ----

TEST(CrashLine, RefusesLinesOutsideTheTimeWindowOrShape) {
    // 2592000000 is 30 * 86400000, and a record exactly 30 days old is still taken. One dated a
    // day ahead is taken too, so a clock that was somewhat fast does not cost the record.
    const std::string old30 = std::to_string(kT - 2592000000);
    const std::string old31 = std::to_string(kT - 31 * kDay);
    const std::string ahead1 = std::to_string(kT + kDay);
    const std::string ahead2 = std::to_string(kT + 2 * kDay);
    struct Case { std::string line; bool ok; };
    // Null counts as absent for what, app, os and foreground, but refuses the line for id and
    // frames. A missing "at" reads as 0, which falls outside the time window. Numbers must be
    // written as whole ones, so 1.7e12 is refused although its value is whole, and 4294967296 is
    // one more than 32 bits hold. The array form lists the 11 members in declared order; those
    // after the kind may be missing, but a twelfth refuses the line.
    const Case cases[] = {
        {R"({"at":1700000000000,"kind":"panic","process":"main"})", true},
        {R"({"at":0,"kind":"panic","process":"main"})", false},
        {R"({"kind":"panic","process":"main"})", false},  // at missing reads as 0
        {R"({"at":)" + old31 + R"(,"kind":"panic"})", false},
        {R"({"at":)" + old30 + R"(,"kind":"panic"})", true},
        {R"({"at":)" + ahead1 + R"(,"kind":"panic"})", true},
        {R"({"at":)" + ahead2 + R"(,"kind":"panic"})", false},
        {R"({"at":1700000000000,"kind":"explosion"})", false},
        {R"({"at":1700000000000})", false},  // kind missing reads as ""
        {R"({"at":1700000000000,"kind":"panic","kind":"hang"})", false},
        {R"({"at":-5,"kind":"panic"})", false},
        {R"({"at":1.7e12,"kind":"panic"})", false},
        {R"({"at":"1700000000000","kind":"panic"})", false},
        {R"({"at":1700000000000,"kind":"panic","count":4294967296})", false},
        {R"({"at":1700000000000,"kind":"panic","count":-1})", false},
        {R"({"at":1700000000000,"kind":"panic","what":7})", false},
        {R"({"at":1700000000000,"kind":"panic","foreground":"yes"})", false},
        {R"({"at":1700000000000,"kind":"panic","frames":{}})", false},
        {R"({"at":1700000000000,"kind":"panic","frames":null})", false},
        {R"({"at":1700000000000,"kind":"panic","frames":[7]})", false},
        {R"({"at":1700000000000,"kind":"panic","frames":[{"line":-1}]})", false},
        {R"({"at":1700000000000,"kind":"panic","id":null})", false},
        {R"({"at":1700000000000,"kind":"panic","id":12})", false},
        {R"({"at":1700000000000,"kind":"panic","what":null,"app":null,"os":null,"foreground":null})", true},
        {R"({"at":1700000000000,"kind":"panic","extra":[1,2,{"x":1}]})", true},
        {" \t{\"at\":1700000000000,\"kind\":\"panic\"}\r", true},
        {R"({"at":1700000000000,"kind":"panic"} x)", false},
        {R"(["",1700000000000,"hang",null,null,null,"main",null,null,[],1])", true},
        {R"(["",1700000000000,"hang"])", true},
        {R"(["",1700000000000,"hang",null,null,null,"main",null,null,[],1,0])", false},
        {"", false},
        {"null", false},
        {"{\"at\":1700000000000,\"kind\":\"panic\",\"what\":\"\xff\"}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_crash_line(c.line, kT).has_value(), c.ok) << c.line;
}

TEST(CrashLine, CleansMembers) {
    // Puts the members into a line that is otherwise valid. Content that does not fit its rule
    // costs just that member, so the line must still read.
    auto read = [](const std::string& members) {
        auto r = parse_crash_line(R"({"at":1700000000000,"kind":"panic")" + members + "}", kT);
        EXPECT_TRUE(r) << members;
        return r.value_or(CrashRecord{});
    };
    EXPECT_EQ(read(R"(,"what":"Panic")").what, "Panic");
    EXPECT_EQ(read(R"(,"what":"a.b_c$d-9")").what, "a.b_c$d-9");
    EXPECT_EQ(read(R"(,"what":")" + std::string(96, 'a') + "\"").what, std::string(96, 'a'));
    // An overlong text is dropped, not cut: a shortened name could pass for another one.
    EXPECT_FALSE(read(R"(,"what":")" + std::string(97, 'a') + "\"").what);
    EXPECT_FALSE(read(R"(,"what":"9lives")").what);
    EXPECT_FALSE(read(R"(,"what":"a/b")").what);
    EXPECT_FALSE(read(R"(,"what":"caf\u00e9")").what);
    EXPECT_FALSE(read(R"(,"what":"")").what);

    EXPECT_EQ(read(R"(,"version":"0.3.4-beta")").version, "0.3.4");
    EXPECT_FALSE(read(R"(,"os":"unknown")").os);
    // The raw string needs the x delimiter because the text itself holds a closing bracket
    // followed by a quote, which would end it early.
    EXPECT_EQ(read(R"x(,"os":"Version 15.2 (Build 24C101)")x").os, "15.2");
    // Versions are cut, unlike "what": of these 25 digits the first 20 stay.
    EXPECT_EQ(read(R"(,"version":"1234567890123456789012345")").version, "12345678901234567890");

    EXPECT_EQ(read(R"(,"process":"main")").process, CrashProcess::Main);
    EXPECT_EQ(read(R"(,"process":"web")").process, CrashProcess::Web);
    EXPECT_EQ(read(R"(,"process":"gpu")").process, CrashProcess::Other);
    EXPECT_EQ(read("").process, CrashProcess::Other);  // missing reads as ""

    // A slug such as u-1234 is replaced by the word "built", so its number is not kept.
    EXPECT_EQ(read(R"(,"app":"u-1234")").app, "built");
    EXPECT_EQ(read(R"(,"app":"built")").app, "built");
    EXPECT_EQ(read(R"(,"app":"launcher")").app, "launcher");
    EXPECT_EQ(read(R"(,"app":"notes")").app, "notes");
    EXPECT_FALSE(read(R"(,"app":"Notes")").app);
    EXPECT_FALSE(read(R"(,"app":"")").app);

    EXPECT_EQ(read(R"(,"count":0)").count, 1u);
    EXPECT_EQ(read("").count, 1u);
    EXPECT_EQ(read(R"(,"count":12000)").count, 9999u);
    EXPECT_EQ(read(R"(,"count":9999)").count, 9999u);
    EXPECT_EQ(read(R"(,"foreground":true)").foreground, true);
}

TEST(CrashLine, CleansFrames) {
    auto frames_of = [](const std::string& frames) {
        auto r = parse_crash_line(R"({"at":1700000000000,"kind":"panic","frames":)" + frames + "}", kT);
        EXPECT_TRUE(r) << frames;
        return r ? r->frames : std::vector<Frame>{};
    };
    // A line number without a function or module names no place, so the frame goes. In the next
    // case the slash makes the function unusable, which leaves just the line again.
    EXPECT_TRUE(frames_of(R"([{"line":5}])").empty());
    EXPECT_TRUE(frames_of(R"([{"function":"a/b","line":5}])").empty());
    // Only the last part of a module path stays; slash, backslash and exclamation mark each end a
    // folder or archive name.
    EXPECT_EQ(frames_of(R"([{"module":"/Applications/Halvorin.app/Contents/MacOS/Halvorin","offset":12}])"),
              (std::vector<Frame>{Frame{std::nullopt, "Halvorin", std::nullopt, 12}}));
    EXPECT_EQ(frames_of(R"([{"module":"C:\\src\\main.rs","line":1}])"),
              (std::vector<Frame>{Frame{std::nullopt, "main.rs", 1, std::nullopt}}));
    EXPECT_EQ(frames_of(R"([{"module":"jar!inner.class"}])")[0].module, "inner.class");

    const std::string long_function(200, 'f');
    auto cut = frames_of(R"([{"function":")" + long_function + R"("}])");
    ASSERT_EQ(cut.size(), 1u);
    // The name is cut to 160 characters first and checked afterwards, an order the next two cases
    // depend on.
    EXPECT_EQ(cut[0].function, std::string(160, 'f'));
    // 159 allowed characters and then a refused one: the cut keeps the refused one.
    EXPECT_TRUE(frames_of(R"([{"function":")" + std::string(159, 'f') + "/" + R"("}])").empty());
    // A refused character after the first 160 is cut away.
    EXPECT_EQ(frames_of(R"([{"function":")" + std::string(160, 'f') + "/" + R"("}])").size(), 1u);
    EXPECT_EQ(frames_of(R"([{"function":"std::vec<T, A>::push(&mut [u8]) -> Vec<u8> {#1} ~x = *y + z-$"}])").size(), 1u);

    std::string many = "[";
    for (int i = 0; i < 40; ++i) many += std::string(i ? "," : "") + R"({"function":"f)" + std::to_string(i) + "\"}";
    auto kept = frames_of(many + "]");
    ASSERT_EQ(kept.size(), 32u);
    EXPECT_EQ(kept.back().function, "f31");

    // Array form of a frame, as a record may be.
    EXPECT_EQ(frames_of(R"([["f","m",1,2]])"), (std::vector<Frame>{Frame{"f", "m", 1, 2}}));
}

TEST(CrashText, ShortFileNamesAndVersionForms) {
    struct NameCase { std::optional<std::string> path; std::optional<std::string> want; };
    // A name over 80 characters gives nothing at all, where a long function name would be cut. The
    // space is what refuses "lib c++.so", since plus signs pass in "libc++_abi-1.so".
    const NameCase names[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"crash.rs", "crash.rs"},
        {"src/a/b.cpp", "b.cpp"}, {"C:\\x\\y.dll", "y.dll"}, {"a.jar!b", "b"}, {"dir/", std::nullopt},
        {"x/" + std::string(80, 'a'), std::string(80, 'a')}, {"x/" + std::string(81, 'a'), std::nullopt},
        {"lib c++.so", std::nullopt}, {"libc++_abi-1.so", "libc++_abi-1.so"}, {"caf\xc3\xa9", std::nullopt},
    };
    for (const auto& c : names) EXPECT_EQ(short_file_name(c.path), c.want) << c.path.value_or("(none)");

    struct VersionCase { std::optional<std::string_view> text; std::optional<std::string> want; };
    // The version is the first run of digits and dots. It is cut to 20 characters before closing
    // dots are removed: "1234567890123456789.1" is cut right after its dot, which then goes too,
    // leaving 19 digits. Dots in the middle stay, as in "1..2".
    const VersionCase versions[] = {
        {std::nullopt, std::nullopt}, {"14.5.1", "14.5.1"}, {"Version 15.2 (Build 24C101)", "15.2"},
        {"none", std::nullopt}, {"", std::nullopt}, {"v1.", "1"}, {"1...", "1"}, {"0.3.4-beta", "0.3.4"},
        {"1234567890123456789.1", "1234567890123456789"}, {"1..2", "1..2"},
    };
    for (const auto& c : versions) EXPECT_EQ(normalise_version_text(c.text), c.want) << c.text.value_or("(none)");
}

// ---- loading the log ----

std::string log_of(const std::vector<CrashRecord>& records) {
    std::string text;
    for (const auto& r : records) text += line_of(r);
    return text;
}

TEST(CrashLoad, DropsNativeCrashesNearAPanicOrACrashWithFrames) {
    // A native crash less than 15 seconds before or after a panic is taken as the same event.
    // Those at +10000 and -14999 ms go, while the one at exactly +15000 stays, so two records are
    // left. They are written out of order because the comparison must not depend on their place in
    // the file.
    CrashRecord panic = panic_at_time(kT);
    CrashRecord native10 = new_crash_record(CrashKind::NativeCrash, kT + 10000);
    CrashRecord native15 = new_crash_record(CrashKind::NativeCrash, kT + 15000);
    native15.what = "SIGSEGV";
    CrashRecord native_before = new_crash_record(CrashKind::NativeCrash, kT - 14999);
    native_before.what = "SIGBUS";
    auto loaded = load_crash_records(log_of({native10, native15, panic, native_before}), kT + 60000);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].kind, CrashKind::Panic);
    EXPECT_EQ(loaded[1].at, kT + 15000);

    // A crash with frames absorbs both the native crash and the frameless crash 5 seconds after
    // it. The hang is nearer still but of another kind, so it stays.
    CrashRecord crash_framed = new_crash_record(CrashKind::Crash, kT);
    crash_framed.frames = {Frame{"main", {}, {}, {}}};
    CrashRecord crash_bare = new_crash_record(CrashKind::Crash, kT + 5000);
    CrashRecord native = new_crash_record(CrashKind::NativeCrash, kT + 5000);
    CrashRecord hang = new_crash_record(CrashKind::Hang, kT + 1000);
    loaded = load_crash_records(log_of({crash_framed, crash_bare, native, hang}), kT + 60000);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].kind, CrashKind::Crash);
    EXPECT_EQ(loaded[1].kind, CrashKind::Hang);

    // A crash without frames is no anchor, and a panic does not absorb one.
    loaded = load_crash_records(log_of({panic, crash_bare}), kT + 60000);
    EXPECT_EQ(loaded.size(), 2u);
    loaded = load_crash_records(log_of({crash_bare, native}), kT + 60000);
    EXPECT_EQ(loaded.size(), 2u);
}

TEST(CrashLoad, MergesRepeatsWithinADay) {
    const std::uint64_t hour = 3600000;
    // The first two are an hour apart and merge, keeping the time and id of the earlier one. The
    // third is 25 hours after the first and exactly a day after the second, so it stands alone by
    // either measure.
    auto loaded = load_crash_records(
        log_of({panic_at_time(kT), panic_at_time(kT + hour), panic_at_time(kT + 25 * hour)}), kT + 26 * hour);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].at, kT);
    EXPECT_EQ(loaded[0].count, 2u);
    EXPECT_EQ(loaded[0].id, crash_record_id(panic_at_time(kT)));
    EXPECT_EQ(loaded[1].at, kT + 25 * hour);
    EXPECT_EQ(loaded[1].count, 1u);

    // Exactly a day apart is not within the day.
    loaded = load_crash_records(log_of({panic_at_time(kT), panic_at_time(kT + kDay)}), kT + kDay);
    EXPECT_EQ(loaded.size(), 2u);

    // The same line twice is one occurrence.
    const std::string line = line_of(panic_at_time(kT));
    loaded = load_crash_records(line + line, kT);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].count, 1u);
    // With the count back at 1, the member is not written.
    EXPECT_EQ(line_of(loaded[0]).find("count"), std::string::npos);

    // Different versions stay apart; counts add up and stop at 9999.
    CrashRecord v1 = panic_at_time(kT);
    v1.version = "0.3.4";
    CrashRecord big = panic_at_time(kT + 1);
    big.count = 9000;
    CrashRecord big2 = panic_at_time(kT + 2);
    big2.count = 5000;
    // 1 + 9000 + 5000 is 14001, which is held at 9999. The record with a version ties with the
    // plain one at kT and comes first because it does in the file.
    loaded = load_crash_records(log_of({v1, panic_at_time(kT), big, big2}), kT);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].version, "0.3.4");
    EXPECT_EQ(loaded[0].count, 1u);
    EXPECT_EQ(loaded[1].count, 9999u);
}

TEST(CrashLoad, SortsKeepsFileOrderForTiesAndKeepsTheNewestTwenty) {
    std::vector<CrashRecord> records;
    // Written newest first, with a text of its own for each so that none merge. Of the 30 the
    // newest 20 stay, sorted from oldest to newest, so the list runs from P10 to P29.
    for (int i = 29; i >= 0; --i) records.push_back(panic_at_time(kT + static_cast<std::uint64_t>(i), "P" + std::to_string(i)));
    auto loaded = load_crash_records(log_of(records), kT);
    ASSERT_EQ(loaded.size(), 20u);
    EXPECT_EQ(loaded.front().what, "P10");
    EXPECT_EQ(loaded.back().what, "P29");

    CrashRecord first = panic_at_time(kT, "First");
    CrashRecord second = panic_at_time(kT, "Second");
    loaded = load_crash_records(log_of({first, second}), kT);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].what, "First");
}

TEST(CrashLoad, SkipsBadLinesAndReadsTheRest) {
    // Between the two good records stand a line with just a carriage return, a record far too old
    // and one that is not valid UTF-8; each costs itself alone. The last record has no line feed
    // and must still be read.
    const std::string text = "garbage\n\n" + line_of(panic_at_time(kT)) + "\r\n{\"at\":1,\"kind\":\"panic\"}\n" +
                             "\xff\xfe\n" + R"({"at":1700000000001,"kind":"hang","what":"Hang"})";
    auto loaded = load_crash_records(text, kT);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1].kind, CrashKind::Hang);
}

// ---- the log file ----

class CrashLog : public ::testing::Test {
protected:
    // Has to be declared before log, whose starting value is made from it.
    test::TempDir dir{"crash-test"};
    fs::path log = dir.path() / "crashes.jsonl";
};

TEST_F(CrashLog, AppendStopsOnlyWhenTheLogIsOverItsLimit) {
    // The size is checked before writing. At exactly 65536 bytes the append still goes ahead and
    // takes the file past the limit; at 65537 nothing is added. The limit therefore stops further
    // growth and is no firm upper size.
    write_file(log, std::string(65535, 'x') + "\n");
    append_crash_record(log, panic_at_time(kT));
    const auto grown = fs::file_size(log);
    EXPECT_GT(grown, 65536u);

    write_file(log, std::string(65536, 'x') + "\n");
    append_crash_record(log, panic_at_time(kT));
    EXPECT_EQ(fs::file_size(log), 65537u);
}

TEST_F(CrashLog, AppendCreatesTheLogAndStartsAfterACutLine) {
    append_crash_record(log, panic_at_time(kT));
    EXPECT_EQ(read_file(log), line_of(panic_at_time(kT)));
    EXPECT_NE(fs::status(log).permissions() & fs::perms::owner_write, fs::perms::none);

    // Without the line feed put in front, the new record would join the cut line and both would be
    // lost on reading.
    write_file(log, R"({"id":"","at":17000)");
    append_crash_record(log, panic_at_time(kT));
    EXPECT_EQ(read_file(log), std::string(R"({"id":"","at":17000)") + "\n" + line_of(panic_at_time(kT)));
    EXPECT_EQ(load_crash_records(read_file(log), kT).size(), 1u);
}

TEST_F(CrashLog, AppendIntoAMissingFolderIsSilent) {
    append_crash_record(dir.path() / "missing" / "crashes.jsonl", panic_at_time(kT));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(CrashLog, RewriteWritesLinesOrRemovesTheLog) {
    std::vector<CrashRecord> records = {panic_at_time(kT, "A"), panic_at_time(kT + 1, "B")};
    ASSERT_TRUE(rewrite_crash_log(log, records).ok());
    EXPECT_EQ(read_file(log), log_of(records));
    EXPECT_FALSE(fs::exists(dir.path() / "crashes.tmp"));

    ASSERT_TRUE(rewrite_crash_log(log, {}).ok());
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(rewrite_crash_log(log, {}).ok());

    // A folder in the log's place cannot be removed as a file.
    fs::create_directories(log / "inner");
    // The inner folder matters, as removing an empty folder could succeed.
    EXPECT_FALSE(rewrite_crash_log(log, {}).ok());
}

TEST_F(CrashLog, UpdateCompactsAndAppliesTheChange) {
    std::string text;
    for (int i = 0; i < 25; ++i) text += line_of(panic_at_time(kT + static_cast<std::uint64_t>(i), "P" + std::to_string(i)));
    text += line_of(new_crash_record(CrashKind::NativeCrash, kT + 30));  // explained by the panics
    write_file(log, text);

    // A change that does nothing still rewrites the file: the 25 panics shrink to the newest 20
    // and the native crash is absorbed. The returned records must match what the file now holds.
    auto kept = update_crash_log(log, kT, [](std::vector<CrashRecord>&) {});
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept->size(), 20u);
    EXPECT_EQ(load_crash_records(read_file(log), kT), *kept);
    const std::string rewritten = read_file(log);
    EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), 20);

    const std::string first_id = kept->front().id;
    // The change gets the records after loading has merged and limited them, and what it leaves
    // behind is what gets written.
    auto after = update_crash_log(log, kT, [&](std::vector<CrashRecord>& records) {
        std::erase_if(records, [&](const CrashRecord& r) { return r.id == first_id; });
    });
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->size(), 19u);

    auto cleared = update_crash_log(log, kT, [](std::vector<CrashRecord>& records) { records.clear(); });
    ASSERT_TRUE(cleared.ok());
    EXPECT_FALSE(fs::exists(log));
}

// A writer killed at any moment leaves a log whose every complete line reads;
// only a last line without its line feed may be cut short.
TEST_F(CrashLog, KilledWriterLeavesOnlyWholeLines) {
    // Each round lets the writer run longer before the kill, from 5 ms up to 40 (5 + 7 * 5), to
    // catch it at different points.
    for (int round = 0; round < 6; ++round) {
        std::error_code ec;
        fs::remove(log, ec);
        ASSERT_NO_FATAL_FAILURE(kill_writer(
            [this] {
                // Has no end of its own; the kill stops it.
                for (std::uint64_t i = 0;; ++i) {
                    // The times wrap after 5000 ms to stay inside the reader's window, and 40
                    // different texts leave more records than loading keeps, so the rewrites have
                    // something to drop.
                    CrashRecord r = panic_at_time(kT + i % 5000, "W" + std::to_string(i % 40));
                    r.frames = {Frame{"writer::append_and_rewrite(std::uint64_t)", "/src/crash_test.cpp", 7, i}};
                    append_crash_record(log, r);
                    // Mixes rewrites among the appends so that a kill can land in either. The
                    // nullptr means no change, just compaction.
                    if (i % 5 == 0) (void)update_crash_log(log, kT, nullptr);
                }
            },
            [&] { return fs::exists(log) && fs::file_size(log, ec) > 0; }, std::chrono::milliseconds(5 + 7 * round)));

        ASSERT_FALSE(read_file(log).empty());
        EXPECT_GT(expect_whole_lines_read(log, [](std::string_view l) { return parse_crash_line(l, kT).has_value(); }),
                  0);

        // The next rewrite keeps only whole, readable lines.
        auto kept = update_crash_log(log, kT, nullptr);
        ASSERT_TRUE(kept.ok());
        const std::string after = read_file(log);
        EXPECT_EQ(load_crash_records(after, kT), *kept);
        // As many line feeds as records means no cut or unreadable line outlived the rewrite.
        EXPECT_EQ(static_cast<std::size_t>(std::count(after.begin(), after.end(), '\n')), kept->size());
    }
}

// ---- the reporter ----

TEST_F(CrashLog, RecordCrashNeedsAReporterAndCompletesTheRecord) {
    // A slot of its own leaves the process-wide one unset for the tests further down.
    CrashReporterSlot slot;
    record_crash(panic_at_time(kT), slot);
    EXPECT_FALSE(fs::exists(log));

    ASSERT_TRUE(slot.set(CrashReporter{log, "0.3.4", "14.5"}));
    EXPECT_FALSE(slot.set(CrashReporter{dir.path() / "other.jsonl", "9.9.9", std::nullopt}));
    EXPECT_EQ(slot.get()->version, "0.3.4");

    // What a record already has stays: this one keeps its version and takes just the system from
    // the reporter, while the bare hang takes the reporter's version.
    CrashRecord own = new_crash_record(CrashKind::WebProcess, kT);
    own.process = CrashProcess::Web;
    own.version = "0.3.3";
    record_crash(own, slot);
    record_crash(new_crash_record(CrashKind::Hang, kT + 1), slot);

    auto loaded = load_crash_records(read_file(log), kT);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].version, "0.3.3");
    EXPECT_EQ(loaded[0].os, "14.5");
    EXPECT_EQ(loaded[1].version, "0.3.4");
    EXPECT_FALSE(fs::exists(dir.path() / "other.jsonl"));

    CrashReporterSlot no_os;
    ASSERT_TRUE(no_os.set(CrashReporter{dir.path() / "b.jsonl", "0.3.4", std::nullopt}));
    record_crash(new_crash_record(CrashKind::Hang, kT), no_os);
    EXPECT_EQ(read_file(dir.path() / "b.jsonl").find("\"os\""), std::string::npos);
}

// The panic line built on the stack is byte for byte the record's own line.
TEST_F(CrashLog, PanicLineMatchesTheRecordWriter) {
    struct Case { std::string file; std::optional<std::string> os; };
    const Case cases[] = {
        {"core/src/crash.cpp", "14.5"},
        {"/home/dev/halvorin/plugins/app-host/src/lib.cpp", std::nullopt},
        {R"(C:\build\"odd" name.cpp)", "Version 14.5 (Build 23F79)"},
        {"", "14.5"},
        {std::string(3000, 'a') + "/long.cpp", "14.5"},  // too long for the stack line
        {"src/caf\xc3\xa9.cpp", "14.5"},                  // needs the full writer
        {"src/bad\xff.cpp", "14.5"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(log, ec);
        CrashReporterSlot slot;
        ASSERT_TRUE(slot.set(CrashReporter{log, "0.3.4", c.os}));
        record_panic(c.file, 89, slot);
        const std::string written = read_file(log);

        auto back = parse_crash_line(written, now_ms());
        ASSERT_TRUE(back) << written;
        // record_panic stamps the real time, so the expected record takes its time from the line
        // that was written.
        CrashRecord want = new_crash_record(CrashKind::Panic, back->at);
        want.what = "Panic";
        want.version = "0.3.4";
        // The system goes into the line as given, such as "Version 14.5 (Build 23F79)"; it is
        // shortened on reading, not on writing.
        want.os = c.os;
        Frame frame;
        if (auto name = short_file_name(c.file)) frame.function = *name + ":89";
        frame.module = c.file;
        frame.line = 89;
        want.frames.push_back(frame);
        // A lone FF byte is not valid UTF-8, so that row is not held to the exact bytes, but its
        // line must still read back as a panic.
        if (c.file.find('\xff') == std::string::npos) {
            EXPECT_EQ(written, line_of(want)) << c.file;
        }
        EXPECT_EQ(back->what, "Panic");
        EXPECT_EQ(back->version, "0.3.4");
        // Without a usable short name the frame has neither function nor module left after
        // cleaning, so the reader drops it. This holds for the empty path and for the names beyond
        // ASCII.
        EXPECT_EQ(back->frames.empty(), !short_file_name(c.file)) << c.file;
    }
}

TEST_F(CrashLog, PanicSignatureOfASourceLocation) {
    CrashReporterSlot slot;
    ASSERT_TRUE(slot.set(CrashReporter{log, "0.3.4", std::nullopt}));
    record_panic("/build/src/crash.rs", 89, slot);
    auto back = parse_crash_line(read_file(log), now_ms());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->frames.size(), 1u);
    // The line holds the whole path as module, and the reader cuts it to "crash.rs". The signature
    // uses the function, so it does not change with the folder the code was built in.
    EXPECT_EQ(back->frames[0], (Frame{"crash.rs:89", "crash.rs", 89, std::nullopt}));
    EXPECT_EQ(crash_signature(*back), "panic|main|Panic||crash.rs:89");
}

TEST_F(CrashLog, PanicNeverWaitsForTheLogLock) {
    CrashReporterSlot slot;
    ASSERT_TRUE(slot.set(CrashReporter{log, "0.3.4", std::nullopt}));
    {
        CrashLogLock held;
        // The holder itself may panic: it already owns the log.
        record_panic("a.cpp", 1, slot);
        // Another thread panicking meanwhile appends without the lock.
        auto other = std::async(std::launch::async, [&] { record_panic("b.cpp", 2, slot); });
        ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        // The holder can still append and rewrite.
        append_crash_record(log, panic_at_time(now_ms(), "Held"));
    }
    // The three differ in frame or text, so none merge and each has to show up by itself.
    EXPECT_EQ(load_crash_records(read_file(log), now_ms()).size(), 3u);
}

TEST_F(CrashLog, ProcessReporterIsSetOnce) {
    // The process-wide slot: only this test sets it.
    const bool first = crash_reporter().set(CrashReporter{log, "0.3.4", std::nullopt});
    EXPECT_FALSE(crash_reporter().set(CrashReporter{dir.path() / "x", "1.0.0", std::nullopt}));
    ASSERT_NE(crash_reporter().get(), nullptr);
    // If the slot was already filled in this process, its path belongs to whoever filled it and
    // cannot be checked.
    if (first) {
        EXPECT_EQ(crash_reporter().get()->log_path, log);
    }
}

TEST_F(CrashLog, PanicRecordsAndAborts) {
    // The block runs in a child process, so the reporter it sets and its abort do not reach this
    // one. The log file on disk is shared, which is how the record can be read afterwards.
    EXPECT_DEATH(
        {
            crash_reporter().set(CrashReporter{log, "0.3.4", std::nullopt});
            HALVORIN_PANIC("the window map lost a window");
        },
        "panic at .*crash_test.cpp:[0-9]+: the window map lost a window");
    // Only when this process had not set its own reporter before the fork.
    if (crash_reporter().get() == nullptr) {
        auto loaded = load_crash_records(read_file(log), now_ms());
        ASSERT_EQ(loaded.size(), 1u);
        // The panic's message is matched on the child's error output; the record itself says just
        // "Panic" and gives the place in its frame.
        EXPECT_EQ(loaded[0].what, "Panic");
        EXPECT_TRUE(loaded[0].frames[0].function->starts_with("crash_test.cpp:"));
    }
}

}  // namespace
}  // namespace halvorin
