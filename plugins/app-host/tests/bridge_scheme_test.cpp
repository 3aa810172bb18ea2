/*
 * Tests the bridge as a page reaches it: a request to the custom scheme is posted on behalf of a
 * window in a test app, and the answer's status, headers and body are checked. Opening an app
 * window creates the record that admission later looks up, so those tests open the window before
 * posting. The confirmation step is tested apart from the scheme, first with a stubbed endpoint
 * and then through the real confirm_dialog with scripted dialog answers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "halvorin/app_host/bridge_endpoint.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/app_host/tool_windows.hpp"
#include "halvorin/core/nfc.hpp"
#include "window_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::app_origin;
using testing::start_window_test;

// The label tells the backend which window is asking, independently of the Origin header, so a
// test can make the two disagree.
framework::SchemeResponse post(testing::WindowTest& w, const std::string& label, std::string body,
                               std::optional<std::string> origin, std::string method = "POST") {
    framework::SchemeRequest request;
    request.method = std::move(method);
    request.url = "halvorin-bridge://localhost/";
    request.headers.emplace_back("Content-Type", "text/plain;charset=UTF-8");
    if (origin) request.headers.emplace_back("Origin", *origin);
    request.body = std::move(body);
    return w.backend().request(label, std::move(request));
}

// The array form of a request: version, id, capability and method, in that order.
const std::string kState = R"([1,"a1","notify.ask","state"])";

// The app state and the caller share the same object, so a test can change the reminder book after
// the app has started using it.
std::shared_ptr<Reminders> add_reminders(testing::WindowTest& w) {
    auto reminders = load_reminders(std::nullopt, w.test->clock());
    w.app().state().manage(reminders);
    return reminders;
}

// The same question is asked twice. With no Reminders in the app state the answer is
// "unavailable"; a freshly loaded one, which has no report yet, makes it "pending".
TEST(BridgeScheme, NotifyStateThroughTheScheme) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    auto before = post(*w, "maps", kState, app_origin("maps"));
    EXPECT_EQ(before.status, 200);
    EXPECT_EQ(before.body, R"({"id":"a1","ok":true,"result":{"state":"unavailable"},"v":1})");
    EXPECT_EQ(framework::find_header(before.headers, "content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(framework::find_header(before.headers, "access-control-allow-origin"), app_origin("maps"));

    add_reminders(*w);
    auto pending = post(*w, "maps", kState, app_origin("maps"));
    EXPECT_EQ(pending.body, R"({"id":"a1","ok":true,"result":{"state":"pending"},"v":1})");
}

// With a report that is in, a signed-in person, an undecided permission and a wish for
// notifications, asking gives "asking". The launcher window has to exist, since the prompt is
// raised by running a script in it.
TEST(BridgeScheme, AskRaisesTheLaunchersPrompt) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    framework::WindowDesc launcher;
    launcher.label = "_launcher";
    launcher.url = "https://launcher.test/";
    ASSERT_TRUE(w->app().create_window(launcher));
    auto reminders = add_reminders(*w);
    {
        // The inner block releases the mutex before the request is posted, so the test does not
        // hold it while the handler works with the same book.
        std::lock_guard lock(reminders->mutex);
        reminders->book.report.reported = true;
        reminders->book.report.signed_in = true;
        reminders->book.report.permission = NotifyPermission::default_;
        reminders->book.report.wanted = true;
    }
    auto asked = post(*w, "maps", R"([1,"a2","notify.ask","ask"])", app_origin("maps"));
    EXPECT_EQ(asked.body, R"({"id":"a2","ok":true,"result":{"state":"asking"},"v":1})");
    // Comparing the whole list shows that the event was dispatched exactly once and nothing else
    // ran in the launcher.
    EXPECT_EQ(w->window("_launcher")->scripts,
              std::vector<std::string>{"window.dispatchEvent(new Event('halvorin:notify-ask'))"});
}

// The tool window is refused with the shell's origin and with its app's origin, so its label alone
// rules it out. For the app window it is the origin that fails, either because it belongs to
// another app or because it is absent.
TEST(BridgeScheme, OnlyAppWindowsOnTheirOwnOrigin) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    ASSERT_TRUE(open_tool_window(w->app(), "calc", "Calc"));
    EXPECT_EQ(post(*w, "_tool-calc", kState, "https://halvorin.example").status, 403);
    EXPECT_EQ(post(*w, "_tool-calc", kState, app_origin("calc")).status, 403);
    EXPECT_EQ(post(*w, "maps", kState, app_origin("notes")).status, 403);
    auto forbidden = post(*w, "maps", kState, std::nullopt);
    EXPECT_EQ(forbidden.status, 403);
    EXPECT_FALSE(framework::find_header(forbidden.headers, "Access-Control-Allow-Origin"));

    // The preflight carries the six CORS headers.
    auto options = post(*w, "maps", "", app_origin("maps"), "OPTIONS");
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.headers.size(), 6u);
}

// The body is a valid request padded to one byte over the limit. The 204 with CORS headers shows
// that it passed the window and origin checks and was dropped only at admission.
TEST(BridgeScheme, OversizedBodyReachesAdmissionAndGetsNoReply) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    std::string body = kState;
    body.append(kMaxBridgeBodyBytes + 1 - body.size(), ' ');
    auto dropped = post(*w, "maps", body, app_origin("maps"));
    EXPECT_EQ(dropped.status, 204);
    EXPECT_TRUE(dropped.body.empty());
    EXPECT_EQ(framework::find_header(dropped.headers, "Access-Control-Allow-Origin"), app_origin("maps"));
}

// A body too big for the scheme must not skip the usual order of checks. The wrong window or
// origin still gives 403 without CORS headers, a wrong method gives 405, and only a request that
// is otherwise in order ends as an empty 204.
TEST(BridgeScheme, BodiesOverTheSchemeCapAreCheckedByWindowAndOriginFirst) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    framework::WindowDesc launcher;
    launcher.label = "_launcher";
    launcher.url = "https://launcher.test/";
    ASSERT_TRUE(w->app().create_window(launcher));
    // 5,242,880 bytes. The content is not JSON, which does not matter, because none of the
    // expected answers depends on reading it.
    const std::string huge(5 * 1024 * 1024, 'x');

    auto dropped = post(*w, "maps", huge, app_origin("maps"));
    EXPECT_EQ(dropped.status, 204);
    EXPECT_TRUE(dropped.body.empty());
    EXPECT_EQ(dropped.headers.size(), 6u);
    EXPECT_EQ(framework::find_header(dropped.headers, "Access-Control-Allow-Origin"), app_origin("maps"));

    auto launcher_post = post(*w, "_launcher", huge, app_origin("maps"));
    EXPECT_EQ(launcher_post.status, 403);
    EXPECT_FALSE(framework::find_header(launcher_post.headers, "Access-Control-Allow-Origin"));
    auto foreign = post(*w, "maps", huge, app_origin("notes"));
    EXPECT_EQ(foreign.status, 403);
    EXPECT_FALSE(framework::find_header(foreign.headers, "Access-Control-Allow-Origin"));
    EXPECT_EQ(post(*w, "maps", huge, app_origin("maps"), "PUT").status, 405);
}

// With the record forgotten, the label and origin still match, so the answer is a silent 204 and
// not a 403.
TEST(BridgeScheme, ClosedWindowHasNoRecordAndGetsNoReply) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    forget_app_window(w->state(), "maps", std::nullopt);
    auto gone = post(*w, "maps", kState, app_origin("maps"));
    EXPECT_EQ(gone.status, 204);
    EXPECT_TRUE(gone.body.empty());
}

// The confirmation step, which no capability reaches on this platform yet.
struct TapFixture {
    std::vector<ConfirmPrompt> prompts;
    bool answer = false;
    // The admit stub returns this whatever it is given, so a test sets the admitted request
    // directly and the "{}" body in send is only a filler.
    AdmittedRequest admitted;

    BridgeEndpoint endpoint() {
        BridgeEndpoint e;
        e.apps_domain = "apps.halvorin.example";
        e.page_url = [](std::string_view) { return std::string("https://maps.apps.halvorin.example/"); };
        e.admit = [this](std::string_view, std::string_view, std::string_view) {
            return std::optional<AdmissionOutcome>(admitted);
        };
        // Keeps each prompt before answering, so a test can check both the wording and whether a
        // question was asked at all.
        e.confirm = [this](const ConfirmPrompt& prompt) {
            prompts.push_back(prompt);
            return answer;
        };
        e.display_name = [](std::string_view) { return std::string("Maps"); };
        e.notify = [](std::string_view, const std::optional<json::Json>&) { return std::string("off"); };
        return e;
    }

    BridgeResponse send() {
        BridgeRequest request{"maps", "POST", {{"Origin", "https://maps.apps.halvorin.example"}}, "{}"};
        return serve_bridge_request(endpoint(), request);
    }
};

// Declining ends the request with a "cancelled" error under its own id. The prompt is built from
// the capability, the app's display name and the shared title, so "Hi" appears above the fixed
// sentence.
TEST(BridgeScheme, TappedRequestsAreConfirmedFirst) {
    TapFixture f;
    f.admitted = AdmittedRequest{"s1", "maps", "share", json::Json{{"title", "Hi"}}, find_capability("share"), 1, true};
    auto declined = f.send();
    EXPECT_EQ(declined.body,
              R"({"error":{"code":"cancelled","message":"the person said no"},"id":"s1","ok":false,"v":1})");
    ASSERT_EQ(f.prompts.size(), 1u);
    EXPECT_EQ(f.prompts[0].title, "Share from Maps");
    EXPECT_EQ(f.prompts[0].message, "Hi\n\nPick where to send this next.");

    // After a yes the request goes on to its handler, and the reply must equal what
    // handle_nfc_request gives for the same request.
    f.answer = true;
    auto confirmed = f.send();
    EXPECT_EQ(confirmed.body, handle_nfc_request(f.admitted));
    EXPECT_NE(confirmed.body.find("not implemented in this build"), std::string::npos);

    // NFC asks nothing here: its own module answers.
    f.prompts.clear();
    // The fixture would still answer yes, so it is the empty prompt list, checked below, that
    // shows the question was skipped.
    f.admitted = AdmittedRequest{"n1", "maps", "read", std::nullopt, find_capability("nfc"), 1, true};
    EXPECT_EQ(f.send().body, handle_nfc_request(f.admitted));
    EXPECT_TRUE(f.prompts.empty());
}

// The question waits on a thread that may wait; on the main thread, which
// shows dialogs in its loop and never waits for one, it is a no unasked.
TEST(BridgeScheme, ConfirmDialogIsYesOnlyForTheConfirmingButton) {
    auto w = start_window_test();
    const ConfirmPrompt prompt{"Allow Maps to do this?", "", "Allow", "Cancel"};
    // Runs the call on a second thread and joins it before reading the result, so the plain bool
    // is never read while it may still be written.
    auto confirm_elsewhere = [&] {
        bool yes = false;
        std::thread asker([&] { yes = confirm_dialog(w->app(), prompt); });
        asker.join();
        return yes;
    };
    // The answer is a button index in the order of the prompt's buttons: 0 is "Allow" and 1 is
    // "Cancel". A dialog closed without a choice and one that fails to open both count as no.
    w->dialogs->answer_message(0);
    EXPECT_TRUE(confirm_elsewhere());
    w->dialogs->answer_message(1);
    EXPECT_FALSE(confirm_elsewhere());
    w->dialogs->answer_message(std::nullopt);
    EXPECT_FALSE(confirm_elsewhere());
    w->dialogs->fail_next("message", "no screen");
    EXPECT_FALSE(confirm_elsewhere());
    // The next check only means something on the main thread, so the test stops here if it is
    // running elsewhere.
    ASSERT_TRUE(w->app().is_main_thread());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(confirm_dialog(w->app(), prompt));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "app-host: \"Allow Maps to do this?\" was not asked: the shell cannot wait for it here\n");
    auto shown = w->dialogs->messages();
    // Five questions were put but only three dialogs are recorded: the failed one and the one
    // refused on the main thread are not among them.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "Allow Maps to do this?");
    EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Allow", "Cancel"}));
    // A slug that cannot be resolved to an app is shown as it stands, so a prompt always has some
    // name to use.
    EXPECT_EQ(app_display_name(w->state(), "maps"), "Maps");
    EXPECT_EQ(app_display_name(w->state(), "zz"), "zz");
}

}  // namespace
}  // namespace halvorin::app_host
