/*
 * Opens tool windows on a headless backend and checks what reaches the window, the menus, the
 * dialogs and the system browser. A tool with slug calc lives in the window labelled _tool-calc;
 * navigation, permission and download events are raised through that label, while device grants
 * are stored under the bare slug. Each test starts its own app, so nothing carries over between
 * them. Within a test the order matters: dialog answers and backend failures are set before the
 * call that uses them, and a key press is spent by the browser opening it permits.
 */
#include "halvorin/app_host/tool_windows.hpp"

#include <gtest/gtest.h>

#include "halvorin/app_host/helpers.hpp"
#include "window_support.hpp"

namespace halvorin::app_host {
namespace {

using framework::PermissionDecision;
using framework::PermissionKind;
using framework::headless::Op;
using testing::start_window_test;

TEST(ToolWindows, OpenedOnceWithoutScriptsOrRegistryEntries) {
    auto w = start_window_test();
    // A handoff set one second ago is still fresh enough to travel: opening the tool adds it to
    // the address as the _zv query value.
    w->set_handoff("v1.AAAAAAAA.BBBBBBBB.0", now_millis() - 1'000);
    ASSERT_TRUE(open_tool_window(w->app(), "calc", "Calc from the launcher"));
    auto window = w->window("_tool-calc");
    ASSERT_TRUE(window);
    const auto& desc = window->setup.desc;
    EXPECT_EQ(desc.url, "https://halvorin.example/calc?_zv=v1.AAAAAAAA.BBBBBBBB.0");
    // The tool is a known one, so its own title wins over the "Calc from the launcher" passed by
    // the caller.
    EXPECT_EQ(desc.title, "Calculator");
    EXPECT_EQ(desc.inner_size.width, 1100);
    EXPECT_EQ(desc.inner_size.height, 780);
    EXPECT_EQ(desc.min_size->width, 360);
    EXPECT_EQ(desc.min_size->height, 480);
    EXPECT_TRUE(desc.user_agent->ends_with(" HalvorinShell/0.3.4"));
    EXPECT_FALSE(desc.init_script);
    EXPECT_TRUE(window->setup.init_scripts.empty());
    EXPECT_EQ(w->menus->times_set("_tool-calc"), 1);
    // A tool window leaves no trace where ordinary apps do: no window id, no bridge record and no
    // entry among the recent ones.
    EXPECT_FALSE(w->window_id("_tool-calc"));
    EXPECT_FALSE(w->has_bridge_record("_tool-calc"));
    EXPECT_TRUE(w->recent().empty());

    ASSERT_TRUE(open_tool_window(w->app(), "calc", "Calc"));
    window = w->window("_tool-calc");
    // The first recorded call belongs to the creation and is skipped. The rest shows that a second
    // opening reuses the window, restoring it before showing and focusing it.
    EXPECT_EQ(std::vector<std::string>(window->calls.begin() + 1, window->calls.end()),
              (std::vector<std::string>{"unminimize", "show", "focus"}));
    // One history entry means the page was not loaded again, so what the person had on it stays.
    EXPECT_EQ(window->history.size(), 1u);
    EXPECT_EQ(w->menus->times_set("_tool-calc"), 1);

    // The window exists by now, so this failure hits the reuse path; the backend's text must come
    // through unchanged.
    w->backend().fail_next("_tool-calc", Op::show, "hidden for good");
    auto failed = open_tool_window(w->app(), "calc", "Calc");
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe_host_error(failed.error()), "hidden for good");
}

TEST(ToolWindows, UnknownToolTakesTheCallersNameAndNoMenu) {
    auto w = start_window_test();
    // Surrounding spaces and the control character are stripped from a caller's name before it
    // becomes the title.
    ASSERT_TRUE(open_tool_window(w->app(), "paint", "  Paint\x01 "));
    EXPECT_EQ(w->window("_tool-paint")->setup.desc.title, "Paint");
    // A name that merely repeats the slug gives an empty title.
    ASSERT_TRUE(open_tool_window(w->app(), "draw", "draw"));
    EXPECT_EQ(w->window("_tool-draw")->setup.desc.title, "");
    EXPECT_EQ(w->menus->times_set("_tool-paint"), 0);
    EXPECT_EQ(w->menus->times_set("_tool-draw"), 0);

    w->backend().fail_next("_tool-sketch", Op::create, "no display");
    auto failed = open_tool_window(w->app(), "sketch", "Sketch");
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe_host_error(failed.error()), "no display");
}

TEST(ToolWindows, NavigationStaysOnTheServiceSite) {
    auto w = start_window_test();
    ASSERT_TRUE(open_tool_window(w->app(), "calc", "Calc"));
    auto& backend = w->backend();
    EXPECT_TRUE(backend.navigate_from_page("_tool-calc", "https://halvorin.example/other"));
    // Allowed under the default configuration; with the Windows one a pricing page is refused.
    EXPECT_TRUE(backend.navigate_from_page("_tool-calc", "https://halvorin.example/pricing"));
    // Other sites reach the browser through the window's gate: one unprompted,
    // then one per input of the person.
    EXPECT_FALSE(backend.navigate_from_page("_tool-calc", "https://elsewhere.example/"));
    // The single unprompted opening went to the address before, and no input has come since, so
    // this one is lost.
    EXPECT_FALSE(backend.navigate_from_page("_tool-calc", "https://dropped.example/"));
    backend.press_in("_tool-calc");
    // Another port counts as another site even on the same host, so the press is spent on handing
    // this address to the browser. The ftp address after it neither loads nor reaches the browser.
    EXPECT_FALSE(backend.navigate_from_page("_tool-calc", "https://halvorin.example:8443/"));
    EXPECT_FALSE(backend.navigate_from_page("_tool-calc", "ftp://halvorin.example/"));
    EXPECT_EQ(w->opener->opened(),
              (std::vector<std::string>{"https://elsewhere.example/", "https://halvorin.example:8443/"}));
    EXPECT_EQ(w->current_url("_tool-calc"), "https://halvorin.example/pricing");

    // Every new window goes to the system browser, the service's own pages too.
    backend.press_in("_tool-calc");
    backend.new_window_from_page("_tool-calc", "https://halvorin.example/help");
    EXPECT_EQ(w->opener->opened().back(), "https://halvorin.example/help");
    EXPECT_EQ(backend.window_labels(), std::vector<std::string>{"_tool-calc"});
}

TEST(ToolWindows, PricingPagesOpenNowhereOffMacos) {
    auto w = start_window_test(testing::test_config(Platform::windows));
    ASSERT_TRUE(open_tool_window(w->app(), "calc", "Calc"));
    EXPECT_FALSE(w->backend().navigate_from_page("_tool-calc", "https://halvorin.example/de/pricing"));
    // The one unprompted opening was still unused, so the empty list shows that the page is
    // withheld from the browser too, also with a language prefix in its path.
    EXPECT_TRUE(w->opener->opened().empty());
    EXPECT_TRUE(w->backend().navigate_from_page("_tool-calc", "https://halvorin.example/x"));
}

TEST(ToolWindows, DevicesByGrantUnderTheToolsSlug) {
    auto w = start_window_test();
    ASSERT_TRUE(open_tool_window(w->app(), "calc", "Calc"));
    auto& backend = w->backend();
    // Answer 0 picks the allowing button. It is set first because the request below is decided
    // before ask_permission returns.
    w->dialogs->answer_message(0);
    EXPECT_EQ(backend.ask_permission("_tool-calc", PermissionKind::camera), PermissionDecision::allow);
    ASSERT_EQ(w->dialogs->messages().size(), 1u);
    EXPECT_EQ(w->dialogs->messages()[0].title, "Allow Calculator to use your camera?");
    EXPECT_EQ(w->grant("calc", "camera"), GrantState::granted);
    // The stored grant answers the second request; the dialog count stays at one.
    EXPECT_EQ(backend.ask_permission("_tool-calc", PermissionKind::camera), PermissionDecision::allow);
    EXPECT_EQ(w->dialogs->messages().size(), 1u);

    // A stored denial is just as final: it refuses without asking again.
    w->put_grant("calc", "microphone", GrantState::denied);
    EXPECT_EQ(backend.ask_permission("_tool-calc", PermissionKind::microphone), PermissionDecision::deny);
    for (auto kind : {PermissionKind::notifications, PermissionKind::clipboard_read}) {
        EXPECT_EQ(backend.ask_permission("_tool-calc", kind), PermissionDecision::deny);
    }
    // Pages elsewhere, or none: denied at once.
    for (std::optional<std::string> page : {std::optional<std::string>("https://elsewhere.example/"),
                                            std::optional<std::string>()}) {
        std::optional<PermissionDecision> got;
        // Camera is already granted to calc, so only the page can cause the denial. The Reply gets
        // allow as its second value, so a deny must come from the decision itself.
        decide_tool_permission(w->app(), "calc", {PermissionKind::camera, page},
                               framework::Reply<PermissionDecision>([&got](PermissionDecision d) { got = d; },
                                                                    PermissionDecision::allow));
        EXPECT_EQ(got, PermissionDecision::deny);
    }
    EXPECT_EQ(w->dialogs->messages().size(), 1u);
}

TEST(ToolWindows, DownloadsOnlyFromTheServiceOrigin) {
    auto w = start_window_test();
    ASSERT_TRUE(open_tool_window(w->app(), "calc", "Calc"));
    w->dialogs->answer_save("/saved/sheet.csv");
    auto saved = w->backend().start_download("_tool-calc", "https://halvorin.example/export.csv", "");
    EXPECT_TRUE(saved.proceed);
    EXPECT_EQ(saved.path, "/saved/sheet.csv");
    // A subdomain is not the same origin; the download is refused before a save dialog appears,
    // which is why the count stays at one.
    EXPECT_FALSE(w->backend().start_download("_tool-calc", "https://maps.apps.halvorin.example/x", "").proceed);
    EXPECT_EQ(w->dialogs->saves().size(), 1u);

    // The last value marks the download as failed, and the person is told so under the tool's
    // title, not its slug.
    w->backend().finish_download("_tool-calc", {"https://halvorin.example/export.csv", std::nullopt, false});
    ASSERT_EQ(w->dialogs->messages().size(), 1u);
    EXPECT_EQ(w->dialogs->messages()[0].message, "Calculator could not save the file. Try again.");
}

}  // namespace
}  // namespace halvorin::app_host
