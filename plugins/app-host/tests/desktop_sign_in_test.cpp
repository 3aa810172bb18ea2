/*
 * Follows the sign-in of an app window from its authorize request to a callback, a timeout or a
 * refusal. run_desktop_sign_in checks the request, records a pending entry, tells the launcher
 * through a script event and waits on the runtime's clock, which the tests advance by hand.
 * Whoever takes the entry out first settles the request: deliver_sign_in_result then sends the
 * callback to the window, or the waiting task reports the failure. Pending entries and window
 * instance ids are shared with worker threads and are read under their mutexes. The last tests
 * cover the badge script and the rule that one failure dialog is open at a time.
 */
#include "halvorin/app_host/desktop_sign_in.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "flows_support.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/desktop_menu.hpp"

namespace halvorin::app_host {
namespace {

using testing::eventually;
using testing::start_flow_app;

const std::string kAuthorize = "https://halvorin.example/api/auth/oauth2/authorize";

// The client name goes into both client_id and the redirect host, so a URL for "other" is
// consistent in itself and wrong only for the window that sends it. The extra text is appended as
// it stands and has to bring its own "&".
Url authorize_url(std::string_view client = "notes", std::string_view extra = "", std::string_view state = "s1") {
    std::string text = kAuthorize + "?response_type=code&client_id=" + std::string(client) +
                       "&redirect_uri=https%3A%2F%2F" + std::string(client) +
                       ".apps.halvorin.example%2Fauth%2Fcallback&scope=openid&state=" + std::string(state) +
                       "&code_challenge=abc&code_challenge_method=S256" + std::string(extra);
    auto url = Url::parse(text);
    // A fatal gtest assertion needs a void function, so a helper that returns a value stops the
    // run by other means.
    if (!url) std::abort();
    return *url;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::size_t count_of(const std::vector<std::string>& list, std::string_view item) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
}

// Starts with a launcher and one app window that has an instance id, which is what a request needs
// to get as far as waiting.
struct SignInTest : ::testing::Test {
    testing::FlowApp flow = start_flow_app();
    // Windows opened by open_app get this id; a result carrying another number belongs to an
    // earlier or later window of the same name.
    static constexpr std::uint64_t kInstance = 7;

    void SetUp() override {
        flow.cache_catalog();
        flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
        open_app("notes");
    }
    void open_app(const std::string& slug) {
        flow.open_window(slug, "https://" + slug + ".apps.halvorin.example/");
        // The test thread shares this map with the app's workers, hence the lock. Without the
        // entry a sign-in request from the window is ignored.
        std::lock_guard lock(flow.state().window_ids.mutex);
        flow.state().window_ids.value[slug] = kInstance;
    }
    // Each request that reaches the launcher leaves one such script there, so the count tells how
    // many were passed on.
    std::size_t launcher_events() const { return count_of(flow.scripts("_launcher"), kAppSignInEventScript); }
    void wait_for_launcher_events(std::size_t n) const {
        // The script is evaluated from another thread, so the count is polled. A fatal failure
        // here returns from this helper, not from the test that called it.
        ASSERT_TRUE(eventually([&] { return launcher_events() == n; }));
    }
    // Plays the part of whoever settles a request: it removes the entry and returns it, or gives
    // nothing when the window has none waiting.
    std::optional<PendingSignIn> take_pending(const std::string& slug) {
        std::lock_guard lock(flow.state().sign_ins.mutex);
        auto& pending = flow.state().sign_ins.value;
        auto found = pending.entries.find(slug);
        if (found == pending.entries.end()) return std::nullopt;
        // The sequence is read from the entry itself under the same lock, so it matches the
        // request that is current at this moment.
        return take_pending_sign_in(pending, slug, found->second.sequence);
    }
    // Eight seconds of the runtime's clock, the full wait, pass without any real delay.
    void advance_wait() { flow.app().runtime().advance(std::chrono::seconds(8)); }
};

TEST_F(SignInTest, ARefusedRequestIsPrintedAndShownUnlessSilent) {
    ::testing::internal::CaptureStderr();
    // The redirect names "other" while the window is "notes". A refusal ends the task without a
    // wait, so get() returns though the clock is never moved.
    run_desktop_sign_in(flow.app(), "notes", authorize_url("other")).get();
    run_desktop_sign_in(flow.app(), "notes", authorize_url("other", "&prompt=none")).get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "app-host: refused an authorize request from notes: WrongClient\n"
              "app-host: refused an authorize request from notes: WrongClient\n");
    auto shown = flow.dialogs->messages();
    // Two refusals were printed but one dialog was shown: with prompt=none the app asked for no
    // interaction.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Couldn’t sign in to Notes");
    EXPECT_EQ(shown[0].message, kSignInRefusedMessage);
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Open Halvorin", "Close"}));
    EXPECT_EQ(launcher_events(), 0u);
    EXPECT_FALSE(sign_in_dialog_open);
}

TEST_F(SignInTest, TheLauncherFinishesWithinTheWait) {
    ::testing::internal::CaptureStderr();
    auto task = run_desktop_sign_in(flow.app(), "notes", authorize_url());
    // The pending entry is there once the event has gone out, so taking it any earlier could find
    // nothing.
    wait_for_launcher_events(1);
    EXPECT_TRUE(contains(flow.scripts("notes"), signing_in_badge_script()));

    // What the launcher's finishing command does with the app's callback.
    auto taken = take_pending("notes");
    ASSERT_TRUE(taken);
    auto callback = Url::parse("https://notes.apps.halvorin.example/auth/callback?code=c1&state=s1");
    // The instance comes from the entry, which ties the result to the window that asked and not to
    // whichever one holds the name later.
    deliver_sign_in_result(flow.app(), "notes", taken->instance, *callback);
    EXPECT_EQ(flow.scripts("notes").back(),
              R"(location.replace("https://notes.apps.halvorin.example/auth/callback?code=c1&state=s1"))");

    // The task is still waiting at this point. When its time is up it finds the entry gone, so it
    // neither prints nor shows a dialog.
    advance_wait();
    task.get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(flow.dialogs->messages().empty());
}

TEST_F(SignInTest, ALauncherThatNeverAnswersTimesOutAfterEightSeconds) {
    flow.dialogs->answer_message(0);  // "Open Halvorin"
    (void)flow.app().window("_launcher")->hide();
    ::testing::internal::CaptureStderr();
    auto task = run_desktop_sign_in(flow.app(), "notes", authorize_url());
    wait_for_launcher_events(1);
    // 7999 ms is the last moment before the limit; the single millisecond further down completes
    // the eight seconds.
    flow.app().runtime().advance(std::chrono::milliseconds(7999));
    // Gives the workers real time to finish the task too early, which the next check would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(task.ready());
    flow.app().runtime().advance(std::chrono::milliseconds(1));
    task.get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: notes not signed in (no answer)\n");
    // The badge set at the start has to be taken off again, since the page stays where it is after
    // a failure.
    EXPECT_EQ(flow.scripts("notes").back(), signing_in_badge_removal_script());
    auto shown = flow.dialogs->messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Halvorin didn’t answer in time. Check your connection, then try again.");
    EXPECT_TRUE(flow.backend().window("_launcher")->visible);  // brought forward
    EXPECT_EQ(flow.calls("_launcher").back(), "focus");
}

TEST_F(SignInTest, WaitingSignInsLeaveTheWorkersFree) {
    open_app("shop");
    open_app("calc");
    auto notes = run_desktop_sign_in(flow.app(), "notes", authorize_url("notes"));
    auto shop = run_desktop_sign_in(flow.app(), "shop", authorize_url("shop"));
    auto calc = run_desktop_sign_in(flow.app(), "calc", authorize_url("calc"));
    wait_for_launcher_events(3);
    // More waits than workers: other work still runs before the clock moves.
    auto other = flow.app().runtime().spawn([] { return 1; });
    // A wait that blocked its worker would leave no thread for this task, and it would not become
    // ready until the clock moved.
    EXPECT_TRUE(eventually([&] { return other.ready(); }));
    EXPECT_FALSE(notes.ready());
    advance_wait();
    notes.get();
    shop.get();
    calc.get();
    // The workers may still touch the map, so it is read under the lock. A timeout has to remove
    // its entry, or the next request of that app could be taken for a repeat.
    std::lock_guard lock(flow.state().sign_ins.mutex);
    EXPECT_TRUE(flow.state().sign_ins.value.entries.empty());
}

// With no launcher window there is nobody to wait for, so the task skips the wait and reports the
// same failure as a timeout.
TEST_F(SignInTest, WithoutALauncherTheFailureFollowsAtOnce) {
    (void)flow.app().window("_launcher")->destroy();
    ::testing::internal::CaptureStderr();
    run_desktop_sign_in(flow.app(), "notes", authorize_url()).get();  // no advance of the clock
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: notes not signed in (no answer)\n");
    EXPECT_EQ(flow.dialogs->messages().size(), 1u);
}

TEST_F(SignInTest, ASilentTimeoutRedirectsWithLoginRequired) {
    ::testing::internal::CaptureStderr();
    auto task = run_desktop_sign_in(flow.app(), "notes", authorize_url("notes", "&prompt=none"));
    wait_for_launcher_events(1);
    advance_wait();
    task.get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: notes not signed in (no answer)\n");
    // The whole list is compared, so it also proves that no badge was put on the page. The error
    // goes to the app's own callback with the state of its request, which lets the app match the
    // answer to what it asked.
    EXPECT_EQ(flow.scripts("notes"),
              (std::vector<std::string>{R"(location.replace("https://notes.apps.halvorin.example/auth/callback?)"
                                        R"(error=login_required&state=s1"))"}));
    EXPECT_TRUE(flow.dialogs->messages().empty());
}

TEST_F(SignInTest, AResultForAWindowThatLeftItsPagesOrWasReopenedIsDropped) {
    auto callback = *Url::parse("https://notes.apps.halvorin.example/auth/callback?code=c&state=s");
    // The window holds instance 7 and this result carries 8, so it is dropped even though the
    // window is open and on its own pages.
    deliver_sign_in_result(flow.app(), "notes", kInstance + 1, callback);  // reopened since
    // Now the instance is right but the page is foreign; a callback holds a sign-in code that must
    // not be handed to another site.
    flow.backend().navigate_from_page("notes", "https://elsewhere.example/");
    ::testing::internal::CaptureStderr();
    deliver_sign_in_result(flow.app(), "notes", kInstance, callback);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: notes left its own pages; its sign-in was dropped\n");
    EXPECT_TRUE(flow.scripts("notes").empty());

    // A failed evaluation falls back to navigating.
    flow.backend().navigate_from_page("notes", "https://notes.apps.halvorin.example/x");
    // The script is the first choice because location.replace leaves no extra history entry; when
    // it cannot run, the window is navigated to the same address, which the history then shows.
    flow.backend().fail_next("notes", framework::headless::Op::eval, "no web view");
    deliver_sign_in_result(flow.app(), "notes", kInstance, callback);
    EXPECT_EQ(flow.backend().window("notes")->history.back(), callback.href());
}

TEST_F(SignInTest, AClosedWindowEndsItsSignInQuietly) {
    ::testing::internal::CaptureStderr();
    auto task = run_desktop_sign_in(flow.app(), "notes", authorize_url());
    wait_for_launcher_events(1);
    take_pending("notes");  // what forgetting the window does
    // The task wakes after the full wait and finds no entry, which is how it knows that there is
    // no window left to report to.
    advance_wait();
    task.get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(flow.dialogs->messages().empty());
}

TEST_F(SignInTest, ARepeatedRequestWaitsOnceAndAChangedOneReplacesIt) {
    ::testing::internal::CaptureStderr();
    auto first = run_desktop_sign_in(flow.app(), "notes", authorize_url());
    wait_for_launcher_events(1);
    // An identical request while the first is pending does not signal the launcher again, and its
    // task does not wait.
    run_desktop_sign_in(flow.app(), "notes", authorize_url()).get();  // the same: ends at once
    EXPECT_EQ(launcher_events(), 1u);
    // A different state is enough to make it a new request: a callback with the old state would no
    // longer suit the page. The launcher is signalled again, hence two events.
    auto second = run_desktop_sign_in(flow.app(), "notes", authorize_url("notes", "", "s2"));
    wait_for_launcher_events(2);
    advance_wait();
    first.get();
    second.get();
    // Only the newer request timed out.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: notes not signed in (no answer)\n");
}

TEST_F(SignInTest, ThePersonsOwnGeneratedAppsSignInThroughTheBrowser) {
    const std::string slug = "u-23456789-bcdfghjkmnpq";
    open_app(slug);
    ::testing::internal::CaptureStderr();
    // No clock is moved and no launcher event is sent: the request is handed over to the browser
    // and the task is done.
    run_desktop_sign_in(flow.app(), slug, authorize_url(slug)).get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Opening the address runs in the background, so it may come after the task has ended.
    ASSERT_TRUE(eventually([&] { return flow.opener->opened().size() == 1; }));
    EXPECT_EQ(flow.opener->opened()[0], authorize_url(slug).href());

    ::testing::internal::CaptureStderr();
    // A silent request must not bring up a browser, so the app gets login_required at its callback
    // instead, and the printed reason is "refused" rather than "no answer".
    run_desktop_sign_in(flow.app(), slug, authorize_url(slug, "&prompt=none")).get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: " + slug + " not signed in (refused)\n");
    EXPECT_EQ(flow.scripts(slug).back(), "location.replace(\"https://" + slug +
                                             ".apps.halvorin.example/auth/callback?error=login_required&state=s1\")");
    EXPECT_EQ(launcher_events(), 0u);
}

TEST_F(SignInTest, AWindowWithoutAnInstanceIdIsIgnored) {
    // Opened through the flow app directly and not by open_app, so no instance id is recorded.
    // Such a request leaves no trace: no line, no event.
    flow.open_window("maps", "https://maps.apps.halvorin.example/");
    ::testing::internal::CaptureStderr();
    run_desktop_sign_in(flow.app(), "maps", authorize_url("maps")).get();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(launcher_events(), 0u);
}

TEST(AppWindowSignIn, AnAppWindowGetsItsMenuAndItsAuthorizeRequestReachesTheLauncher) {
    auto flow = start_flow_app();
    flow.cache_catalog();
    flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
    // Uses the real way of opening an app window, which sets its menu and hooks up its navigation;
    // the other tests call run_desktop_sign_in themselves.
    ASSERT_TRUE(open_app_window(flow.app(), "shop", std::nullopt).ok());
    ASSERT_TRUE(flow.menus->window_menu("shop"));
    EXPECT_EQ(flow.menus->window_menu("shop")->submenus.size(), 6u);

    // The page heads for the service's authorize URL: cancelled, and the sign-in starts.
    EXPECT_FALSE(flow.backend().navigate_from_page("shop", authorize_url("shop").href()));
    ASSERT_TRUE(eventually([&] { return count_of(flow.scripts("_launcher"), kAppSignInEventScript) == 1; }));
    {
        // The request came from the navigation handler, not from a task the test holds, so the
        // shared state is the place to see that it is waiting.
        std::lock_guard lock(flow.state().sign_ins.mutex);
        EXPECT_EQ(flow.state().sign_ins.value.order, (std::deque<std::string>{"shop"}));
    }
    ::testing::internal::CaptureStderr();
    flow.app().runtime().advance(kSignInWait);
    // There is no task to wait for here, so the dialog marks the end. The check on the printed
    // line relies on it being written before the dialog is shown.
    ASSERT_TRUE(eventually([&] { return flow.dialogs->messages().size() == 1; }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: shop not signed in (no answer)\n");
}

TEST(SilentSignIn, OnlyAnExactPromptNone) {
    EXPECT_TRUE(is_silent_sign_in(authorize_url("notes", "&prompt=none")));
    // %6F decodes to "o", so the second value is "none" after decoding, and it counts although
    // another prompt value stands before it.
    EXPECT_TRUE(is_silent_sign_in(authorize_url("notes", "&prompt=login&prompt=n%6Fne")));
    EXPECT_FALSE(is_silent_sign_in(authorize_url("notes", "&prompt=None")));
    // In a query "+" decodes to a space, so this value is "none" with a trailing space and does
    // not match; the comparison is exact, as the capital N above shows too.
    EXPECT_FALSE(is_silent_sign_in(authorize_url("notes", "&prompt=none+")));
    EXPECT_FALSE(is_silent_sign_in(authorize_url()));
}

TEST(SigningInBadge, IsTheBuiltInScript) {
    // The length is in bytes, and the ellipsis takes three of them in UTF-8. Any edit to the
    // script, even of its spacing, has to bring this number along.
    EXPECT_EQ(signing_in_badge_script().size(), 562u);
    EXPECT_NE(signing_in_badge_script().find("Signing in with Halvorin…"), std::string_view::npos);
    EXPECT_EQ(signing_in_badge_removal_script(),
              "(function(){var d=document.getElementById('__halvorin-signing-in');if(d)d.remove()})()");
}

// Dialogs that stay open until released, as a person who has not answered yet.
class HeldDialogs : public framework::Dialogs {
public:
    void message(const framework::MessageDialog& dialog, framework::MessageAnswer answer) override {
        std::lock_guard lock(mutex_);
        parents_.push_back(dialog.parent.value_or("-"));
        // Returning without an answer is what leaves the dialog open; the callback waits here
        // until release.
        open_.push_back(std::move(answer));
        changed_.notify_all();
    }
    void save_file(const framework::SaveDialog&, framework::SaveAnswer answer) override {
        answer(std::optional<std::string>());
    }
    bool wait_shown(std::size_t n) {
        std::unique_lock lock(mutex_);
        // Counts dialogs ever shown, not those still open, because release removes nothing from
        // parents_. A second dialog is therefore waited for with 2 even after the first was
        // closed.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return parents_.size() >= n; });
    }
    // The person closes the oldest dialog still up.
    void release() {
        // The callback is moved out under the lock and called after it is released. An answer that
        // led straight to another dialog would otherwise lock the same mutex twice.
        framework::MessageAnswer answer;
        {
            std::lock_guard lock(mutex_);
            if (open_.empty()) return;
            answer = std::move(open_.front());
            open_.erase(open_.begin());
        }
        // Index 1 is the second button, "Close" in the refusal dialog, so the launcher is not
        // brought forward.
        answer(std::optional<std::size_t>(1));
    }
    std::vector<std::string> parents() {
        std::lock_guard lock(mutex_);
        return parents_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> parents_;  // the window each dialog named, "-" for none
    std::vector<framework::MessageAnswer> open_;
};

TEST(SignInDialog, OnlyOneIsOpenAtATimeAndEachWindowShowsOneUntilThePersonActsThere) {
    auto flow = start_flow_app({}, false);
    auto held = std::make_shared<HeldDialogs>();
    // The cast registers the fake under the interface type, so that it takes the place of the
    // app's usual dialogs.
    flow.app().state().manage(std::static_pointer_cast<framework::Dialogs>(held));

    show_sign_in_failure(flow.app(), "notes", kSignInRefusedMessage);
    ASSERT_TRUE(held->wait_shown(1));
    EXPECT_TRUE(sign_in_dialog_open);
    show_sign_in_failure(flow.app(), "shop", kSignInTimeoutMessage);  // dropped while the first is open
    EXPECT_EQ(held->parents().size(), 1u);
    held->release();
    // The flag may be cleared on another thread after the answer, so it is polled; a failure shown
    // too early would still count as a second open dialog and be dropped.
    EXPECT_TRUE(testing::eventually([&] { return !sign_in_dialog_open; }));

    // Another window's first failure is shown; the first window's next one,
    // with no new input of the person there, is only printed.
    show_sign_in_failure(flow.app(), "notes", kSignInRefusedMessage);
    // The dialog dropped earlier did not use up this window's turn, so the failure is shown now,
    // while notes has already had its one.
    show_sign_in_failure(flow.app(), "shop", kSignInRefusedMessage);
    ASSERT_TRUE(held->wait_shown(2));
    held->release();
    EXPECT_TRUE(testing::eventually([&] { return !sign_in_dialog_open; }));
    // Four failures led to two dialogs: the first for notes and the second for shop.
    EXPECT_EQ(held->parents().size(), 2u);
}

}  // namespace
}  // namespace halvorin::app_host
