/*
 * Follows diagnostics from payload JSON to crash records and on to the lines of a log file, with
 * payloads taken from fixture files or built in place. The record tests call the parser directly
 * with one fixed time. The subscriber tests go through a path slot, using a temporary directory
 * for the log or a fake source that counts subscriptions. Each of them makes its own slot, because
 * a slot can be set only once and the process-wide one would carry its path into the next test.
 */
#include "halvorin/crash/diagnostics.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "halvorin/core/json.hpp"

namespace halvorin::crash {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::uint64_t kAt = 1'800'000'000'000;

// A file that cannot be opened gives an empty string, which parses to no records, so a missing
// fixture shows up as a wrong record count.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string fixture(const std::string& name) {
    return read_file(fs::path(HALVORIN_CRASH_TEST_DATA) / name);
}

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer
        // and the string then holds the real path.
        std::string pattern = (fs::temp_directory_path() / "halvorin-diag-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~TempDir() {
        // The overload with an error code reports failure instead of throwing; an exception
        // leaving a destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

Frame frame(std::optional<std::string> module, std::optional<std::uint64_t> offset) {
    Frame f;
    f.module = std::move(module);
    f.offset = offset;
    return f;
}

// A stack whose root frame has `depth` frames nested through "subFrames".
Json nested_frames(int depth) {
    // Built from the innermost frame outwards, each step wrapping the one before: depth 3 starts
    // with f2, then puts it inside f1 and that inside f0. The number in a name equals its offset
    // and its level, and depth must be at least 1.
    Json current = {{"binaryName", "f" + std::to_string(depth - 1)}, {"offsetIntoBinaryTextSegment", depth - 1}};
    for (int i = depth - 2; i >= 0; --i) {
        current = {{"binaryName", "f" + std::to_string(i)}, {"offsetIntoBinaryTextSegment", i},
                   {"subFrames", Json::array({current})}};
    }
    return current;
}

TEST(SignalName, NamesTheKnownSignalsAndCallsTheRestSignal) {
    // Numbers without a name of their own reach the default, 9 among them although it sits between
    // named ones. The sign counts too, so -11 is not SIGSEGV.
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {4, "SIGILL"}, {5, "SIGTRAP"}, {6, "SIGABRT"}, {7, "SIGBUS"},  {8, "SIGFPE"}, {9, "Signal"},
        {10, "SIGBUS"}, {11, "SIGSEGV"}, {0, "Signal"}, {-11, "Signal"}, {12, "Signal"}, {31, "Signal"},
    };
    for (const auto& [signal, name] : cases) EXPECT_EQ(signal_name(signal), name) << signal;
}

TEST(PayloadRecords, CrashWithSignalAndAttributedStack) {
    auto records = records_from_payload(fixture("crash_segv.json"), kAt);
    ASSERT_EQ(records.size(), 1u);
    const CrashRecord& r = records[0];
    EXPECT_EQ(r.kind, CrashKind::NativeCrash);
    EXPECT_EQ(r.at, kAt);
    EXPECT_EQ(r.what, "SIGSEGV");
    // Taken as they stand; the log reader brings them into the version form.
    EXPECT_EQ(r.version, "0.3.4");
    EXPECT_EQ(r.os, "macOS 14.2.1 (23C71)");
    // From here to the foreground check, and for the id, the fields are not filled from the
    // payload, so these lines pin what a new record starts with.
    EXPECT_EQ(r.process, CrashProcess::Main);
    EXPECT_EQ(r.count, 1u);
    EXPECT_FALSE(r.app);
    EXPECT_FALSE(r.foreground);
    const std::vector<Frame> want = {frame("Halvorin", 123456), frame("Halvorin", 7890), frame("dyld", 20)};
    EXPECT_EQ(r.frames, want);
    EXPECT_TRUE(r.id.empty());
}

TEST(PayloadRecords, CrashesComeBeforeHangsAndMissingMembersGiveWhatThereIs) {
    auto records = records_from_payload(fixture("mixed.json"), kAt);
    ASSERT_EQ(records.size(), 4u);

    // A crash without metadata or stacks.
    EXPECT_EQ(records[0].kind, CrashKind::NativeCrash);
    EXPECT_FALSE(records[0].what);
    EXPECT_FALSE(records[0].version);
    EXPECT_FALSE(records[0].os);
    EXPECT_TRUE(records[0].frames.empty());

    // Members of the wrong type are absent; a negative or fractional offset is
    // dropped while its frame stays.
    EXPECT_EQ(records[1].kind, CrashKind::NativeCrash);
    EXPECT_FALSE(records[1].what);
    EXPECT_FALSE(records[1].version);
    EXPECT_FALSE(records[1].os);
    // The middle frame has neither field but keeps its place in the stack. The last offset is 2^64
    // - 1, the largest that fits, and must survive unchanged.
    const std::vector<Frame> want = {frame("Halvorin", std::nullopt), frame(std::nullopt, std::nullopt),
                                     frame(std::nullopt, 18446744073709551615ull)};
    EXPECT_EQ(records[1].frames, want);

    // A hang without a signal; no stack is marked, so the first is used.
    EXPECT_EQ(records[2].kind, CrashKind::Hang);
    EXPECT_EQ(records[2].what, "Hang");
    EXPECT_EQ(records[2].version, "0.3.3");
    EXPECT_EQ(records[2].os, "macOS 13.6");
    EXPECT_EQ(records[2].frames, std::vector<Frame>{frame("AppKit", 64)});

    // A hang with a signal is named by it; empty root frames give no frames.
    EXPECT_EQ(records[3].kind, CrashKind::Hang);
    // The signal is an integer without a name of its own, so the general name is used, and not
    // "Hang".
    EXPECT_EQ(records[3].what, "Signal");
    EXPECT_TRUE(records[3].frames.empty());
}

TEST(PayloadRecords, SignalsSevenAndTenAreBothBusErrors) {
    for (int signal : {7, 10}) {
        // Json::array is spelled out because a bare brace list of pairs that start with text would
        // become an object.
        Json payload = {{"crashDiagnostics", Json::array({{{"diagnosticMetaData", {{"signal", signal}}}}})}};
        auto records = records_from_payload(payload.dump(), kAt);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].what, "SIGBUS") << signal;
    }
}

TEST(PayloadRecords, AtMostTwentyDiagnosticsPerKindAndThirtyTwoFrames) {
    // Both limits are overshot: 25 hangs and 21 crashes are each cut to 20, which makes 40
    // records, and a chain of 40 frames is cut to f0 through f31.
    Json hangs = Json::array();
    for (int i = 0; i < 25; ++i) hangs.push_back(Json::object());
    Json crash = {{"callStackTree",
                   {{"callStacks", Json::array({{{"callStackRootFrames", Json::array({nested_frames(40)})}}})}}}};
    Json crashes = Json::array();
    for (int i = 0; i < 21; ++i) crashes.push_back(crash);
    // The order of the records comes from the reader's own table of groups, not from the order in
    // which the members are listed here.
    Json payload = {{"hangDiagnostics", hangs}, {"crashDiagnostics", crashes}};

    auto records = records_from_payload(payload.dump(), kAt);
    ASSERT_EQ(records.size(), 40u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(records[i].kind, CrashKind::NativeCrash);
    for (std::size_t i = 20; i < 40; ++i) EXPECT_EQ(records[i].kind, CrashKind::Hang);
    ASSERT_EQ(records[0].frames.size(), 32u);
    EXPECT_EQ(records[0].frames.front(), frame("f0", 0));
    EXPECT_EQ(records[0].frames.back(), frame("f31", 31));
}

TEST(PayloadRecords, UnreadablePayloadsGiveNothing) {
    // The rows fail at different stages: text that does not parse, a top level that is not an
    // object, and a group that is an object where an array is needed.
    const std::string cases[] = {
        "", "not json", "{\"crashDiagnostics\": [{}]", "[]", "{\"crashDiagnostics\": {\"a\": 1}}",
        // The shared reader refuses a member given twice.
        "{\"crashDiagnostics\": [{}], \"crashDiagnostics\": [{}]}",
    };
    for (const auto& text : cases) EXPECT_TRUE(records_from_payload(text, kAt).empty()) << text;
}

TEST(Subscriber, AppendsEachPayloadsRecordsOnlyOnceItsPathIsSet) {
    TempDir dir;
    const fs::path log = dir.path / "crashes.jsonl";
    // The absent payload and the broken one add nothing and do not stop those behind them, so the
    // log gets 1 + 4 = 5 lines.
    const std::vector<std::optional<std::string>> payloads = {
        fixture("crash_segv.json"), std::nullopt, std::string("{broken"), fixture("mixed.json")};

    LogPathSlot slot;
    // With the slot unset the call returns before it reads any payload, so the log file must not
    // even be created.
    on_diagnostic_payloads(payloads, slot);
    EXPECT_FALSE(fs::exists(log));

    ASSERT_TRUE(slot.set(log));
    // The refused path is dropped, and the lines below still go to the first one.
    EXPECT_FALSE(slot.set(dir.path / "other.jsonl"));
    on_diagnostic_payloads(payloads, slot);

    std::vector<std::string> kinds;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
        auto parsed = json::parse_strict(line);
        ASSERT_TRUE(parsed) << line;
        kinds.push_back((*parsed)["kind"].get<std::string>());
        // Nothing is filled in from the crash reporter.
        if (kinds.size() == 2) {
            // The second line is the first record of the mixed fixture, the crash without
            // metadata: its empty fields are left out of the line.
            EXPECT_FALSE(parsed->contains("version"));
            EXPECT_FALSE(parsed->contains("what"));
        }
    }
    const std::vector<std::string> want = {"native_crash", "native_crash", "native_crash", "hang", "hang"};
    EXPECT_EQ(kinds, want);
}

// Counts each request to subscribe, even one it answers with false, so a test can tell a source
// that was never asked from one that refused.
class FakeSource final : public MetricSource {
public:
    bool available = true;
    bool gives_manager = true;
    int subscribed = 0;
    bool manager_available() override { return available; }
    bool add_subscriber() override {
        ++subscribed;
        return gives_manager;
    }
};

TEST(Subscriber, SubscribesOnceWhenTheManagerExists) {
    LogPathSlot slot;
    FakeSource source;
    EXPECT_TRUE(install_metric_subscriber("/tmp/a/crashes.jsonl", slot, source));
    // This call fails at the slot, before the source is asked, so the count stays at 1 and the
    // first path remains.
    EXPECT_FALSE(install_metric_subscriber("/tmp/b/crashes.jsonl", slot, source));
    EXPECT_EQ(source.subscribed, 1);
    EXPECT_EQ(*slot.get(), fs::path("/tmp/a/crashes.jsonl"));

    LogPathSlot no_manager_slot;
    FakeSource no_manager;
    no_manager.available = false;
    EXPECT_FALSE(install_metric_subscriber("/tmp/c/crashes.jsonl", no_manager_slot, no_manager));
    EXPECT_EQ(no_manager.subscribed, 0);
    // The path is stored before the manager is looked for, so it is there even though nothing was
    // subscribed.
    ASSERT_NE(no_manager_slot.get(), nullptr);
}

TEST(Subscriber, ThisSystemHasNoMetricManagerAndPrintsNothing) {
    LogPathSlot slot;
    testing::internal::CaptureStderr();
    // The source is left to its default, the one of this build, which reports no manager.
    EXPECT_FALSE(install_metric_subscriber("/tmp/crashes.jsonl", slot));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace halvorin::crash
