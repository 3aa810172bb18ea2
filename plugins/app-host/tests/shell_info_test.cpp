/*
 * Checks what the launcher is told about its shell and how it switches start at login. The shell
 * tests compare the whole JSON answer, or call read_shell_info on a state built for each case. The
 * autostart tests put a HeadlessAutostart into the app's state and read its call log, which shows
 * which service calls led to an answer. The window label is checked before the service is used,
 * and so is the store channel: on appstore and play the service is left alone.
 */
#include "halvorin/app_host/shell_info.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "body_support.hpp"
#include "halvorin/framework/headless/autostart.hpp"

namespace halvorin::app_host {
namespace {

using framework::headless::HeadlessAutostart;
using testing::answer_text;
using testing::start_test_app;

// Fresh is worked out at each call, not fixed at setup. Asking twice does not end it, but the
// marker file written between two calls does, with no restart.
TEST(ShellInfo, AFirstStartIsFreshUntilUsageKnownAppears) {
    auto test = start_test_app();
    ASSERT_NE(test, nullptr);
    // Comparing text pins the order of the keys as well as their values.
    const std::string first =
        R"({"platform":"macos","version":"0.3.4","store":"direct","fresh":true,"clearsDevice":true,)"
        R"("toolSession":true,"builder":false,"purchases":false})";
    EXPECT_EQ(answer_text(shell_info(*test->app, "_launcher")), first);
    EXPECT_EQ(answer_text(shell_info(*test->app, "_launcher")), first);
    test->dir.write("usage.known", "");
    EXPECT_EQ(answer_text(shell_info(*test->app, "_launcher")),
              R"({"platform":"macos","version":"0.3.4","store":"direct","fresh":false,"clearsDevice":true,)"
              R"("toolSession":true,"builder":false,"purchases":false})");
    EXPECT_EQ(answer_text(shell_info(*test->app, "notes")), "error: only the launcher may do this");
}

// Fresh needs a fresh install and no usage.known marker. An earlier start is not fresh even while
// the marker is missing.
TEST(ShellInfo, ConfigurationAndFreshRules) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        Platform platform;
        StoreChannel store;
        bool fresh_install;
        // The marker is looked for beside this file. Without a path there is nowhere to look, so
        // the second case stays fresh although usage.known exists in dir.
        std::optional<std::filesystem::path> handoff;
        bool usage_known;
        // Most cases give four values and leave the rest to the defaults of ShellInfo. The Play
        // case on Android gives seven, to reach the builder flag.
        ShellInfo expected;
    };
    const std::vector<Case> cases = {
        {"an earlier start", Platform::macos, StoreChannel::direct, false, dir / "handoff", false,
         {"macos", "0.3.4", "direct", false}},
        {"fresh without a hand-off path", Platform::macos, StoreChannel::direct, true, std::nullopt, true,
         {"macos", "0.3.4", "direct", true}},
        {"fresh while the marker is missing", Platform::linux_, StoreChannel::appstore, true, dir / "handoff", false,
         {"linux", "0.3.4", "appstore", true}},
        {"the marker ends fresh", Platform::macos, StoreChannel::direct, true, dir / "handoff", true,
         {"macos", "0.3.4", "direct", false}},
        {"the builder only on Android from Play", Platform::android, StoreChannel::play, false, std::nullopt, false,
         {"android", "0.3.4", "play", false, true, true, true}},
        {"Android outside Play", Platform::android, StoreChannel::direct, false, std::nullopt, false,
         {"android", "0.3.4", "direct", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder. The second case leaves a marker behind, which would end
        // fresh in the third if it were not removed here.
        std::filesystem::remove(dir / "usage.known");
        if (c.usage_known) dir.write("usage.known", "");
        LoadedState loaded;
        loaded.handoff_path = c.handoff;
        loaded.fresh = c.fresh_install;
        auto state = testing::make_state(std::move(loaded), testing::test_config(c.platform, c.store));
        EXPECT_EQ(read_shell_info(*state), c.expected);
    }
}

class Autostart : public ::testing::Test {
protected:
    // Direct is the channel on which the service is used at all; the other channels have their own
    // test below.
    void SetUp() override { start(StoreChannel::direct); }
    void start(StoreChannel store) {
        testing::TestAppOptions options;
        options.config = testing::test_config(Platform::macos, store);
        test_ = start_test_app(options);
        ASSERT_NE(test_, nullptr);
        // The commands look the service up in the app's state, so it has to be entered before the
        // first of them runs.
        ASSERT_TRUE(test_->app->state().manage<framework::Autostart>(service_));
    }
    const framework::App& app() const { return *test_->app; }

    std::unique_ptr<testing::TestApp> test_;
    // Shared with the app's state, so a test can arm failures and read calls on the same object
    // the commands use.
    std::shared_ptr<HeadlessAutostart> service_ = std::make_shared<HeadlessAutostart>();
};

TEST_F(Autostart, SwitchingAnswersTheStateTheServiceThenGives) {
    EXPECT_EQ(answer_text(autostart_state(app(), "_launcher")), R"({"supported":true,"enabled":false})");
    EXPECT_EQ(answer_text(set_autostart(app(), "_launcher", true)), R"({"supported":true,"enabled":true})");
    EXPECT_EQ(answer_text(autostart_state(app(), "_launcher")), R"({"supported":true,"enabled":true})");
    EXPECT_EQ(answer_text(set_autostart(app(), "_launcher", false)), R"({"supported":true,"enabled":false})");
    // A switch calls enable or disable and then asks for the state, and its answer is what the
    // service reports. Two queries and two switches therefore make 1 + 2 + 1 + 2 = 6 calls.
    EXPECT_EQ(service_->calls(), (std::vector<std::string>{"state", "enable", "state", "state", "disable", "state"}));
}

TEST_F(Autostart, AServiceFailureIsTheAnswerAndAFailedSwitchAsksNoState) {
    // Arms one failure for the next call of that name, with the text that becomes the answer.
    service_->fail_next("enable", "X");
    EXPECT_EQ(answer_text(set_autostart(app(), "_launcher", true)), "error: X");
    // The failed enable ends the command: no "state" follows it.
    EXPECT_EQ(service_->calls(), (std::vector<std::string>{"enable"}));
    service_->fail_next("disable", "Y");
    EXPECT_EQ(answer_text(set_autostart(app(), "_launcher", false)), "error: Y");
    // Here enable goes through and the query after it fails, so the answer is an error although
    // the switch was made.
    service_->fail_next("state", "Z");
    EXPECT_EQ(answer_text(set_autostart(app(), "_launcher", true)), "error: Z");
    service_->fail_next("state", "W");
    EXPECT_EQ(answer_text(autostart_state(app(), "_launcher")), "error: W");
}

TEST_F(Autostart, OnlyTheLauncherMaySwitch) {
    EXPECT_EQ(answer_text(set_autostart(app(), "notes", true)), "error: only the launcher may do this");
    EXPECT_EQ(answer_text(autostart_state(app(), "notes")), "error: only the launcher may do this");
    // The label is refused before the service is touched, for reading as well as for switching.
    EXPECT_TRUE(service_->calls().empty());
}

// The channel decides first. Asking to enable is not an error here; it answers unsupported and not
// enabled, and the service sees no call.
TEST(AutostartOutsideDirect, IsUnsupportedAndLeavesTheServiceAlone) {
    for (StoreChannel store : {StoreChannel::appstore, StoreChannel::play}) {
        testing::TestAppOptions options;
        options.config = testing::test_config(Platform::macos, store);
        auto test = start_test_app(options);
        ASSERT_NE(test, nullptr);
        auto service = std::make_shared<HeadlessAutostart>();
        ASSERT_TRUE(test->app->state().manage<framework::Autostart>(service));
        EXPECT_EQ(answer_text(set_autostart(*test->app, "_launcher", true)), R"({"supported":false,"enabled":false})");
        EXPECT_EQ(answer_text(autostart_state(*test->app, "_launcher")), R"({"supported":false,"enabled":false})");
        EXPECT_TRUE(service->calls().empty());
    }
}

// start_test_app uses the direct channel by default, where autostart is supported, so a missing
// service is an error and not "supported":false.
TEST(AutostartWithoutService, IsAnError) {
    auto test = start_test_app();
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(answer_text(set_autostart(*test->app, "_launcher", true)), "error: start at login is not available");
    EXPECT_EQ(answer_text(autostart_state(*test->app, "_launcher")), "error: start at login is not available");
}

}  // namespace
}  // namespace halvorin::app_host
