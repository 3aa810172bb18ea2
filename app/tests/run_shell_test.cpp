// The run sequence's refusals, in child processes: nothing may be written
// before the configuration and the version have been accepted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_support.hpp"
#include "halvorin/app/lib.hpp"

namespace halvorin::app {
namespace {

namespace fs = std::filesystem;

class RunShellRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        // In this style gtest starts the test binary anew for the child instead of only forking,
        // because a fork carries over just the calling thread.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    }
    // Even an empty data or config folder counts as written, since it would be an entry in the
    // home folder.
    bool nothing_written() const { return fs::is_empty(home_.path()); }
    app_host::testing::TempDir home_;
};

TEST_F(RunShellRefusal, AnUnusableVersionEndsWithCodeOneAndLeavesNoTrace) {
    // All three are valid semantic versions, so they get past parsing and end with code 1: a
    // prerelease, a part of 10000, and build metadata. "0.3" in the next test has only two parts
    // and ends with 101 instead.
    for (const char* version : {"0.3.4-beta.1", "0.3.10000", "0.3.4+build.5"}) {
        EXPECT_EXIT(run_shell({.version = version, .args = std::vector<std::string>{"halvorin-shell"}}),
                    ::testing::ExitedWithCode(1), ::testing::Eq("Halvorin does not run on this system\n"))
            << version;
        EXPECT_TRUE(nothing_written()) << version;
    }
}

TEST_F(RunShellRefusal, AVersionThatIsNotSemanticEndsWithCode101) {
    EXPECT_EXIT(run_shell({.version = "0.3", .args = std::vector<std::string>{"halvorin-shell"}}),
                ::testing::ExitedWithCode(101),
                ::testing::StartsWith("the configuration panicked while it was being created: "));
    EXPECT_TRUE(nothing_written());
}

}  // namespace
}  // namespace halvorin::app
