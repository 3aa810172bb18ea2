#include "halvorin/app_host/crash.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app_support.hpp"
#include "halvorin/core/json.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "halvorin-capture-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class CountingSource final : public crash::MetricSource {
public:
    int subscribed = 0;
    bool manager_available() override { return true; }
    bool add_subscriber() override { return ++subscribed, true; }
};

struct Slots {
    CrashReporterSlot reporter;
    crash::LogPathSlot subscriber_log;
    CountingSource metrics;
    CrashCaptureTargets targets() {
        return {&reporter, &subscriber_log, &metrics, [] { return std::optional<std::string>("14.2.1"); }, false};
    }
};

TEST(CrashCapture, WithoutDataDirectoryNothingIsSet) {
    Slots slots;
    ::testing::internal::CaptureStderr();
    install_crash_capture("0.3.4", std::nullopt, slots.targets());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(slots.reporter.get(), nullptr);
    EXPECT_EQ(slots.subscriber_log.get(), nullptr);
    EXPECT_EQ(slots.metrics.subscribed, 0);
}

TEST(CrashCapture, SetsReporterAndSubscriberOnce) {
    TempDir dir;
    Slots slots;
    const fs::path data = dir.path / "support" / "example.halvorin.shell";
    install_crash_capture("0.3.4", data, slots.targets());
    EXPECT_TRUE(fs::is_directory(data));
    const CrashReporter* reporter = slots.reporter.get();
    ASSERT_NE(reporter, nullptr);
    EXPECT_EQ(reporter->log_path, data / "crashes.jsonl");
    EXPECT_EQ(reporter->version, "0.3.4");
    EXPECT_EQ(reporter->os, "14.2.1");
    ASSERT_NE(slots.subscriber_log.get(), nullptr);
    EXPECT_EQ(*slots.subscriber_log.get(), data / "crashes.jsonl");
    EXPECT_EQ(slots.metrics.subscribed, 1);

    // A second set-up in the same process keeps the first values.
    install_crash_capture("9.9.9", dir.path / "other", slots.targets());
    EXPECT_EQ(slots.reporter.get()->version, "0.3.4");
    EXPECT_EQ(*slots.subscriber_log.get(), data / "crashes.jsonl");
    EXPECT_EQ(slots.metrics.subscribed, 1);
}

TEST(CrashCapture, AnUncreatableDirectoryStillSetsTheReporter) {
    TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    Slots slots;
    install_crash_capture("0.3.4", dir.path / "file" / "data", slots.targets());
    ASSERT_NE(slots.reporter.get(), nullptr);
    EXPECT_EQ(slots.reporter.get()->log_path, dir.path / "file" / "data" / "crashes.jsonl");
}

// A folder the death test's child finds again: it runs the test from its start
// in a new process, so the name cannot be random.
// A death test's child runs the test again from its start, so the folder's
// name is handed down in the environment: the same in the child, but its own
// for every run, so runs in other build trees never share it.
struct FixedDir {
    std::string variable;
    fs::path path;
    explicit FixedDir(const std::string& name) : variable("HALVORIN_CAPTURE_TEST_DIR_" + name) {
        if (const char* inherited = std::getenv(variable.c_str())) {
            path = inherited;
            return;
        }
        std::string pattern = (fs::temp_directory_path() / ("halvorin-capture-" + name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        ::setenv(variable.c_str(), pattern.c_str(), 1);
    }
    ~FixedDir() {
        ::unsetenv(variable.c_str());
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Runs in the death test's child: reports what the log held when it ran.
fs::path g_child_log;
void previous_handler() {
    std::fprintf(stderr, "previous handler ran %s\n", read_file(g_child_log).empty() ? "first" : "after the record");
    std::abort();
}

// The child runs alone in a fresh process, where the process's crash reporter
// is still unset (other tests of this program set it through the set-up).
TEST(CrashCaptureDeathTest, TerminateRecordsThePanicBeforeThePreviousHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FixedDir dir("terminate");
    const fs::path log = dir.path / "crashes.jsonl";
    fs::remove(log);
    EXPECT_DEATH(
        {
            g_child_log = log;
            crash_reporter().set(CrashReporter{log, "0.3.4", std::nullopt});
            std::set_terminate(&previous_handler);
            install_terminate_handler();
            install_terminate_handler();  // a second install does not record twice
            std::terminate();
        },
        "previous handler ran after the record");
    std::istringstream lines(read_file(log));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    auto record = json::parse_strict(line);
    ASSERT_TRUE(record) << line;
    EXPECT_EQ((*record)["kind"], "panic");
    EXPECT_EQ((*record)["version"], "0.3.4");
    EXPECT_FALSE(std::getline(lines, line)) << "recorded twice";
}

TEST(CrashCaptureDeathTest, BrokenInvariantIsRecordedAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FixedDir dir("invariant");
    const fs::path log = dir.path / "crashes.jsonl";
    fs::remove(log);
    EXPECT_DEATH(
        {
            crash_reporter().set(CrashReporter{log, "0.3.4", std::nullopt});
            HALVORIN_ENSURE(1 + 1 == 3, "arithmetic broke");
        },
        "arithmetic broke");
    auto record = json::parse_strict(read_file(log));
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["kind"], "panic");
    EXPECT_EQ((*record)["frames"][0]["module"], __FILE__);
}

TEST(CrashCaptureDeathTest, SetUpPointsTheReporterAtTheDataDirectory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto test = testing::start_test_app();
            const CrashReporter* reporter = crash_reporter().get();
            const bool pointed = test && reporter && reporter->log_path == test->dir.path() / "crashes.jsonl" &&
                                 reporter->version == "0.3.4" && crash::subscriber_log_path().get() &&
                                 *crash::subscriber_log_path().get() == reporter->log_path;
            std::fprintf(stderr, pointed ? "pointed\n" : "elsewhere\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "pointed");
}

}  // namespace
}  // namespace halvorin::app_host
