/*
 * Exercises the rules for what an app window may do: where it navigates, which pages go to the
 * browser, which devices it may use and what it may download. Many tests act as the page through
 * the headless backend and then read the window's address, the opener's record, the dialogs shown
 * and the stored grants. Others call the handlers directly, to choose the page address or slug
 * themselves. Dialog answers are queued, so an answer has to be set before the request that uses
 * it; a dialog without one counts as closed or cancelled.
 */
#include "halvorin/app_host/policy.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "halvorin/app_host/desktop.hpp"
#include "window_support.hpp"

namespace halvorin::app_host {
namespace {

using framework::DownloadFinish;
using framework::PermissionDecision;
using framework::PermissionKind;
using framework::PermissionRequest;
using testing::start_window_test;

// Has no trailing slash, so the tests append a path, a port-free origin check or a blob: prefix as
// needed.
constexpr std::string_view kMaps = "https://maps.apps.halvorin.example";

// The question mark belongs to the prefix, so only a callback that carries a query matches.
const std::string kMapsCallback = std::string(kMaps) + "/auth/callback?";

// Builds an authorization request with prompt=none, the OpenID Connect form that must not show a
// sign-in page. The client is also the first label of the redirect host: "maps" gives the callback
// on maps.apps.halvorin.example.
std::string silent_authorize(std::string_view client) {
    return "https://halvorin.example/api/auth/oauth2/authorize?response_type=code&client_id=" + std::string(client) +
           "&redirect_uri=https%3A%2F%2F" + std::string(client) +
           ".apps.halvorin.example%2Fauth%2Fcallback&scope=openid&state=s1&code_challenge=abc"
           "&code_challenge_method=S256&prompt=none";
}

// The sign-in sent the window to the app's callback.
bool sent_to_callback(const testing::WindowTest& w) {
    // The window is looked up on each call because this is polled; a window that is gone simply
    // counts as not sent.
    auto window = w.window("maps");
    if (!window) return false;
    // The move to the callback is a script run in the window, so the script list is searched. Only
    // the start is compared, since the query after it is not fixed here.
    for (const auto& script : window->scripts) {
        if (script.starts_with("location.replace(\"" + kMapsCallback)) return true;
    }
    return false;
}

// The answer a handler gives through its reply (headless dialogs answer at once).
framework::PermissionDecision permission_of(
    const std::function<void(framework::Reply<framework::PermissionDecision>)>& call) {
    std::optional<framework::PermissionDecision> got;
    // The callback writes to a local by reference, so the answer has to arrive before this
    // function returns. If none came by then, the check below fails and the fallback is deny, so a
    // missing answer is not taken for consent.
    call(framework::Reply<framework::PermissionDecision>([&got](framework::PermissionDecision d) { got = d; },
                                                         framework::PermissionDecision::deny));
    EXPECT_TRUE(got.has_value());
    return got.value_or(framework::PermissionDecision::deny);
}

// Calls the handler directly so that a test can choose the page address in the request, which
// start_download has no argument for. It relies on an immediate answer, as permission_of does, and
// falls back to a cancelled download.
framework::DownloadDecision download_of(const framework::App& app, std::string_view slug,
                                        const framework::DownloadRequest& request) {
    std::optional<framework::DownloadDecision> got;
    handle_download_request(app, slug, false, request,
                            framework::Reply<framework::DownloadDecision>(
                                [&got](framework::DownloadDecision d) { got = std::move(d); },
                                framework::DownloadDecision::cancel()));
    EXPECT_TRUE(got.has_value());
    return got.value_or(framework::DownloadDecision::cancel());
}

// A window that fails to open is reported here, but the fixture is returned all the same. The
// caller has to keep it for as long as it uses the backend.
std::unique_ptr<testing::WindowTest> with_window(std::string_view slug = "maps") {
    auto w = start_window_test();
    EXPECT_TRUE(open_app_window(w->app(), slug, std::nullopt));
    return w;
}

TEST(AppPolicy, NavigationKeepsTheAppOnItsOrigin) {
    auto w = with_window();
    auto& backend = w->backend();
    EXPECT_TRUE(backend.navigate_from_page("maps", std::string(kMaps) + "/list?x=1"));
    EXPECT_EQ(w->current_url("maps"), std::string(kMaps) + "/list?x=1");

    EXPECT_FALSE(backend.navigate_from_page("maps", "https://elsewhere.example/a"));
    // The first outside page went to the browser without any input; this press lets the next one
    // through as well.
    backend.press_in("maps");
    EXPECT_FALSE(backend.navigate_from_page("maps", "https://notes.apps.halvorin.example/"));
    EXPECT_FALSE(backend.navigate_from_page("maps", "mailto:someone@example.com"));
    EXPECT_FALSE(backend.navigate_from_page("maps", "http://maps.apps.halvorin.example/"));
    // The mailto: address and the plain http form of the app's own address are neither followed
    // nor opened, and the window stays where it was.
    EXPECT_EQ(w->opener->opened(),
              (std::vector<std::string>{"https://elsewhere.example/a", "https://notes.apps.halvorin.example/"}));
    EXPECT_EQ(w->current_url("maps"), std::string(kMaps) + "/list?x=1");

    // The service's authorize request becomes a desktop sign-in; a silent one
    // without a launcher ends at the app's callback with an error.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(backend.navigate_from_page("maps", silent_authorize("maps")));
    // The sign-in ends after the navigation call has returned, so the test polls, and reads the
    // captured line only once the callback has been sent.
    EXPECT_TRUE(testing::eventually([&] { return sent_to_callback(*w); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: maps not signed in (no answer)\n");
    // Still two: the authorize request was not handed to the browser.
    EXPECT_EQ(w->opener->opened().size(), 2u);
    // Frames are the page's own business.
    EXPECT_TRUE(backend.navigate_from_page("maps", "https://elsewhere.example/frame", false));
}

TEST(AppPolicy, PagesReachTheBrowserOnePerInputAndOnceInAWhileWithout) {
    auto w = with_window();
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    auto& backend = w->backend();
    auto away = [](int n) { return "https://elsewhere.example/" + std::to_string(n); };
    // A page in a loop, with no input: one page, then one line for the rest.
    ::testing::internal::CaptureStderr();
    // The page away(0) is opened and away(1) to away(5) are held back. The last of them comes as a
    // new window, so links and new windows share one gate.
    for (int n = 0; n < 5; ++n) EXPECT_FALSE(backend.navigate_from_page("maps", away(n)));
    backend.new_window_from_page("maps", away(5));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "app-host: maps may open pages in the browser only after a click or a key in its window\n");
    EXPECT_EQ(w->opener->opened(), std::vector<std::string>{away(0)});
    // Each input lets one more through, by a link or a new window alike.
    backend.press_in("maps");
    EXPECT_FALSE(backend.navigate_from_page("maps", away(6)));
    // The press was used up by away(6). This page is dropped and not kept for the next press,
    // which is why away(7) is missing from the final list.
    EXPECT_FALSE(backend.navigate_from_page("maps", away(7)));
    backend.press_in("maps");
    backend.new_window_from_page("maps", away(8));
    // Another window has a gate of its own; the app's own pages and sign-in never wait.
    EXPECT_FALSE(backend.navigate_from_page("notes", away(9)));
    EXPECT_TRUE(backend.navigate_from_page("maps", std::string(kMaps) + "/next"));
    EXPECT_EQ(w->opener->opened(), (std::vector<std::string>{away(0), away(6), away(8), away(9)}));
}

TEST(AppPolicy, NewWindowsNeverMakeASecondWebView) {
    auto w = with_window();
    auto& backend = w->backend();
    // A new window for the app's own origin loads in the window that is already there.
    backend.new_window_from_page("maps", std::string(kMaps) + "/popup");
    EXPECT_EQ(w->current_url("maps"), std::string(kMaps) + "/popup");
    backend.new_window_from_page("maps", "https://elsewhere.example/");
    // A javascript: address is neither loaded in the window nor passed to the browser.
    backend.new_window_from_page("maps", "javascript:alert(1)");
    EXPECT_EQ(w->opener->opened(), std::vector<std::string>{"https://elsewhere.example/"});
    ::testing::internal::CaptureStderr();
    backend.new_window_from_page("maps", silent_authorize("maps"));
    EXPECT_TRUE(testing::eventually([&] { return sent_to_callback(*w); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: maps not signed in (no answer)\n");
    // After an own page, an outside page, a script address and a sign-in there is still just the
    // one window.
    EXPECT_EQ(backend.window_labels(), std::vector<std::string>{"maps"});
}

TEST(AppPolicy, DevicesFollowDeclarationsAndGrants) {
    auto w = with_window();
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    auto& backend = w->backend();

    // Undeclared: refused without a prompt.
    EXPECT_EQ(backend.ask_permission("notes", PermissionKind::camera), PermissionDecision::deny);
    EXPECT_TRUE(w->dialogs->messages().empty());

    // Declared, no grant: asked once, the answer kept.
    w->dialogs->answer_message(0);
    EXPECT_EQ(backend.ask_permission("maps", PermissionKind::camera), PermissionDecision::allow);
    ASSERT_EQ(w->dialogs->messages().size(), 1u);
    const auto prompt = w->dialogs->messages()[0];
    EXPECT_EQ(prompt.kind, framework::MessageKind::info);
    EXPECT_EQ(prompt.title, "Allow Maps to use your camera?");
    EXPECT_EQ(prompt.buttons, (std::vector<std::string>{"Allow", "Don’t allow"}));
    EXPECT_EQ(w->grant("maps", "camera"), GrantState::granted);
    // No answer is queued for this second request, and the message count stays at one, so the
    // answer comes from the stored grant.
    EXPECT_EQ(backend.ask_permission("maps", PermissionKind::camera), PermissionDecision::allow);
    EXPECT_EQ(w->dialogs->messages().size(), 1u);
    // The choice is also written to the file, under the app and then the capability.
    EXPECT_NE(w->test->dir.read("grants.json").find(R"("maps":{"camera":"granted"})"), std::string::npos);

    // "Don’t allow" and a prompt closed otherwise both keep denied.
    w->dialogs->answer_message(1);
    EXPECT_EQ(backend.ask_permission("maps", PermissionKind::microphone), PermissionDecision::deny);
    EXPECT_EQ(w->grant("maps", "microphone"), GrantState::denied);
    // Nothing is queued for this prompt, so it closes without a choice, and that is kept as
    // denied. The grant for geolocation is stored under the name "location".
    EXPECT_EQ(backend.ask_permission("maps", PermissionKind::geolocation), PermissionDecision::deny);
    EXPECT_EQ(w->grant("maps", "location"), GrantState::denied);
    EXPECT_EQ(w->dialogs->messages().size(), 3u);
    // A kept denial answers at once, as a kept grant does, so the count of prompts does not grow.
    EXPECT_EQ(backend.ask_permission("maps", PermissionKind::microphone), PermissionDecision::deny);
    EXPECT_EQ(w->dialogs->messages().size(), 3u);

    // Clipboard reading follows the declaration alone; other kinds are denied.
    EXPECT_EQ(backend.ask_permission("maps", PermissionKind::clipboard_read), PermissionDecision::allow);
    EXPECT_EQ(backend.ask_permission("notes", PermissionKind::clipboard_read), PermissionDecision::deny);
    for (auto kind : {PermissionKind::notifications, PermissionKind::display_capture, PermissionKind::other}) {
        EXPECT_EQ(backend.ask_permission("maps", kind), PermissionDecision::deny);
    }
    EXPECT_EQ(w->dialogs->messages().size(), 3u);
}

TEST(AppPolicy, DevicesNeedThePageOnTheAppsOwnOriginAndARecord) {
    auto w = with_window();
    // The camera is granted beforehand, so each denial below comes from the page's address or the
    // missing record and not from a person's answer.
    w->put_grant("maps", "camera", GrantState::granted);
    auto ask = [&](std::optional<std::string> page) {
        return permission_of([&](auto reply) {
            decide_app_permission(w->app(), "maps", PermissionRequest{PermissionKind::camera, page}, std::move(reply));
        });
    };
    EXPECT_EQ(ask(std::string(kMaps) + "/x"), PermissionDecision::allow);
    EXPECT_EQ(ask(std::nullopt), PermissionDecision::deny);
    EXPECT_EQ(ask("https://notes.apps.halvorin.example/"), PermissionDecision::deny);
    // The port is part of an origin, so the same host on 8443 is a different origin.
    EXPECT_EQ(ask("https://maps.apps.halvorin.example:8443/"), PermissionDecision::deny);
    {
        // Emptying the shared table, under its mutex, removes the window's record; after that even
        // the page that was allowed above is denied.
        std::lock_guard lock(w->state().bridge_windows.mutex);
        w->state().bridge_windows.value.clear();
    }
    EXPECT_EQ(ask(std::string(kMaps) + "/x"), PermissionDecision::deny);
    EXPECT_TRUE(w->dialogs->messages().empty());
}

TEST(AppPolicy, PromptOfAnUnknownAppNamesTheSlugAndKindsBeyondTwoAreNeverAsked) {
    auto w = with_window();
    w->dialogs->answer_message(0);
    // Calling ask_permission directly skips the origin and record checks of decide_app_permission.
    // A slug without a known name is put into the title as it stands.
    EXPECT_EQ(permission_of([&](auto r) { ask_permission(w->app(), "zz-unknown", PermissionKind::microphone, std::move(r)); }),
              PermissionDecision::allow);
    EXPECT_EQ(w->dialogs->messages().at(0).title, "Allow zz-unknown to use your microphone?");
    // Clipboard reading is allowed to maps by its declaration when the page asks, but it has no
    // prompt of its own, so asking for it here gives deny with no message and no stored grant.
    EXPECT_EQ(permission_of([&](auto r) { ask_permission(w->app(), "maps", PermissionKind::clipboard_read, std::move(r)); }),
              PermissionDecision::deny);
    EXPECT_EQ(w->dialogs->messages().size(), 1u);
    EXPECT_FALSE(w->grant("maps", "clipboard"));
}

TEST(AppPolicy, GrantThatCannotBeKeptIsPrintedAndTheAnswerStands) {
    auto w = with_window();
    // A directory that is not empty takes the place of the grants file, so writing the file fails.
    std::filesystem::create_directories(w->test->dir / "grants.json" / "x");
    w->dialogs->answer_message(0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(permission_of([&](auto r) { ask_permission(w->app(), "maps", PermissionKind::camera, std::move(r)); }),
              PermissionDecision::allow);
    auto printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(printed.starts_with("app-host: could not keep the camera choice for maps: ")) << printed;
    EXPECT_TRUE(printed.ends_with("\n"));
    // The grant reads back as granted although it could not be written to the file.
    EXPECT_EQ(w->grant("maps", "camera"), GrantState::granted);
}

TEST(AppPolicy, DownloadsOnlyFromTheAppsOwnOriginThroughTheSaveDialog) {
    auto w = with_window();
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    auto& backend = w->backend();
    const std::string folder = (w->test->dir / "downloads").string();
    // The folder has to exist, because the save dialog gets a start folder only when it does.
    std::filesystem::create_directories(folder);

    w->dialogs->answer_save("/chosen/report.pdf");
    // The suggested path is split for the dialog: its folder becomes the start folder and its last
    // part the proposed name. The path chosen in the dialog replaces both.
    auto saved = backend.start_download("maps", std::string(kMaps) + "/files/report.pdf", folder + "/report.pdf");
    EXPECT_TRUE(saved.proceed);
    EXPECT_EQ(saved.path, "/chosen/report.pdf");
    ASSERT_EQ(w->dialogs->saves().size(), 1u);
    EXPECT_EQ(w->dialogs->saves()[0].title, "Save file");
    EXPECT_EQ(w->dialogs->saves()[0].start_folder, folder);
    EXPECT_EQ(w->dialogs->saves()[0].proposed_name, "report.pdf");

    // Cancelling the dialog cancels; a missing folder or a name that is not UTF-8 is left out.
    auto cancelled = backend.start_download("maps", std::string(kMaps) + "/a", "/no/such/folder/\xff.bin");
    EXPECT_FALSE(cancelled.proceed);
    ASSERT_EQ(w->dialogs->saves().size(), 2u);
    EXPECT_FALSE(w->dialogs->saves()[1].start_folder);
    EXPECT_FALSE(w->dialogs->saves()[1].proposed_name);

    // Judged by the page for data:, by the inner origin for blob:.
    w->dialogs->answer_save("/x");
    // The data: scheme is matched whatever its case. Such an address has no origin of its own, so
    // the page that started the download is judged instead.
    EXPECT_TRUE(backend.start_download("maps", "DATA:text/plain,hi", "").proceed);
    w->dialogs->answer_save("/x");
    EXPECT_TRUE(backend.start_download("maps", "blob:" + std::string(kMaps) + "/1234", "").proceed);
    EXPECT_EQ(w->dialogs->saves().size(), 4u);

    // Silently cancelled: another app's origin, another site, a data: URL of a page elsewhere.
    EXPECT_FALSE(backend.start_download("notes", std::string(kMaps) + "/files/report.pdf", "").proceed);
    EXPECT_FALSE(backend.start_download("maps", "https://elsewhere.example/f", "").proceed);
    framework::DownloadRequest foreign_page{"data:text/plain,hi", "", "https://notes.apps.halvorin.example/"};
    EXPECT_FALSE(download_of(w->app(), "maps", foreign_page).proceed);
    // Without a page address there is nothing to judge a data: download by, so it is cancelled.
    EXPECT_FALSE(download_of(w->app(), "maps", {"data:,x", "", std::nullopt}).proceed);
    // The blob: prefix has to be in lower case, unlike data: above, although the inner origin is
    // the app's own.
    EXPECT_FALSE(backend.start_download("maps", "Blob:" + std::string(kMaps) + "/1", "").proceed);
    EXPECT_FALSE(backend.start_download("maps", "blob:https://notes.apps.halvorin.example/1", "").proceed);
    // Still four dialogs: these downloads were refused before the person was asked.
    EXPECT_EQ(w->dialogs->saves().size(), 4u);
    EXPECT_TRUE(w->dialogs->messages().empty());
}

TEST(AppPolicy, FailedDownloadIsToldWithAWarning) {
    auto w = with_window();
    // A download that finished well shows nothing; only the failed one below opens a message.
    w->backend().finish_download("maps", DownloadFinish{std::string(kMaps) + "/f", "/x/f", true});
    EXPECT_TRUE(w->dialogs->messages().empty());
    w->backend().finish_download("maps", DownloadFinish{std::string(kMaps) + "/f", std::nullopt, false});
    ASSERT_EQ(w->dialogs->messages().size(), 1u);
    const auto warning = w->dialogs->messages()[0];
    EXPECT_EQ(warning.kind, framework::MessageKind::warning);
    EXPECT_EQ(warning.title, "The download did not finish");
    EXPECT_EQ(warning.message, "Maps could not save the file. Try again.");
    EXPECT_TRUE(warning.buttons.empty());
}

TEST(AppPolicy, PermissionKindNamesMatchTheFramework) {
    for (std::uint8_t kind = 0; kind < 16; ++kind) {
        // The kinds are walked by number from 0 to 15, so a name that is changed or moved on one
        // side only shows up as a difference.
        auto framework_kind = static_cast<PermissionKind>(kind);
        EXPECT_EQ(web_permission_kind_name(framework_kind), framework::permission_kind_name(framework_kind));
    }
}

}  // namespace
}  // namespace halvorin::app_host
