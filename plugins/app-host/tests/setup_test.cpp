/*
 * Runs setup_app_host against a test app and checks the order of its hooks, the states it enters
 * and the files it loads. Where a test must write files first or call setup from another thread,
 * it turns off run_setup and makes the call itself. The recording hooks append to one shared list
 * and add "late" or "early" to a step when the states they find are not the expected ones, so
 * comparing the list proves both order and timing. Stderr is captured around setup because a
 * refused push is reported there.
 */
#include "halvorin/app_host/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "app_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::start_test_app;
using testing::TestAppOptions;

// Held by shared_ptr because the hooks copy the pointer and outlive the function that makes them.
struct Recorded {
    std::vector<std::string> steps;
};

// push_refusal is what the push hook returns: nullopt means the push was installed, a text is the
// reason it was not.
SetupHooks recording_hooks(const std::shared_ptr<Recorded>& recorded, std::optional<std::string> push_refusal) {
    SetupHooks hooks;
    hooks.install_crash_capture = [recorded](const framework::App& app, const std::string& version) {
        // Crash capture comes before any state exists.
        bool before = app.state().try_get<AppHostState>() == nullptr;
        // A late call shows up in the compared text: "crash 0.3.4" would become "crash 0.3.4
        // late".
        recorded->steps.push_back("crash " + version + (before ? "" : " late"));
    };
    hooks.start_launcher_updates = [recorded](const framework::App&, const std::string& version) {
        recorded->steps.push_back("launcher-update " + version);
    };
    hooks.rebuild_window_menu = [recorded](const framework::App& app, std::string_view label) {
        // Both inboxes must be in the state before the menu is rebuilt; if one is missing, the
        // step reads "menu _launcher early".
        bool inboxes = app.state().try_get<AuthInbox>() && app.state().try_get<MissedLinkInbox>();
        recorded->steps.push_back("menu " + std::string(label) + (inboxes ? "" : " early"));
    };
    hooks.install_push_glue = [recorded, push_refusal](const framework::App& app,
                                                       const std::shared_ptr<MacPush>& push) {
        // The hook gets MacPush as an argument because it is not in the state yet. Finding it
        // there, or already marked installed, means the hook ran too late.
        bool entered = app.state().try_get<MacPush>() != nullptr;
        recorded->steps.push_back(std::string("push") + (entered || push->installed ? " late" : ""));
        return push_refusal;
    };
    return hooks;
}

TEST(SetupAppHost, RunsItsStepsInOrderAndEntersEveryState) {
    auto recorded = std::make_shared<Recorded>();
    TestAppOptions options;
    options.hooks = recording_hooks(recorded, std::nullopt);
    ::testing::internal::CaptureStderr();
    auto test = start_test_app(options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(test, nullptr);

    EXPECT_EQ(recorded->steps,
              (std::vector<std::string>{"crash 0.3.4", "launcher-update 0.3.4", "menu _launcher", "push"}));
    const auto& store = test->app->state();
    auto& state = store.get<AppHostState>();
    EXPECT_EQ(state.config.apps_domain, "apps.halvorin.example");
    EXPECT_EQ(state.next_window_id.load(), 1u);
    EXPECT_TRUE(state.fresh);
    EXPECT_EQ(state.grants_path, test->dir / "grants.json");
    EXPECT_EQ(state.catalog_path, test->dir / "catalog-cache.json");
    EXPECT_EQ(state.started, MonoTime{});
    EXPECT_NE(store.try_get<UsageClock>(), nullptr);
    EXPECT_FALSE(store.get<UsageClock>().stretch.value);
    EXPECT_NE(store.try_get<AuthInbox>(), nullptr);
    EXPECT_NE(store.try_get<MissedLinkInbox>(), nullptr);
    // The hook saw installed as false, or its step would read "push late"; it turns true after the
    // hook has returned nullopt.
    EXPECT_TRUE(store.get<MacPush>().installed);
}

TEST(SetupAppHost, LoadsTheStateFilesOfTheDataDirectory) {
    TestAppOptions options;
    // Setup is held back so that the files are in place before it reads them.
    options.run_setup = false;
    auto test = start_test_app(options);
    ASSERT_NE(test, nullptr);
    test->dir.write("grants.json", R"({"notes":{"camera":"granted"}})");
    test->dir.write("app-account", "-\n");
    // A token, a blank and a number. The number may carry a plus sign, which does not survive
    // loading: the slot holds plain 1700000000000.
    test->dir.write("handoff", "v1.AAAAAAAA.BBBBBBBB.1 +1700000000000");
    test->dir.write("usage.known", "");

    ASSERT_TRUE(setup_app_host(*test->app, testing::test_config(), SetupOptions{test->clock(), testing::quiet_hooks()}));
    auto& state = test->app->state().get<AppHostState>();
    EXPECT_EQ(state.grants.value.at({"notes", "camera"}), GrantState::granted);
    EXPECT_EQ(state.account.value, AccountSlot::signed_out());
    EXPECT_EQ(state.handoff.value, (HandoffSlot{"v1.AAAAAAAA.BBBBBBBB.1", 1700000000000}));
    // With these files present the start is not fresh, unlike in the first test, which wrote none.
    EXPECT_FALSE(state.fresh);
}

// The default push hook refuses in a plain test process. That costs one line on stderr: setup
// still succeeds and enters a MacPush whose installed is false.
TEST(SetupAppHost, PushRefusedIsPrintedAndMacPushStillAnswers) {
    TestAppOptions options;
    options.hooks = default_setup_hooks();
    ::testing::internal::CaptureStderr();
    auto test = start_test_app(options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "push is off on this Mac: not running from an app bundle\n");
    ASSERT_NE(test, nullptr);
    EXPECT_FALSE(test->app->state().get<MacPush>().installed);
}

TEST(SetupAppHost, PushIsRefusedOffTheMainThread) {
    TestAppOptions options;
    options.run_setup = false;
    auto test = start_test_app(options);
    ASSERT_NE(test, nullptr);
    auto recorded = std::make_shared<Recorded>();
    std::string printed;
    // The lambda captures locals by reference, so the thread is joined before the test reads
    // printed or recorded.
    std::thread other([&] {
        ::testing::internal::CaptureStderr();
        (void)setup_app_host(*test->app, testing::test_config(),
                             SetupOptions{test->clock(), recording_hooks(recorded, std::nullopt)});
        printed = ::testing::internal::GetCapturedStderr();
    });
    other.join();
    EXPECT_EQ(printed, "push is off on this Mac: not on the main thread\n");
    // Off the main thread the refusal comes from setup itself, before the hook is reached, so no
    // push step is recorded.
    EXPECT_EQ(std::count(recorded->steps.begin(), recorded->steps.end(), "push"), 0);
    EXPECT_FALSE(test->app->state().get<MacPush>().installed);
}

TEST(SetupAppHost, ASecondRunKeepsTheFirstStates) {
    auto test = start_test_app();
    ASSERT_NE(test, nullptr);
    // Addresses are kept, not values: equal addresses later prove that the second run put no new
    // objects in place.
    AppHostState* first = &test->app->state().get<AppHostState>();
    MacPush* first_push = &test->app->state().get<MacPush>();
    // Another platform than the first run's, so that an overwritten config would show. The second
    // run still answers true.
    AppHostConfig other = testing::test_config(Platform::android);
    ASSERT_TRUE(setup_app_host(*test->app, other, SetupOptions{test->clock(), testing::quiet_hooks()}));
    EXPECT_EQ(&test->app->state().get<AppHostState>(), first);
    EXPECT_EQ(&test->app->state().get<MacPush>(), first_push);
    EXPECT_EQ(first->config.platform, Platform::macos);
}

}  // namespace
}  // namespace halvorin::app_host
