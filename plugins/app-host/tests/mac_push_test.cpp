/*
 * Checks how a pushed notification becomes an opened page and how device tokens and errors are
 * stored. The first tests drive open_pushed_link with a fake clock and a recording target, so its
 * polling runs without real waiting. The next ones pass events to on_push_event and read what it
 * leaves in the slot of MacPush, which is shared with waiting threads under a mutex. The last ones
 * start a test application and follow an open event from the sink through the opener to the app's
 * window.
 */
#include "halvorin/app_host/mac_push.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app_support.hpp"

namespace halvorin::app_host {
namespace {

using namespace std::chrono_literals;

// A clock that only moves when the code under test sleeps.
struct SleepingClock {
    MonoTime now{};
    std::vector<std::chrono::milliseconds> sleeps;
    // Both functions capture this, so the SleepingClock must stay in place and outlive the
    // PollClock made from it.
    PollClock clock() {
        return {[this] { return now; },
                [this](std::chrono::milliseconds d) {
                    sleeps.push_back(d);
                    // Time moves by exactly the delay asked for, so the elapsed time equals the
                    // sum of the recorded sleeps and can be compared without tolerance.
                    now += d;
                }};
    }
};

struct Routed {
    std::vector<std::string> links;
    // The returned target writes into this object's links, so the Routed must outlive it. The
    // caller supplies the lookup, which decides how long the code under test keeps polling.
    PushedLinkTarget target(std::function<bool(std::string_view)> known) {
        return {"apps.halvorin.example", std::move(known), [this](const std::string& link) { links.push_back(link); }};
    }
};

TEST(OpenPushedLink, KnownAppOpensAtOnceWithItsPath) {
    SleepingClock clock;
    Routed routed;
    open_pushed_link(routed.target([](std::string_view) { return true; }), "maps", "/", clock.clock());
    open_pushed_link(routed.target([](std::string_view) { return true; }), "maps", "/trip?id=4#top", clock.clock());
    EXPECT_TRUE(clock.sleeps.empty());
    // The from=shell marker goes in front of the page's own query, and the fragment stays last:
    // /trip?id=4#top becomes /trip?from=shell&id=4#top.
    const std::vector<std::string> want = {"https://maps.apps.halvorin.example/?from=shell",
                                           "https://maps.apps.halvorin.example/trip?from=shell&id=4#top"};
    EXPECT_EQ(routed.links, want);
}

TEST(OpenPushedLink, WaitsForTheCatalogueToListTheApp) {
    SleepingClock clock;
    Routed routed;
    const MonoTime start = clock.now;
    int asked = 0;
    open_pushed_link(routed.target([&](std::string_view slug) {
                         ++asked;
                         EXPECT_EQ(slug, "maps");
                         // The answer depends on the fake time, so the app becomes known only
                         // through the sleeps of the code under test.
                         return clock.now - start >= 3s;
                     }),
                     "maps", "/", clock.clock());
    EXPECT_EQ(clock.now - start, 3s);
    // Three seconds are twelve sleeps of 250 ms, and the first question comes before any sleep,
    // which makes 13.
    EXPECT_EQ(asked, 13);
    for (auto d : clock.sleeps) EXPECT_EQ(d, 250ms);
    EXPECT_EQ(routed.links.size(), 1u);
}

TEST(OpenPushedLink, AnAppNeverListedIsRoutedAfterTwentySeconds) {
    SleepingClock clock;
    Routed routed;
    const MonoTime start = clock.now;
    open_pushed_link(routed.target([](std::string_view) { return false; }), "maps", "/", clock.clock());
    EXPECT_EQ(clock.now - start, 20s);
    // 80 sleeps of 250 ms make the 20 s limit. Running out of time does not drop the link: it is
    // still routed once, as if the app were known.
    EXPECT_EQ(clock.sleeps.size(), 80u);
    EXPECT_EQ(routed.links, std::vector<std::string>{"https://maps.apps.halvorin.example/?from=shell"});
}

TEST(OpenPushedLink, BadSlugOrPathIsDropped) {
    SleepingClock clock;
    Routed routed;
    int asked = 0;
    // The comma expression counts the call and then returns true, so a dropped link can't be
    // explained by an unknown app.
    auto known = [&](std::string_view) { return ++asked, true; };
    for (const char* app : {"Maps", "", "-maps", "xn--maps", "maps/x"}) {
        open_pushed_link(routed.target(known), app, "/", clock.clock());
    }
    // A count of zero shows that the slug is checked before the catalogue is asked. It has to be
    // read here, because the loop below uses a valid slug with the same counter.
    EXPECT_EQ(asked, 0);
    // In turn: a path that would read as another host, one without a leading slash, a parent
    // segment, an encoded slash and a raw space.
    for (const char* path : {"//evil.example/", "x", "/a/../b", "/a%2fb", "/a b"}) {
        open_pushed_link(routed.target(known), "maps", path, clock.clock());
    }
    EXPECT_TRUE(routed.links.empty());
}

// ---- the push sink ----

namespace push_event = macos_push::push_event;

// For events that must not open anything. ADD_FAILURE marks the test as failed but lets it run on,
// so the later checks still report.
PushedLinkOpener no_opener() {
    return [](const push_event::Open&) { ADD_FAILURE() << "nothing should be opened"; };
}

TEST(OnPushEvent, TokenReplacesTheLastAndClearsTheError) {
    MacPush push;
    push.slot.value.error = "earlier failure";
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty. The three bytes become two lowercase hex digits apiece, 0010ab.
    on_push_event(push, macos_push::token_event(std::string("\x00\x10\xab", 3)).value(), no_opener());
    EXPECT_EQ(push.slot.value.token, "0010ab");
    EXPECT_EQ(push.slot.value.error, std::nullopt);
    on_push_event(push, push_event::Token{"ff"}, no_opener());
    EXPECT_EQ(push.slot.value.token, "ff");
}

TEST(OnPushEvent, FailureIsPrintedAndKeepsTheToken) {
    MacPush push;
    on_push_event(push, push_event::Token{"0aff"}, no_opener());
    ::testing::internal::CaptureStderr();
    // Capturing starts after the token event, so the expected text is the output of the failure
    // alone. With no reason given, the error reads "unknown error", and the earlier token must
    // survive it.
    on_push_event(push, macos_push::registration_failure_event(std::nullopt), no_opener());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "APNs registration failed: unknown error\n");
    EXPECT_EQ(push.slot.value.token, "0aff");
    EXPECT_EQ(push.slot.value.error, "unknown error");
}

TEST(OnPushEvent, WakesTheWaitersOfTheLaunchersPushCommand) {
    MacPush push;
    std::promise<std::optional<std::string>> seen;
    std::thread waiter([&] {
        std::unique_lock hold(push.slot.mutex);
        // The predicate is tested under the mutex before the first wait, so a token stored before
        // this thread gets here is not missed.
        push.cond.wait_for(hold, std::chrono::seconds(10),
                           [&] { return push.slot.value.token || push.slot.value.error; });
        seen.set_value(push.slot.value.token);
    });
    // Gives the waiter time to block, so that the event has to wake it. If the waiter is slower
    // than this the test still passes, through the predicate.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    on_push_event(push, push_event::Token{"0010ab"}, no_opener());
    auto token = seen.get_future();
    ASSERT_EQ(token.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(token.get(), "0010ab");
    waiter.join();
}

TEST(OnPushEvent, OpenedNotificationRunsOnAThreadOfItsOwn) {
    MacPush push;
    // Shared: the detached thread may still hold it when the test ends.
    auto opened = std::make_shared<std::promise<std::pair<push_event::Open, std::thread::id>>>();
    auto result = opened->get_future();
    on_push_event(push, push_event::Open{"maps", "/"},
                  [opened](const push_event::Open& o) { opened->set_value({o, std::this_thread::get_id()}); });
    // The opener runs on another thread, so its result is awaited with a limit; an event that is
    // lost fails the test instead of hanging it.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [event, thread] = result.get();
    EXPECT_EQ(event, (push_event::Open{"maps", "/"}));
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_FALSE(push.slot.value.token);
}

// ---- through the application ----

TEST(MacPushSetup, ThisSystemRefusesAndNothingIsInstalled) {
    testing::TestAppOptions options;
    options.hooks = default_setup_hooks();
    ::testing::internal::CaptureStderr();
    // The refusal is printed while the application starts, so the capture has to surround this
    // call. The start itself must still succeed, since push is optional.
    auto test = testing::start_test_app(options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "push is off on this Mac: not running from an app bundle\n");
    ASSERT_NE(test, nullptr);
    EXPECT_FALSE(test->app->state().get<MacPush>().installed);
    EXPECT_FALSE(macos_push::push_sink().is_set());
}

TEST(MacPushSetup, OpenerFindsTheAppAndRoutesItsPage) {
    auto test = testing::start_test_app();
    ASSERT_NE(test, nullptr);
    auto& state = test->app->state().get<AppHostState>();
    {
        // The block releases the lock before the opener runs, because the opener has to look the
        // app up in the shared state.
        std::lock_guard hold(state.user_apps.mutex);
        state.user_apps.value["u-notes"] = json::Json{{"slug", "u-notes"}, {"name", "Notes"}};
    }
    std::vector<std::string> routed;
    auto opener = pushed_link_opener(*test->app, [&](const framework::App&, const std::string& link) {
        routed.push_back(link);
    });
    // The opener is called directly on this thread, so the routed link can be read straight
    // afterwards without waiting.
    opener(push_event::Open{"u-notes", "/list"});
    EXPECT_EQ(routed, std::vector<std::string>{"https://u-notes.apps.halvorin.example/list?from=shell"});
}

// A system on which the glue installs, as in an application bundle.
struct InstallingPushSystem : macos_push::PushSystem {
    // Every question is answered with yes and the registration calls do nothing, so set-up runs to
    // its end without touching the real system.
    std::optional<std::string> bundle_identifier() override { return "halvorin.example"; }
    std::string bundle_path() override { return "/Applications/Halvorin.app"; }
    bool has_app_delegate() override { return true; }
    bool add_delegate_method(std::string_view) override { return true; }
    void install_center_delegate() override {}
    void register_for_remote_notifications() override {}
    void unregister_for_remote_notifications() override {}
};

TEST(MacPushSetup, TheSetUpsGlueRoutesAnOpenedNotificationsPage) {
    // The system and the slot are declared before the application, so they are destroyed after it
    // and the glue can refer to them for its whole life.
    InstallingPushSystem system;
    macos_push::PushSinkSlot slot;
    testing::TestAppOptions options;
    options.hooks = testing::quiet_hooks();
    // Only the push glue is the real one, bound to the fake system and this test's own slot; the
    // other hooks stay quiet.
    options.hooks->install_push_glue = default_setup_hooks(system, slot).install_push_glue;
    auto test = testing::start_test_app(options);
    ASSERT_NE(test, nullptr);
    EXPECT_TRUE(test->app->state().get<MacPush>().installed);
    ASSERT_TRUE(slot.is_set());
    auto& state = test->app->state().get<AppHostState>();
    {
        std::lock_guard hold(state.user_apps.mutex);
        state.user_apps.value["u-notes"] = json::Json{{"slug", "u-notes"}, {"name", "Notes"}};
    }
    slot.send(push_event::Open{"u-notes", "/list"});
    // The window is made, then sent to its page: wait for the page.
    ASSERT_TRUE(testing::eventually([&] {
        const auto window = test->backend->window("u-notes");
        return window && !window->history.empty();
    }));
    // A search with rfind from position 0 can match only at the start, so 0 means the address
    // begins with this text. The query after the question mark is left open.
    EXPECT_EQ(test->backend->window("u-notes")->history.back().rfind("https://u-notes.apps.halvorin.example/list?", 0),
              0u);
}

}  // namespace
}  // namespace halvorin::app_host
