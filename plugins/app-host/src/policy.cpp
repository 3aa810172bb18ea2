/*
 * Decides what happens when the page in a window navigates, opens a window, asks for a web
 * permission or downloads a file. app_window_handlers binds an app's slug into the callbacks for
 * all four. Navigations and new windows are classified by URL: the app's own origin stays in its
 * window, a sign-in goes to the desktop flow, and other pages go to the system browser, the last
 * two only if the window's gates admit them. Permissions and downloads are answered through a
 * Reply, either at once or later from a dialog's callback.
 */
#include "halvorin/app_host/policy.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <variant>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/bridge_endpoint.hpp"
#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/desktop_sign_in.hpp"
#include "halvorin/app_host/grants.hpp"
#include "halvorin/app_host/hand_over.hpp"
#include "halvorin/app_host/sign_in_gate.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/utf8.hpp"
#include "halvorin/framework/dialogs.hpp"

namespace halvorin::app_host {

namespace {

// Started on the run time and never awaited, when the window's gate lets it.
void start_desktop_sign_in(const framework::App& app, std::string_view slug, const Url& authorize,
                           WindowGates& gates, bool by_own_document, std::optional<framework::InputTime> last_input) {
    const SignInStart start = admit_sign_in(gates.sign_in, std::chrono::steady_clock::now(), by_own_document, last_input);
    if (start == SignInStart::refused) {
        // One line until a sign-in starts again: a loop does not flood the log.
        if (gates.sign_in.refusal_told) return;
        gates.sign_in.refusal_told = true;
        std::fprintf(stderr, "app-host: %.*s asked to sign in without the person; not started\n",
                     static_cast<int>(slug.size()), slug.data());
        return;
    }
    gates.sign_in.refusal_told = false;
    // The input is passed on only when the gate admitted the start because of it. A start admitted
    // on other grounds carries none, so the sign-in is not tied to an input that did not cause it.
    const auto input = start == SignInStart::with_input ? last_input : std::nullopt;
    (void)run_desktop_sign_in(app, std::string(slug), authorize, input);
}

// Only text is folded, so head must already be in lower case: DATA:x matches the head data: but
// nothing would match Data:. The length check keeps the loop inside text.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view head) {
    if (text.size() < head.size()) return false;
    for (std::size_t i = 0; i < head.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != head[i]) return false;
    }
    return true;
}

// What a download is judged by: a data: URL by the page that made it, a blob:
// URL by the origin inside it, anything else by itself.
std::string download_origin_text(const framework::DownloadRequest& request) {
    if (starts_with_ignoring_ascii_case(request.url, "data:")) return request.page_url.value_or("");
    // The prefix is five characters long, so what remains is the inner origin followed by the
    // blob's own id.
    if (request.url.starts_with("blob:")) return request.url.substr(5);
    return request.url;
}

// May return null. Callers then deny the permission, cancel the download or skip the message, and
// do not go on without a dialog.
framework::Dialogs* dialogs_of(const framework::App& app) { return app.state().try_get<framework::Dialogs>(); }

}  // namespace

void hand_over_page(const framework::App& app, std::string_view slug, const Url& url, HandOverGate& gate,
                    std::optional<framework::InputTime> last_input) {
    if (admit_hand_over(gate, std::chrono::steady_clock::now(), last_input) != HandOver::dropped) {
        launch_system_browser(app, url);
        return;
    }
    // Nothing here clears drop_told after a launch, unlike refusal_told in start_desktop_sign_in.
    if (gate.drop_told) return;
    gate.drop_told = true;
    std::fprintf(stderr, "app-host: %.*s may open pages in the browser only after a click or a key in its window\n",
                 static_cast<int>(slug.size()), slug.data());
}

std::string_view web_permission_kind_name(framework::PermissionKind kind) {
    // The cast ties the numeric values of PermissionKind to the numbers the other overload
    // expects, so renumbering the enum would change which name a kind gets. ask_permission relies
    // on the same numbers.
    return web_permission_kind_name(static_cast<std::uint8_t>(kind));
}

// True lets the window load the URL itself, which only the app's own origin may do. A sign-in or
// another page is started elsewhere and still returns false, so the current page stays where it
// is. A URL of any other kind is refused with no further action.
bool handle_app_navigation(const framework::App& app, std::string_view slug,
                           const framework::NavigationRequest& request, WindowGates& gates) {
    const auto& state = app.state().get<AppHostState>();
    auto kind = classify_navigation(state.config, slug, request.url);
    if (std::holds_alternative<navigation::OwnOrigin>(kind)) return true;
    if (auto* authorize = std::get_if<navigation::Authorize>(&kind)) {
        start_desktop_sign_in(app, slug, authorize->url, gates, request.by_own_document, request.last_input);
    } else if (auto* other = std::get_if<navigation::OtherPage>(&kind)) {
        hand_over_page(app, slug, other->url, gates.hand_over, request.last_input);
    }
    return false;
}

// WebKit asks for a new window only while the frame that wants it has the
// person's activation of its own (its pop-up blocker), so the window's input
// stands for that frame's here.
void handle_app_new_window(const framework::App& app, std::string_view slug,
                           const framework::NewWindowRequest& request, WindowGates& gates) {
    const auto& state = app.state().get<AppHostState>();
    auto kind = classify_navigation(state.config, slug, request.url);
    if (std::holds_alternative<navigation::OwnOrigin>(kind)) {
        // The page's own origin opens in the same window instead.
        auto url = Url::parse(request.url);
        // A URL that does not parse, or a window that is already gone, leaves the request without
        // effect.
        if (!url) return;
        if (auto window = app.window(slug)) (void)window->navigate(url->href());
    } else if (auto* authorize = std::get_if<navigation::Authorize>(&kind)) {
        // The true stands for by_own_document, which a navigation request carries but is fixed
        // here for the reason given above the function.
        start_desktop_sign_in(app, slug, authorize->url, gates, true, request.last_input);
    } else if (auto* other = std::get_if<navigation::OtherPage>(&kind)) {
        hand_over_page(app, slug, other->url, gates.hand_over, request.last_input);
    }
}

// Refuses unless the asking page belongs to the app that owns this window, then looks for a choice
// already kept, and prompts only if there is none. Every path replies or hands the reply on to
// ask_permission.
void decide_app_permission(const framework::App& app, std::string_view slug,
                           const framework::PermissionRequest& request,
                           framework::Reply<framework::PermissionDecision> reply) {
    using framework::PermissionDecision;
    if (!request.page_url) return reply(PermissionDecision::deny);
    auto& state = app.state().get<AppHostState>();
    auto page_slug = app_slug_of_origin(state.config.apps_domain, *request.page_url);
    // The window's slug alone is not enough, because a window can show a page from elsewhere: a
    // page of app b inside the window of app a is denied.
    if (!page_slug || *page_slug != slug) return reply(PermissionDecision::deny);

    GrantDecision decision = GrantDecision::denied;
    {
        // The decision reads the window and the grants together, so both locks are held for it.
        // Code that takes both must keep this order, windows before grants, or two threads can
        // deadlock. The block ends before any prompt, so no lock is held while the person is
        // asked.
        std::lock_guard windows_lock(state.bridge_windows.mutex);
        std::lock_guard grants_lock(state.grants.mutex);
        const BridgeWindow* window = find_bridge_window(state.bridge_windows.value, slug);
        // The pointer is only good while the windows lock is held, so it must not be used after
        // this block.
        if (window == nullptr) return reply(PermissionDecision::deny);
        decision = decide_web_permission(*window, web_permission_kind_name(request.kind), state.grants.value);
    }
    switch (decision) {
        case GrantDecision::granted: return reply(PermissionDecision::allow);
        case GrantDecision::denied: return reply(PermissionDecision::deny);
        // Only an unset choice reaches the prompt; a kept one settles the request without asking
        // again.
        case GrantDecision::unset: break;
    }
    ask_permission(app, slug, request.kind, std::move(reply));
}

void ask_permission(const framework::App& app, std::string_view slug, framework::PermissionKind kind,
                    framework::Reply<framework::PermissionDecision> reply) {
    using framework::PermissionDecision;
    auto text = permission_text(static_cast<std::uint8_t>(kind));
    framework::Dialogs* dialogs = dialogs_of(app);
    // A kind with no prompt text cannot be explained to the person, so it is denied unasked and no
    // choice is kept.
    if (!text || dialogs == nullptr) return reply(PermissionDecision::deny);
    auto& state = app.state().get<AppHostState>();
    const ConfirmPrompt prompt = permission_prompt(app_display_name(state, slug), *text);
    framework::MessageDialog dialog;
    dialog.kind = framework::MessageKind::info;
    dialog.title = prompt.title;
    dialog.message = prompt.message;
    // The order matters: the callback takes index 0, the confirm button, as consent.
    dialog.buttons = {prompt.confirm, prompt.cancel};
    // The slug and the capability are copied into strings because the callback can run after this
    // function has returned, when the views it was given may no longer be valid.
    dialogs->message(dialog, [app, slug = std::string(slug), capability = std::string(text->capability),
                              reply](framework::Result<std::optional<std::size_t>> answer) {
        // A prompt that was never shown (the page may not put one up now)
        // refuses this request and keeps no choice.
        if (!answer) return reply(PermissionDecision::deny);
        // Index 0 is a yes. Index 1, or a dialog closed without a button, is a no, and that no is
        // kept as denied just like a pressed cancel button.
        const bool accepted = *answer && **answer == 0;
        auto& host = app.state().get<AppHostState>();
        auto stored = store_grant(host, slug, capability, accepted ? GrantState::granted : GrantState::denied);
        // A choice that could not be kept is only logged. The reply below still follows what the
        // person answered, for this request.
        if (!stored) {
            std::fprintf(stderr, "app-host: could not keep the %s choice for %s: %s\n", capability.c_str(),
                         slug.c_str(), describe_host_error(stored.error()).c_str());
        }
        reply(accepted ? PermissionDecision::allow : PermissionDecision::deny);
    });
}

// Checks where the download comes from, then lets the person choose the target in a save dialog.
// The proposed path only fills in that dialog; the file goes to the path the person picks.
void handle_download_request(const framework::App& app, std::string_view slug, bool tool_window,
                             const framework::DownloadRequest& request,
                             framework::Reply<framework::DownloadDecision> reply) {
    using framework::DownloadDecision;
    const auto& state = app.state().get<AppHostState>();
    const std::string judged = download_origin_text(request);
    // A tool window accepts URLs of the service domain, while an app window accepts only its own
    // app's origin. An origin that yields no slug compares unequal to any slug, so it is refused
    // too.
    const bool allowed = tool_window ? is_service_url(state.config.service_domain, false, judged)
                                     : app_slug_of_origin(state.config.apps_domain, judged) == slug;
    if (!allowed) return reply(DownloadDecision::cancel());

    framework::Dialogs* dialogs = dialogs_of(app);
    if (dialogs == nullptr) return reply(DownloadDecision::cancel());
    framework::SaveDialog dialog;
    dialog.title = std::string(kSaveDialogTitle);
    if (!request.proposed_path.empty()) {
        const std::filesystem::path proposed(request.proposed_path);
        std::error_code ignored;
        if (proposed.has_parent_path() && std::filesystem::is_directory(proposed.parent_path(), ignored)) {
            dialog.start_folder = proposed.parent_path().string();
        }
        const std::string name = proposed.filename().string();
        // A name that is not valid UTF-8 is left out, and the dialog opens without a proposal.
        if (!name.empty() && utf8::is_valid(name)) dialog.proposed_name = name;
    }
    dialogs->save_file(dialog, [reply](framework::Result<std::optional<std::string>> chosen) {
        // A dialog that failed and one the person closed without a choice both cancel the
        // download.
        if (!chosen || !*chosen) return reply(DownloadDecision::cancel());
        reply(DownloadDecision::to(std::move(**chosen)));
    });
}

void handle_download_finish(const framework::App& app, std::string_view slug,
                            const framework::DownloadFinish& finish) {
    // Only a failed download is reported to the person.
    if (finish.success) return;
    framework::Dialogs* dialogs = dialogs_of(app);
    if (dialogs == nullptr) return;
    framework::MessageDialog dialog;
    dialog.kind = framework::MessageKind::warning;
    dialog.title = std::string(kDownloadFailedTitle);
    dialog.message = download_failed_message(app_display_name(app.state().get<AppHostState>(), slug));
    // The message only informs, so its answer is ignored.
    dialogs->message(dialog, [](framework::Result<std::optional<std::size_t>>) {});
}

framework::DownloadHandler handle_download(std::string slug, bool tool_window) {
    framework::DownloadHandler handler;
    // The slug is captured by value, since the handler is called long after this function has
    // returned.
    handler.requested = [slug, tool_window](framework::App& app, const framework::DownloadRequest& request,
                                            framework::Reply<framework::DownloadDecision> reply) {
        handle_download_request(app, slug, tool_window, request, std::move(reply));
    };
    handler.finished = [slug](framework::App& app, const framework::DownloadFinish& finish) {
        handle_download_finish(app, slug, finish);
    };
    return handler;
}

framework::PolicyHandlers app_window_handlers(const std::string& slug) {
    framework::PolicyHandlers handlers;
    // One set of gates for the window's navigations and new-window requests alike.
    auto gates = std::make_shared<WindowGates>();
    // Both callbacks share ownership of the gates, which live as long as either of them. Each call
    // of app_window_handlers makes a new set, so input or a refusal recorded for one window does
    // not affect another.
    handlers.navigation = [slug, gates](framework::App& app, const framework::NavigationRequest& request) {
        return handle_app_navigation(app, slug, request, *gates);
    };
    handlers.new_window = [slug, gates](framework::App& app, const framework::NewWindowRequest& request) {
        handle_app_new_window(app, slug, request, *gates);
    };
    handlers.permission = [slug](framework::App& app, const framework::PermissionRequest& request,
                                 framework::Reply<framework::PermissionDecision> reply) {
        decide_app_permission(app, slug, request, std::move(reply));
    };
    // False selects the app window rule, under which downloads are matched against this slug.
    handlers.download = handle_download(slug, false);
    return handlers;
}

}  // namespace halvorin::app_host
