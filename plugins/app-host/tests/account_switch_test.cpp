/*
 * Exercises two launcher commands that can pause, app_account and clear_device, on headless
 * windows whose clock moves when a test advances it. A pausing command would block the test thread
 * for good, so it runs through std::async while the test watches windows, files and cookies for
 * progress, advances the clock and then collects the answer. Some calls expected to return without
 * a pause are made directly, where an unexpected pause would hang. The account slot and the user
 * apps are shared with the command's thread and are read under their mutexes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "halvorin/app_host/app_account.hpp"
#include "halvorin/app_host/clear_device.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/tool_windows.hpp"
#include "halvorin/framework/headless/cookies.hpp"
#include "window_support.hpp"

namespace halvorin::app_host {
namespace {

using namespace std::chrono_literals;
using framework::headless::Op;
using testing::eventually;
using testing::start_window_test;
using testing::WindowTest;

using Answer = Result<json::OrderedJson, HostError>;

void open_launcher(WindowTest& w) {
    framework::WindowDesc launcher;
    launcher.label = "_launcher";
    launcher.url = "https://launcher.test/";
    ASSERT_TRUE(w.app().create_window(launcher));
}

// Waits, bounded, for a call running on another thread.
bool finishes(const std::future<Answer>& call) { return call.wait_for(10s) == std::future_status::ready; }
// A zero wait just polls. std::launch::async rules out a deferred call, so timeout here means that
// the thread has not returned yet.
bool still_running(const std::future<Answer>& call) { return call.wait_for(0s) == std::future_status::timeout; }

// Copies the slot while holding its mutex, since app_account may be changing it on another thread.
AccountSlot slot(const WindowTest& w) {
    std::lock_guard lock(w.state().account.mutex);
    return w.state().account.value;
}

std::string error_text_of(const Answer& answer) { return answer ? std::string("null") : describe_host_error(answer.error()); }

TEST(AppAccount, ChangeKeepsTheAccountThenClosesAppWindowsAfterTheWait) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    ASSERT_TRUE(open_tool_window(w->app(), "calc", "Calculator"));
    auto call = std::async(std::launch::async, [&] { return app_account(w->app(), "_launcher", "acct_1"); });
    ASSERT_TRUE(eventually([&] { return !w->window("notes")->visible; }));
    // No further polling is needed here: by the time the window is hidden, the file and the slot
    // must already hold the new account.
    EXPECT_EQ(w->test->dir.read("app-account"), "acct_1");
    EXPECT_FALSE(w->test->dir.exists("app-account.tmp"));
    EXPECT_EQ(slot(*w), AccountSlot::account("acct_1"));

    // 2499 ms plus 1 ms reaches the 2500 ms pause exactly, so the hidden window must survive until
    // the last millisecond.
    w->app().runtime().advance(2499ms);
    EXPECT_TRUE(still_running(call));
    EXPECT_TRUE(w->window("notes"));
    w->app().runtime().advance(1ms);
    ASSERT_TRUE(finishes(call));
    auto answer = call.get();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_FALSE(w->window("notes"));
    EXPECT_TRUE(w->recent().empty());
    // Tool windows are not app pages: left alone.
    ASSERT_TRUE(w->window("_tool-calc"));
    EXPECT_TRUE(w->window("_tool-calc")->visible);

    // The same account again: nothing moves, no wait.
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    auto again = app_account(w->app(), "_launcher", "acct_1");
    ASSERT_TRUE(again);
    EXPECT_TRUE(w->window("maps")->visible);
}

TEST(AppAccount, RefusalsChangeNothing) {
    auto w = start_window_test();
    w->set_account(AccountSlot::account("acct_1"));
    // A lone dash stands for signed out in the app-account file, so it cannot also be an id. 129
    // characters is one over the longest id.
    const std::pair<std::string, std::string> cases[] = {
        {"-", "not a page the launcher opens outside itself"},
        {"", "not a page the launcher opens outside itself"},
        {"a b", "not a page the launcher opens outside itself"},
        {std::string(129, 'a'), "not a page the launcher opens outside itself"},
    };
    for (const auto& [user, text] : cases) {
        EXPECT_EQ(error_text_of(app_account(w->app(), "_launcher", user)), text) << user;
    }
    EXPECT_EQ(error_text_of(app_account(w->app(), "maps", "acct_2")), "only the launcher may do this");
    EXPECT_EQ(error_text_of(app_account(w->app(), "_launcher ", std::nullopt)), "only the launcher may do this");
    EXPECT_EQ(slot(*w), AccountSlot::account("acct_1"));
    // set_account filled the slot in memory without writing the file, so a file here would come
    // from a refused call.
    EXPECT_FALSE(w->test->dir.exists("app-account"));
    // The longest id passes.
    EXPECT_EQ(error_text_of(app_account(w->app(), "_launcher", std::string(128, 'a'))), "null");
}

// A slot that is not known differs from one that is signed out: going from the first to the second
// counts as a change and writes the file, although no account is involved.
TEST(AppAccount, FirstCallWritesEvenWithoutWindowsAndSignOutWritesADash) {
    auto w = start_window_test();
    ASSERT_EQ(slot(*w), AccountSlot::not_known());
    // Nothing open: no wait, so the call ends with the clock standing still.
    auto call = std::async(std::launch::async, [&] { return app_account(w->app(), "_launcher", std::nullopt); });
    ASSERT_TRUE(finishes(call));
    EXPECT_EQ(error_text_of(call.get()), "null");
    EXPECT_EQ(w->test->dir.read("app-account"), "-");
    EXPECT_EQ(slot(*w), AccountSlot::signed_out());
    // Signed out twice is unchanged.
    EXPECT_EQ(error_text_of(app_account(w->app(), "_launcher", std::nullopt)), "null");

    auto in = std::async(std::launch::async, [&] { return app_account(w->app(), "_launcher", "acct_1"); });
    ASSERT_TRUE(finishes(in));
    EXPECT_EQ(w->test->dir.read("app-account"), "acct_1");
}

TEST(AppAccount, FailedWriteStillClosesTheOldAccountsWindows) {
    auto w = start_window_test();
    std::filesystem::create_directories(w->test->dir / "app-account.tmp");  // the write cannot go through
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    auto call = std::async(std::launch::async, [&] { return app_account(w->app(), "_launcher", "acct_1"); });
    ASSERT_TRUE(eventually([&] { return !w->window("notes")->visible; }));
    w->app().runtime().advance(2500ms);
    ASSERT_TRUE(finishes(call));
    auto answer = call.get();
    // The failed save does not stop the switch: the slot moves on, the old window is closed, and
    // the answer still reports the Io error.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, HostError::Kind::Io);
    EXPECT_FALSE(answer.error().message.empty());
    EXPECT_FALSE(w->window("notes"));
    EXPECT_EQ(slot(*w), AccountSlot::account("acct_1"));
    EXPECT_FALSE(w->test->dir.exists("app-account"));
}

TEST(AppAccount, WindowThatCannotCloseIsPrintedAndTheOthersClose) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    w->backend().fail_next("maps", Op::destroy, "stuck");
    w->backend().fail_next("notes", Op::hide, "no hiding");  // ignored
    ::testing::internal::CaptureStderr();
    auto call = std::async(std::launch::async, [&] { return app_account(w->app(), "_launcher", "acct_1"); });
    // maps is the one to watch, because the failed hide leaves notes visible until it is
    // destroyed.
    ASSERT_TRUE(eventually([&] { return !w->window("maps")->visible; }));
    w->app().runtime().advance(2500ms);
    ASSERT_TRUE(finishes(call));
    auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_text_of(call.get()), "null");
    EXPECT_EQ(printed, "app-host: maps not closed after the account changed: stuck\n");
    EXPECT_TRUE(w->window("maps"));
    EXPECT_FALSE(w->window("notes"));
}

// The slot and the file have separate mutexes, so a switch can change the slot while the writing
// is held up. Whichever call gets the file mutex first, the file must end with the account set
// last.
TEST(AppAccount, OverlappingSwitchesLeaveTheLaterAccountInTheFile) {
    auto w = start_window_test();
    for (int round = 0; round < 5; ++round) {
        // Fresh ids for each round make both calls real changes; repeating the current account
        // would return early and write nothing.
        const std::string first = "first_" + std::to_string(round);
        const std::string later = "later_" + std::to_string(round);
        // Declared outside the block so that the mutex is released before anything waits on them.
        // A future from std::async waits for its thread when destroyed, and these threads need
        // that mutex.
        std::future<Answer> a, b;
        {
            // Both calls change the slot, then wait for the file together.
            std::unique_lock hold(w->state().account_written.mutex);
            a = std::async(std::launch::async, [&] { return app_account(w->app(), "_launcher", first); });
            // Seeing the first account in the slot before starting the other call fixes which
            // switch is the later one.
            ASSERT_TRUE(eventually([&] { return slot(*w) == AccountSlot::account(first); }));
            b = std::async(std::launch::async, [&] { return app_account(w->app(), "_launcher", later); });
            ASSERT_TRUE(eventually([&] { return slot(*w) == AccountSlot::account(later); }));
        }
        ASSERT_TRUE(finishes(a) && finishes(b));
        EXPECT_EQ(error_text_of(a.get()), "null");
        EXPECT_EQ(error_text_of(b.get()), "null");
        EXPECT_EQ(w->test->dir.read("app-account"), later);
    }
}

// Window test with a launcher, a cookie store and one user app in place. The store is shared with
// the app, so a test can add cookies, make clearing fail and count the clears.
struct ClearTest {
    std::unique_ptr<WindowTest> w = start_window_test();
    std::shared_ptr<framework::headless::HeadlessCookies> cookies =
        std::make_shared<framework::headless::HeadlessCookies>();
    ClearTest() {
        w->app().state().manage<framework::Cookies>(cookies);
        open_launcher(*w);
        std::lock_guard lock(w->state().user_apps.mutex);
        w->state().user_apps.value["u-mine"] = json::Json{{"slug", "u-mine"}, {"name", "Mine"}};
    }
    bool user_apps_empty() const {
        std::lock_guard lock(w->state().user_apps.mutex);
        return w->state().user_apps.value.empty();
    }
};

TEST(ClearDevice, LeavesOnlyTheLauncherAndClearsSiteDataBetweenThePauses) {
    ClearTest t;
    auto& w = *t.w;
    ASSERT_TRUE(open_tool_window(w.app(), "maps", "Maps"));
    ASSERT_TRUE(open_app_window(w.app(), "notes", std::nullopt));
    ASSERT_TRUE(open_app_window(w.app(), "maps", std::nullopt));
    framework::Cookie cookie;
    cookie.name = "a";
    cookie.domain = "halvorin.example";
    ASSERT_TRUE(t.cookies->add(cookie));
    auto call = std::async(std::launch::async, [&] { return clear_device(w.app(), "_launcher"); });
    // The tool window goes last, so its absence marks the end of the closing phase.
    ASSERT_TRUE(eventually([&] { return !w.window("_tool-maps"); }));
    // App windows close through the registries, most recent first; then the rest goes.
    EXPECT_EQ(w.backend().destroyed(), (std::vector<std::string>{"maps", "notes", "_tool-maps"}));
    EXPECT_TRUE(t.user_apps_empty());
    EXPECT_TRUE(w.recent().empty());

    w.app().runtime().advance(299ms);
    EXPECT_EQ(t.cookies->times_cleared(), 0);
    w.app().runtime().advance(1ms);
    // Clearing happens at 300 ms on the command's thread, hence the polling. The second pause then
    // takes 1199 + 1 = 1200 ms before the answer.
    ASSERT_TRUE(eventually([&] { return t.cookies->times_cleared() == 1; }));
    EXPECT_TRUE(t.cookies->all().empty());
    w.app().runtime().advance(1199ms);
    EXPECT_TRUE(still_running(call));
    w.app().runtime().advance(1ms);
    ASSERT_TRUE(finishes(call));
    EXPECT_EQ(error_text_of(call.get()), "null");
    EXPECT_EQ(w.backend().window_labels(), std::vector<std::string>{"_launcher"});
    EXPECT_EQ(t.cookies->times_cleared(), 1);
}

TEST(ClearDevice, FailuresEndTheCommandWithTheirText) {
    {
        ClearTest t;
        EXPECT_EQ(error_text_of(clear_device(t.w->app(), "maps")), "only the launcher may do this");
        EXPECT_FALSE(t.user_apps_empty());
    }
    {
        // Closing an app window fails: the later ones stay open.
        ClearTest t;
        auto& w = *t.w;
        ASSERT_TRUE(open_app_window(w.app(), "notes", std::nullopt));
        ASSERT_TRUE(open_app_window(w.app(), "maps", std::nullopt));
        w.backend().fail_next("maps", Op::destroy, "stuck");
        // maps was opened last and so is closed first; its failure ends the command before notes
        // is reached. The user apps are emptied earlier, so they are gone even so. The error comes
        // before the first pause, which lets this run on the test thread.
        EXPECT_EQ(error_text_of(clear_device(w.app(), "_launcher")), "stuck");
        EXPECT_TRUE(t.user_apps_empty());
        EXPECT_TRUE(w.window("notes"));
        EXPECT_EQ(t.cookies->times_cleared(), 0);
    }
    {
        // Destroying a tool window fails.
        ClearTest t;
        auto& w = *t.w;
        ASSERT_TRUE(open_tool_window(w.app(), "maps", "Maps"));
        w.backend().fail_next("_tool-maps", Op::destroy, "tool stuck");
        EXPECT_EQ(error_text_of(clear_device(w.app(), "_launcher")), "tool stuck");
        EXPECT_EQ(t.cookies->times_cleared(), 0);
    }
    {
        // Clearing fails after the first pause.
        ClearTest t;
        auto& w = *t.w;
        t.cookies->fail_next("clear", "store busy");
        auto call = std::async(std::launch::async, [&] { return clear_device(w.app(), "_launcher"); });
        // Nothing visible tells when the command has reached its pause, and an advance made before
        // that would not count towards it, so each poll moves the clock another 300 ms until the
        // answer arrives.
        ASSERT_TRUE(eventually([&] {
            w.app().runtime().advance(300ms);
            return call.wait_for(0s) == std::future_status::ready;
        }));
        EXPECT_EQ(error_text_of(call.get()), "store busy");
    }
}

}  // namespace
}  // namespace halvorin::app_host
