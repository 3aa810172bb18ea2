/*
 * Drives app windows through a headless backend and checks what an opening, a closing or a failure
 * leaves behind. Window tests start a fresh application with start_window_test, act through
 * open_app_window and close_app_window, and then read the state those calls share: the backend's
 * record of the window, its numeric id, its bridge record, its menu and the recent list. Failures
 * are armed with fail_next just before the call that should meet them. The last tests cover the
 * recent-list function, the theme colour check, and the user agent and account lookups.
 */
#include "halvorin/app_host/desktop.hpp"

#include <gtest/gtest.h>

#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/page_scripts.hpp"
#include "halvorin/app_host/user_agent.hpp"
#include "halvorin/core/broker.hpp"
#include "window_support.hpp"

namespace halvorin::app_host {
namespace {

using framework::headless::Op;
using testing::start_window_test;

// The second and third parts differ so that the hand-off test can tell which of them is blanked
// once the token is old.
constexpr std::string_view kToken = "v1.AAAAAAAA.BBBBBBBB.1";

// Skips the first recorded call, the creation itself. The window must have at least that one call,
// because begin() + 1 is undefined on an empty list.
std::vector<std::string> calls_after_create(const framework::headless::WindowState& window) {
    return {window.calls.begin() + 1, window.calls.end()};
}

TEST(AppWindows, NewWindowIsBuiltAndRegistered) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    auto window = w->window("maps");
    ASSERT_TRUE(window);
    const auto& desc = window->setup.desc;
    EXPECT_EQ(desc.label, "maps");
    // The from=shell parameter is present even when no path was asked for.
    EXPECT_EQ(desc.url, "https://maps.apps.halvorin.example/?from=shell");
    EXPECT_EQ(w->current_url("maps"), desc.url);
    EXPECT_EQ(desc.title, "Maps");
    EXPECT_EQ(desc.inner_size.width, 1100);
    EXPECT_EQ(desc.inner_size.height, 780);
    ASSERT_TRUE(desc.min_size);
    EXPECT_EQ(desc.min_size->width, 360);
    EXPECT_EQ(desc.min_size->height, 480);
    EXPECT_EQ(desc.user_agent,
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/17.0 Safari/605.1.15 HalvorinShell/0.3.4");
    auto record = find_app(w->state(), "maps");
    ASSERT_TRUE(record && desc.init_script);
    // Rebuilt from the same config, slug, device and account as the opening used. No account has
    // been set yet, so the expected script is the one for an unknown account.
    EXPECT_EQ(*desc.init_script,
              *app_init_script(w->state().config, "maps", record->device, PageAccount::not_known()));
    // Only our script: app windows get no command channel.
    EXPECT_EQ(window->setup.init_scripts, std::vector<std::string>{*desc.init_script});
    // Ids start at 1 in a fresh application.
    EXPECT_EQ(w->window_id("maps"), 1u);
    EXPECT_TRUE(w->has_bridge_record("maps"));
    EXPECT_EQ(w->recent(), std::vector<std::string>{"maps"});
    EXPECT_EQ(w->menus->times_set("maps"), 1);
    ASSERT_TRUE(w->menus->window_menu("maps"));

    // The next new window takes the next id, whatever its label.
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    EXPECT_EQ(w->window_id("notes"), 2u);
    EXPECT_EQ(w->recent(), (std::vector<std::string>{"notes", "maps"}));
}

TEST(AppWindows, AccountShapesTheScripts) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    // Copied out, because this window is closed below and a new one is built under the same label.
    auto unknown = *w->window("notes")->setup.desc.init_script;
    EXPECT_TRUE(unknown.starts_with("\n(function(){try{var f="));
    // An unknown account leaves the member out entirely, while a signed-out one is written as
    // null. The search text contains backslashes because the JSON sits inside a script string,
    // where its quotes are escaped.
    EXPECT_EQ(unknown.find("\\\"account\\\""), std::string::npos);

    w->set_account(AccountSlot::signed_out());
    // Opening a window that already exists only brings it forward, so it must be closed first to
    // get a script built for the new account.
    ASSERT_TRUE(close_app_window(w->app(), "notes"));
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    auto out = *w->window("notes")->setup.desc.init_script;
    // With a known state, signed out included, the account script comes first, followed by a
    // newline.
    EXPECT_TRUE(out.starts_with(account_script(PageAccount::signed_out(), "notes") + "\n"));
    EXPECT_NE(out.find("\\\"account\\\":null}"), std::string::npos);

    w->set_account(AccountSlot::account("acct-1"));
    ASSERT_TRUE(close_app_window(w->app(), "notes"));
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    // The page is given an id derived from both the account and the slug, not the raw acct-1.
    auto scoped = *scoped_account_id(std::string_view("acct-1"), "notes");
    auto in = *w->window("notes")->setup.desc.init_script;
    EXPECT_NE(in.find("var account = \"" + scoped + "\";"), std::string::npos);
    EXPECT_NE(in.find("\\\"account\\\":\\\"" + scoped + "\\\"}"), std::string::npos);
}

TEST(AppWindows, OpenWindowIsBroughtForwardAndNavigatedOnlyWithAPath) {
    auto w = start_window_test();
    // A fresh token is stored so that its absence from the later navigation proves something;
    // without one no pair could appear anyway.
    w->set_handoff(std::string(kToken), now_millis());
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));

    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    // This is a copy, so it has to be read again after the next opening.
    auto maps = *w->window("maps");
    EXPECT_EQ(calls_after_create(maps), (std::vector<std::string>{"unminimize", "show", "focus"}));
    // One history entry and no reloads: without a path the page stays where the user left it.
    EXPECT_EQ(maps.history.size(), 1u);
    EXPECT_EQ(maps.reloads, 0);
    EXPECT_EQ(w->recent(), (std::vector<std::string>{"maps", "notes"}));
    EXPECT_EQ(w->window_id("maps"), 1u);

    // The path's own from=x is replaced by from=shell, y=a%20b is written back as y=a+b, and the
    // fragment f is kept.
    ASSERT_TRUE(open_app_window(w->app(), "maps", "/p?from=x&y=a%20b#f"));
    maps = *w->window("maps");
    // The list covers the window's whole life, so the first three calls belong to the earlier
    // opening. The second opening navigates before it raises the window.
    EXPECT_EQ(calls_after_create(maps),
              (std::vector<std::string>{"unminimize", "show", "focus", "navigate", "unminimize", "show", "focus"}));
    // Navigated without a hand-off pair.
    EXPECT_EQ(maps.history.back(), "https://maps.apps.halvorin.example/p?from=shell&y=a+b#f");
}

TEST(AppWindows, RefusedOpenings) {
    auto w = start_window_test();
    auto unknown = open_app_window(w->app(), "nope", std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(describe_host_error(unknown.error()), "unknown app");
    // Refused although it would resolve to /b, which is still inside the app: a dot-dot segment is
    // not resolved first.
    auto bad_path = open_app_window(w->app(), "maps", "/a/../b");
    ASSERT_FALSE(bad_path);
    EXPECT_EQ(describe_host_error(bad_path.error()), "not a path inside the app");
    // Both refusals come before anything is built or listed.
    EXPECT_FALSE(w->window("maps"));
    EXPECT_TRUE(w->recent().empty());
}

TEST(AppWindows, HandOffPairOnNewWindowsOnly) {
    struct Case {
        std::string slug;
        std::optional<std::string_view> path;
        // Age of the stored token at the moment of opening; nullopt means that no token is stored
        // at all.
        std::optional<std::uint64_t> stored_ago_ms;
        std::string url;
    };
    // A token one second old is passed on whole. At 1,860,000 ms, which is 31 minutes, its third
    // part is left empty while the rest stays. A path that already has _zv keeps its own value,
    // and u-own gets no pair even with a fresh token.
    const Case cases[] = {
        {"maps", std::nullopt, 1'000, "https://maps.apps.halvorin.example/?from=shell&_zv=v1.AAAAAAAA.BBBBBBBB.1"},
        {"maps", std::nullopt, 1'860'000, "https://maps.apps.halvorin.example/?from=shell&_zv=v1.AAAAAAAA..1"},
        {"maps", std::nullopt, std::nullopt, "https://maps.apps.halvorin.example/?from=shell"},
        {"maps", "/x?_zv=mine", 1'000, "https://maps.apps.halvorin.example/x?from=shell&_zv=mine"},
        {"u-own", std::nullopt, 1'000, "https://u-own.apps.halvorin.example/?from=shell"},
    };
    for (const auto& c : cases) {
        auto w = start_window_test();
        // Storing the token with a past time stands in for waiting.
        if (c.stored_ago_ms) w->set_handoff(std::string(kToken), now_millis() - *c.stored_ago_ms);
        ASSERT_TRUE(open_app_window(w->app(), c.slug, c.path)) << c.url;
        EXPECT_EQ(w->window(c.slug)->setup.desc.url, c.url);
    }
}

TEST(AppWindows, FailedBuildLeavesNothingRegistered) {
    auto w = start_window_test();
    // The failure is used up by one creation, which is why the second opening below succeeds.
    w->backend().fail_next("maps", Op::create, "no display");
    auto failed = open_app_window(w->app(), "maps", std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe_host_error(failed.error()), "no display");
    // Id, bridge record, recent entry and menu must all be absent, or later calls would act on a
    // window that does not exist.
    EXPECT_FALSE(w->window_id("maps"));
    EXPECT_FALSE(w->has_bridge_record("maps"));
    EXPECT_TRUE(w->recent().empty());
    EXPECT_EQ(w->menus->times_set("maps"), 0);

    // The id was used up; the next window takes the one after it.
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    EXPECT_EQ(w->window_id("maps"), 2u);
}

TEST(AppWindows, FailedWindowMessageLeavesTheRecentListAlone) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    // These are the steps of reopening a window, in call order. The path /x matters: without it
    // navigate would not run and its armed failure would not be met.
    for (Op op : {Op::navigate, Op::unminimize, Op::show, Op::focus}) {
        w->backend().fail_next("maps", op, "window gone");
        auto failed = open_app_window(w->app(), "maps", "/x");
        ASSERT_FALSE(failed);
        EXPECT_EQ(describe_host_error(failed.error()), "window gone");
        // The notes window was opened last and stays first. Had the list been updated before the
        // window calls, maps would have moved to the front.
        EXPECT_EQ(w->recent(), (std::vector<std::string>{"notes", "maps"}));
    }
}

TEST(AppWindows, MenuFailureIsPrintedAndTheWindowStays) {
    auto w = start_window_test();
    // The menu is a lesser part of the opening: its failure goes to stderr and the opening still
    // reports success.
    w->menus->fail_next("set", "no menu bar");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: no menu for maps: no menu bar\n");
    EXPECT_TRUE(w->window("maps"));
}

TEST(AppWindows, DestroyedWindowIsForgottenUnlessTheLabelMovedOn) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    {
        // The lock ends with this block, before the close below, which empties the same list.
        std::lock_guard lock(w->state().sign_ins.mutex);
        w->state().sign_ins.value.order.push_back("maps");
    }
    // No call to close_app_window is made here, so the clean-up must be set off by the window's
    // destruction.
    ASSERT_TRUE(w->backend().press_close("maps"));
    EXPECT_FALSE(w->window_id("maps"));
    EXPECT_FALSE(w->has_bridge_record("maps"));
    EXPECT_TRUE(w->recent().empty());
    {
        std::lock_guard lock(w->state().sign_ins.mutex);
        EXPECT_TRUE(w->state().sign_ins.value.order.empty());
    }

    // An older instance's destruction leaves the newer window's entries alone.
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    ASSERT_EQ(w->window_id("maps"), 2u);
    // Id 1 belonged to the window closed above, while maps now has id 2. The mismatch must turn
    // this call into a no-op, since a late destruction notice would otherwise wipe the live
    // window's entries.
    forget_app_window(w->state(), "maps", 1);
    EXPECT_EQ(w->window_id("maps"), 2u);
    EXPECT_TRUE(w->has_bridge_record("maps"));
    EXPECT_EQ(w->recent(), std::vector<std::string>{"maps"});
}

TEST(AppWindows, CloseDestroysAndForgetsEvenWithoutAWindow) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    ASSERT_TRUE(close_app_window(w->app(), "maps"));
    EXPECT_FALSE(w->window("maps"));
    EXPECT_EQ(w->backend().destroyed(), std::vector<std::string>{"maps"});
    EXPECT_FALSE(w->window_id("maps"));

    {
        // Plants entries for a label that has no window, to show that closing clears them without
        // needing one.
        std::lock_guard lock(w->state().window_ids.mutex);
        w->state().window_ids.value["ghost"] = 9;
    }
    {
        std::lock_guard lock(w->state().recent_apps.mutex);
        // The label is listed twice, so forgetting has to remove all matches and not just the
        // first.
        w->state().recent_apps.value.labels = {"ghost", "ghost"};
    }
    ASSERT_TRUE(close_app_window(w->app(), "ghost"));
    EXPECT_FALSE(w->window_id("ghost"));
    EXPECT_TRUE(w->recent().empty());

    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    // The window is destroyed before its entries are dropped, so a failed destroy leaves the id in
    // place and the window can still be tracked.
    w->backend().fail_next("maps", Op::destroy, "busy");
    auto failed = close_app_window(w->app(), "maps");
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe_host_error(failed.error()), "busy");
    EXPECT_TRUE(w->window_id("maps"));  // nothing forgotten
}

TEST(AppWindows, RecentListLimitClosesTheLeastRecentOnPhones) {
    auto w = start_window_test(testing::test_config(Platform::android));
    ASSERT_TRUE(open_app_window(w->app(), "a", std::nullopt));
    ASSERT_TRUE(open_app_window(w->app(), "b", std::nullopt));
    ASSERT_TRUE(open_app_window(w->app(), "a", std::nullopt));  // a is now the most recent
    // The list goes from a, b to c, a, b. The limit here is two, so b falls off the end and its
    // window is closed.
    ASSERT_TRUE(open_app_window(w->app(), "c", std::nullopt));
    EXPECT_FALSE(w->window("b"));
    EXPECT_FALSE(w->window_id("b"));
    EXPECT_EQ(w->recent(), (std::vector<std::string>{"c", "a"}));

    // Opening b makes the list b, c, a and pushes a out, but a cannot be destroyed. The opening
    // reports that error although b is already listed, and the window of a stays open without a
    // list entry.
    w->backend().fail_next("a", Op::destroy, "stuck");
    auto failed = open_app_window(w->app(), "b", std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe_host_error(failed.error()), "stuck");
    EXPECT_TRUE(w->window("a"));
    EXPECT_EQ(w->recent(), (std::vector<std::string>{"b", "c"}));

    // The default test configuration has no such limit, so all four stay listed.
    auto mac = start_window_test();
    for (auto* slug : {"a", "b", "c", "maps"}) ASSERT_TRUE(open_app_window(mac->app(), slug, std::nullopt));
    EXPECT_EQ(mac->recent().size(), 4u);
}

TEST(AppWindows, TouchRecentList) {
    // The first member is the limit and the second the labels, most recent first. Touching a label
    // already in the list moves it to the front and pushes nothing out.
    RecentApps recent{2, {"b", "a"}};
    EXPECT_TRUE(touch_recent_list(recent, "a").empty());
    EXPECT_EQ(recent.labels, (std::deque<std::string>{"a", "b"}));
    // The return value holds the labels that fell off, which the caller has to close.
    EXPECT_EQ(touch_recent_list(recent, "c"), std::vector<std::string>{"b"});
    EXPECT_EQ(recent.labels, (std::deque<std::string>{"c", "a"}));
    RecentApps three{1, {"x", "y", "z"}};
    // Labels are taken from the back until the limit holds: w, x, y, z with a limit of one gives
    // up z, then y, then x.
    EXPECT_EQ(touch_recent_list(three, "w"), (std::vector<std::string>{"z", "y", "x"}));
    // Without a limit nothing falls off, but both copies of x are still merged into one at the
    // front.
    RecentApps unlimited{std::nullopt, {"x", "y", "x"}};
    EXPECT_TRUE(touch_recent_list(unlimited, "x").empty());
    EXPECT_EQ(unlimited.labels, (std::deque<std::string>{"x", "y"}));
}

TEST(AppWindows, ThemeColours) {
    // Hex digits are accepted in either case.
    EXPECT_TRUE(set_theme_colors("_launcher", "#1B1840", "#1B1840", "#1B1840", "#1b1840"));
    // One colour without its hash sign is enough to refuse the whole call.
    auto bad = set_theme_colors("_launcher", "#1B1840", "1b1840", "#1B1840", "#1B1840");
    ASSERT_FALSE(bad);
    EXPECT_EQ(describe_host_error(bad.error()), "theme colours must be #rrggbb");
    // The colours are invalid too, so this error shows that the caller's label is checked first.
    auto other = set_theme_colors("maps", "x", "x", "x", "x");
    ASSERT_FALSE(other);
    EXPECT_EQ(describe_host_error(other.error()), "only the launcher may do this");
}

TEST(AppWindows, UserAgentAndAccountOfTheRunningShell) {
    auto w = start_window_test(testing::test_config(Platform::macos, StoreChannel::play));
    // The store tag is added after the shell version; the agent in the first test, with no store
    // channel given, ends at the version.
    EXPECT_TRUE(app_user_agent(w->app())->ends_with(" HalvorinShell/0.3.4 HalvorinStore/play"));
    EXPECT_EQ(current_app_account(w->state()), AccountSlot::not_known());
    w->set_account(AccountSlot::account("x"));
    EXPECT_EQ(current_app_account(w->state()), AccountSlot::account("x"));
}

}  // namespace
}  // namespace halvorin::app_host
