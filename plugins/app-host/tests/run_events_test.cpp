/*
 * Drives the application's window, menu, reopen, notification and exit events through a headless
 * backend and checks what the shell does with each. Most tests are about the end of the process:
 * closing the launcher may hide it or really close it, depending on open app windows and on the
 * reminders. The reminders state links these events, as it remembers that the launcher was closed
 * and which deliveries were made. Pressing close returns whether the window really closed, and the
 * exit code stays empty while the process runs.
 */
#include "halvorin/app_host/run_events.hpp"

#include <gtest/gtest.h>

#include "flows_support.hpp"
#include "halvorin/app_host/reminders_host.hpp"

namespace halvorin::app_host {
namespace {

using testing::eventually;
using testing::start_flow_app;

struct RunEvents : ::testing::Test {
    testing::FlowApp flow = start_flow_app({}, true, true);
    std::shared_ptr<Reminders> reminders;

    // The launcher window is opened before the reminders state exists, and the state is in place
    // before a test sends its first event.
    void SetUp() override {
        flow.cache_catalog();
        flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
        make_reminders();
    }
    // What the setup hook does on the ready event.
    void make_reminders() {
        // No data folder is passed, so nothing is read from disk. The clock is the flow's own, so
        // advancing the fake time moves the reminders too.
        reminders = load_reminders(std::nullopt, flow.test->clock());
        flow.app().state().manage(reminders);
    }
    void open_app(const std::string& slug) {
        flow.open_window(slug, "https://" + slug + ".apps.halvorin.example/");
    }
    // Delivery on, the tray made and one schedule: the shell must keep running.
    void reminders_need_the_shell() {
        // Writes the flags straight into the book, so no sign-in command has to run first.
        std::lock_guard lock(reminders->mutex);
        reminders->book.started = true;
        reminders->book.clock_on = true;
        reminders->book.wants_refresh = true;
    }
    bool exists(const std::string& label) { return flow.app().window(label).has_value(); }
    // Dereferences the window, so call it only while the launcher exists, hidden or not.
    bool launcher_visible() { return flow.backend().window("_launcher")->visible; }
};

TEST_F(RunEvents, ClosingTheLauncherHidesItWhileAnAppIsOpenAndTheLastAppEndsTheProcess) {
    open_app("notes");
    // False means that the close was turned into a hide: the window still exists but is no longer
    // visible.
    EXPECT_FALSE(flow.backend().press_close("_launcher"));
    EXPECT_TRUE(exists("_launcher"));
    EXPECT_FALSE(launcher_visible());
    EXPECT_TRUE(reminders->launcher_closed);
    EXPECT_FALSE(flow.backend().exit_code());

    // With the launcher already closed by the user, the last app window takes the process with it,
    // with exit code 0.
    EXPECT_TRUE(flow.backend().press_close("notes"));
    EXPECT_EQ(flow.backend().exit_code(), 0);
}

TEST_F(RunEvents, FocusingTheLauncherAgainKeepsTheProcessRunning) {
    open_app("notes");
    flow.backend().press_close("_launcher");
    (void)flow.app().window("_launcher")->show();
    // The focus event is what takes back the earlier close, so closing notes afterwards leaves the
    // process running.
    flow.backend().set_focus("_launcher");
    EXPECT_FALSE(reminders->launcher_closed);
    EXPECT_TRUE(flow.backend().press_close("notes"));
    EXPECT_FALSE(flow.backend().exit_code());
    EXPECT_TRUE(exists("_launcher"));
}

// With no app window open and no reminders to deliver, the launcher is destroyed and not hidden,
// so launcher_closed stays false.
TEST_F(RunEvents, TheLauncherClosesWhenNothingElseNeedsTheShell) {
    EXPECT_TRUE(flow.backend().press_close("_launcher"));
    EXPECT_FALSE(exists("_launcher"));
    EXPECT_FALSE(reminders->launcher_closed);
}

TEST_F(RunEvents, RemindersThatNeedTheShellKeepTheLauncherHidden) {
    reminders_need_the_shell();
    // No app window is open here, so the reminders alone keep the launcher from closing.
    EXPECT_FALSE(flow.backend().press_close("_launcher"));
    EXPECT_FALSE(launcher_visible());
    // A later app window that opens and closes does not end the process either.
    open_app("notes");
    EXPECT_TRUE(flow.backend().press_close("notes"));
    EXPECT_FALSE(flow.backend().exit_code());
}

// Closing the first of two apps must not end the process although the launcher is hidden; the
// second one must.
TEST_F(RunEvents, TheProcessEndsOnlyWithTheLastOfTwoAppWindows) {
    open_app("notes");
    open_app("shop");
    flow.backend().press_close("_launcher");
    flow.backend().press_close("notes");
    EXPECT_FALSE(flow.backend().exit_code());
    flow.backend().press_close("shop");
    EXPECT_EQ(flow.backend().exit_code(), 0);
}

TEST_F(RunEvents, ClosingAnAppWindowAsksForARefresh) {
    open_app("notes");
    EXPECT_TRUE(flow.backend().press_close("notes"));
    // Reads the flag from the book itself, so no status call can use it up first.
    std::lock_guard lock(reminders->mutex);
    EXPECT_TRUE(reminders->book.wants_refresh);
}

// The same close with notes open hides the launcher once the reminders state exists. Without the
// state both windows really close, and no exit code is set.
TEST(RunEventsBeforeReady, ACloseRequestSimplyCloses) {
    auto flow = start_flow_app({}, true, true);
    flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
    flow.open_window("notes", "https://notes.apps.halvorin.example/");
    EXPECT_TRUE(flow.backend().press_close("_launcher"));
    EXPECT_TRUE(flow.backend().press_close("notes"));
    flow.backend().reopen();  // nothing without the reminders state
    EXPECT_FALSE(flow.backend().exit_code());
}

TEST_F(RunEvents, AReopenOpensTheAppOfADeliveryOfTheLastTwoMinutes) {
    (void)flow.app().window("_launcher")->hide();
    {
        std::lock_guard lock(reminders->mutex);
        // Stamped with the fake wall time of now, so the two minutes are counted from this point.
        record_delivery(reminders->book, 5, {"notes", "/today"}, flow.test->fake->wall);
    }
    flow.test->fake->advance_ms(121'000);
    flow.backend().reopen();
    EXPECT_TRUE(launcher_visible());
    // A window that must not appear cannot be waited for, so the test gives background work a
    // short real pause before it checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(exists("notes"));

    flow.test->fake->advance_ms(-1'000);  // exactly 120 s after the delivery
    flow.backend().reopen();
    // The window is made, then sent to its page: wait for the page.
    ASSERT_TRUE(eventually([&] {
        // The window can exist before it has a page, so both are checked before history.back() is
        // read below.
        const auto window = flow.backend().window("notes");
        return window && !window->history.empty();
    }));
    auto notes = flow.backend().window("notes");
    // rfind with position 0 is a starts-with test. The delivery's path "/today" follows the app's
    // host, and the query after it is left open.
    EXPECT_EQ(notes->history.back().rfind("https://notes.apps.halvorin.example/today?", 0), 0u);
}

TEST_F(RunEvents, ATapOpensTheAppOfItsNotification) {
    {
        std::lock_guard lock(reminders->mutex);
        record_delivery(reminders->book, 5, {"shop", "/cart"}, flow.test->fake->wall);
        // The newer delivery belongs to notes. A tap on id 5 must still open shop, so the lookup
        // goes by id and not by the latest entry.
        record_delivery(reminders->book, 6, {"notes", "/"}, flow.test->fake->wall);
    }
    flow.test->fake->advance_ms(3'600'000);  // long past: only the id can find it
    open_notified_app(flow.app(), 5);
    ASSERT_TRUE(eventually([&] { return exists("shop"); }));
    open_notified_app(flow.app(), 99);  // unknown and too old: nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(exists("notes"));
}

TEST_F(RunEvents, FocusRebuildsTheMenuAndMenuChoicesAreCarriedOut) {
    open_app("shop");
    flow.backend().set_focus("_launcher");
    // Taken after the launcher got the focus, so the one extra menu counted below comes from shop
    // gaining it.
    const int before = flow.menus->times_set("shop");
    flow.backend().set_focus("shop");
    EXPECT_EQ(flow.menus->times_set("shop"), before + 1);
    ASSERT_TRUE(flow.menus->window_menu("shop"));

    // The chosen item's id carries the window label and the action, and the script then runs in
    // that window.
    flow.backend().choose_menu("zv|shop|reload|");
    EXPECT_EQ(flow.scripts("shop").back(), "location.reload()");
}

TEST_F(RunEvents, TheExitGivesTheWindowInFrontOneLastTick) {
    open_app("notes");  // focused as it opens
    flow.test->fake->advance_ms(5'000);
    // The five seconds are not on disk yet, so finding them later proves that the exit wrote them.
    EXPECT_FALSE(flow.test->dir.exists("usage.jsonl"));
    flow.app().exit(0);
    std::string lines = flow.test->dir.read("usage.jsonl");
    EXPECT_NE(lines.find("\"notes\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("5000"), std::string::npos) << lines;
}

TEST_F(RunEvents, TheLaunchersMenuIsSetAtSetUp) {
    // The test sends no event of its own, so the menu must come from the fixture's set-up.
    ASSERT_TRUE(flow.menus->window_menu("_launcher"));
}

}  // namespace
}  // namespace halvorin::app_host
