/*
 * Answers bridge requests from app pages: it checks that the request comes from an app window
 * under that window's own origin, has it admitted, asks the person when a tap is needed, and
 * replies with text. serve_bridge_request holds the order of these steps and reaches the app only
 * through the callbacks of BridgeEndpoint, which handle_bridge_request fills in. Admission locks
 * the windows and the grants, and both locks are released before the question is put, since that
 * may wait on the person for a long time.
 */
#include "halvorin/app_host/bridge_endpoint.hpp"

#include <algorithm>
#include <variant>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/page_scripts.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/clock.hpp"
#include "halvorin/core/device_args.hpp"
#include "halvorin/core/nfc.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/utf8.hpp"
#include "halvorin/framework/dialogs.hpp"

namespace halvorin::app_host {

namespace {

// Folds only A to Z, without the locale, as header names need: "origin" matches "Origin".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> first_header(const BridgeHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

bool is_printable_header_text(std::string_view text) {
    // Read as unsigned char so that bytes from 0x80 up compare as large values and are refused,
    // instead of turning negative where char is signed.
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

}  // namespace

// The origin is named exactly rather than as `*`, so Vary tells caches that the answer differs by
// origin.
void add_bridge_cors_headers(BridgeResponse& response, std::string_view origin) {
    response.headers.reserve(response.headers.size() + 7);  // and the Content-Type of a reply
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    response.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    response.headers.emplace_back("Access-Control-Allow-Headers", "content-type");
    response.headers.emplace_back("Vary", "Origin");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
}

// Without an origin the CORS headers are left out, so a browser does not let a page of another
// origin read the answer.
BridgeResponse bridge_status_response(int status, std::optional<std::string_view> origin) {
    BridgeResponse response;
    response.status = status;
    if (origin) {
        add_bridge_cors_headers(response, *origin);
    } else {
        response.headers.emplace_back("Cache-Control", "no-store");
    }
    return response;
}

BridgeResponse bridge_response(std::string reply, std::string_view origin) {
    BridgeResponse response = bridge_status_response(200, origin);
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(reply);
    return response;
}

const BridgeWindow* find_bridge_window(const BridgeWindows& windows, std::string_view label) {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : &found->second;
}

BridgeWindow* find_bridge_window(BridgeWindows& windows, std::string_view label) {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : &found->second;
}

// Locks the windows first and the grants second; code that needs both must keep this order or risk
// a deadlock. Both stay locked during admission, which gets the window as a mutable reference.
// Gives nullopt when no window has this label, which the caller answers with an empty 204.
std::optional<AdmissionOutcome> admit_for_window(std::mutex& windows_mutex, BridgeWindows& windows,
                                                 std::mutex& grants_mutex, const GrantsMap& grants,
                                                 std::string_view label, std::string_view body,
                                                 std::string_view page_url, std::uint64_t now_ms) {
    std::lock_guard windows_lock(windows_mutex);
    std::lock_guard grants_lock(grants_mutex);
    BridgeWindow* window = find_bridge_window(windows, label);
    if (window == nullptr) return std::nullopt;
    std::vector<std::string> declarations;
    for (const auto& name : sorted_set_items(window->declared)) {
        declarations.push_back(std::string(kDeclarationPrefix) + name);
    }
    return admit_bridge_request(*window, body, page_url, now_ms, builtin_capability_states(declarations), grants);
}

BridgeResponse serve_bridge_request(const BridgeEndpoint& endpoint, const BridgeRequest& request) {
    return serve_bridge_request(endpoint, BridgeRequestView{request.label, request.method, request.headers,
                                                            request.body, request.body_too_large});
}

BridgeResponse serve_bridge_request(const BridgeEndpoint& endpoint, const BridgeRequestView& request) {
    // Only app windows may use the bridge, and only from their own origin.
    auto slug = check_slug(request.label);
    if (!slug) return bridge_status_response(403, std::nullopt);
    // For the slug `notes` this is https, `notes`, a dot and the apps domain. The comparison is
    // exact, so another scheme, an added port or a trailing slash is refused.
    const std::string expected = "https://" + *slug + "." + endpoint.apps_domain;
    auto origin = first_header(request.headers, "Origin");
    if (!origin || !is_printable_header_text(*origin) || *origin != expected) {
        return bridge_status_response(403, std::nullopt);
    }

    // The browser's preflight carries no message, so it is answered before the body is looked at.
    if (request.method == "OPTIONS") return bridge_status_response(204, expected);
    if (request.method != "POST") return bridge_status_response(405, expected);
    // Far over the message limit: no reply, as admission would give.
    if (request.body_too_large) return bridge_status_response(204, expected);
    if (!utf8::is_valid(request.body)) return bridge_status_response(400, expected);

    // Fetched before admission, so the window is asked for its address while neither lock is held.
    // It is empty when the window is gone.
    const std::string page_url = endpoint.page_url(*slug);
    auto outcome = endpoint.admit(*slug, request.body, page_url);
    // A window that is not known and a dropped message look the same to the page: status 204 and
    // no reply text.
    if (!outcome) return bridge_status_response(204, expected);
    if (std::holds_alternative<BridgeDropped>(*outcome)) return bridge_status_response(204, expected);
    if (auto* refusal = std::get_if<BridgeRefusal>(&*outcome)) {
        return bridge_response(std::move(refusal->reply), expected);
    }

    const auto& admitted = std::get<AdmittedRequest>(*outcome);
    const std::string_view capability = admitted.capability->name;
    // An nfc request skips this question even when it needs a tap, and goes on to its own handler.
    // The callback also says no when no dialog could be shown, so "cancelled" covers that case
    // too.
    if (admitted.needs_tap && capability != "nfc") {
        auto prompt = bridge_confirm_prompt(endpoint.display_name(admitted.slug), capability, admitted.args);
        if (!endpoint.confirm(prompt)) {
            return bridge_response(
                bridge_error_reply(admitted.v, admitted.id, BridgeErrorCode::cancelled, "the person said no"),
                expected);
        }
    }
    // Every admitted capability other than notify.ask goes to handle_nfc_request below, so a new
    // one needs its own branch before that line.
    if (capability == "notify.ask") {
        json::Json result = json::Json::object();
        result["state"] = endpoint.notify(admitted.method, admitted.args);
        return bridge_response(bridge_ok_reply(admitted.v, admitted.id, std::move(result)), expected);
    }
    return bridge_response(handle_nfc_request(admitted), expected);
}

}  // namespace halvorin::app_host

namespace halvorin::app_host {

namespace {

// The launcher's page, reached through window messages; nothing when it is closed.
class LauncherScripts : public ScriptSink {
public:
    explicit LauncherScripts(const framework::App& app) : app_(app) {}
    void evaluate(std::string_view script) override {
        if (auto launcher = app_.window(kLauncherLabel)) (void)launcher->eval(std::string(script));
    }

private:
    // Borrowed, not owned: the sink lives only within one notify_answer call, and the app outlives
    // that.
    const framework::App& app_;
};

std::string notify_answer(const framework::App& app, std::string_view method, const std::optional<json::Json>& args) {
    // Held until the end of the call, so the reminders outlive the book made from them. Without
    // reminders the handler gets an empty book and the time comes from now_mono.
    auto reminders = app.state().shared<Reminders>();
    std::optional<NotifyBook> book;
    if (reminders) book.emplace(notify_book(*reminders));
    LauncherScripts launcher(app);
    const MonoTime now = reminders ? reminders->clock.mono() : now_mono();
    return std::string(notify_state_text(handle_notify_request(book, launcher, method, args, now)));
}

}  // namespace

// The callbacks capture `app` and `state` by reference, which holds because the endpoint is used
// only within this call and is not stored.
framework::SchemeResponse handle_bridge_request(framework::App& app, const framework::SchemeRequest& request) {
    auto& state = app.state().get<AppHostState>();
    BridgeEndpoint endpoint;
    endpoint.apps_domain = state.config.apps_domain;
    endpoint.page_url = [&app](std::string_view label) -> std::string {
        auto window = app.window(label);
        if (!window) return {};
        auto url = window->url();
        return url ? *url : std::string();
    };
    endpoint.admit = [&state](std::string_view label, std::string_view body, std::string_view page_url) {
        // Counted on the monotonic clock from the host's start, so a change of the wall clock does
        // not move it.
        const std::uint64_t now_ms = mono_ms_between(state.started, now_mono());
        return admit_for_window(state.bridge_windows.mutex, state.bridge_windows.value, state.grants.mutex,
                                state.grants.value, label, body, page_url, now_ms);
    };
    endpoint.confirm = [&app](const ConfirmPrompt& prompt) { return confirm_dialog(app, prompt); };
    // Goes through find_app, which takes the user apps and catalog locks; admission has released
    // its own by then.
    endpoint.display_name = [&state](std::string_view slug) { return app_display_name(state, slug); };
    endpoint.notify = [&app](std::string_view method, const std::optional<json::Json>& args) {
        return notify_answer(app, method, args);
    };

    BridgeResponse answer = serve_bridge_request(
        endpoint, BridgeRequestView{request.label, request.method, request.headers, request.body, request.body_too_large});
    return framework::SchemeResponse{answer.status, std::move(answer.headers), std::move(answer.body)};
}

framework::SchemeRegistration bridge_scheme_registration() {
    framework::SchemeRegistration registration;
    registration.scheme = std::string(kBridgeScheme);
    registration.handler = handle_bridge_request;
    // At least one byte above the bridge's own limit, so a body just past kMaxBridgeBodyBytes
    // still arrives whole and admission decides on it.
    registration.max_body = std::max<std::size_t>(framework::kDefaultSchemeBodyLimit, kMaxBridgeBodyBytes + 1);
    // The window and origin checks answer before any size refusal.
    registration.pass_oversized = true;
    return registration;
}

// True only when the person picked the confirm button. No dialog service, a call on the main
// thread, a failed dialog, a dialog closed without a choice and the cancel button all give false.
bool confirm_dialog(const framework::App& app, const ConfirmPrompt& prompt) {
    auto* dialogs = app.state().try_get<framework::Dialogs>();
    if (dialogs == nullptr) return false;
    // The main thread shows the prompt in its loop and never waits for it
    // there: a question that must be answered there counts as a no.
    if (app.is_main_thread()) {
        std::fprintf(stderr, "app-host: \"%s\" was not asked: the shell cannot wait for it here\n",
                     prompt.title.c_str());
        return false;
    }
    framework::MessageDialog dialog;
    dialog.kind = framework::MessageKind::info;
    dialog.title = prompt.title;
    dialog.message = prompt.message;
    // The order matters: the answer is the index of the button, and 0 is read as yes below.
    dialog.buttons = {prompt.confirm, prompt.cancel};
    auto answer = framework::message_and_wait(*dialogs, dialog);
    // Three steps: the dialog call worked, a button was chosen, and it was the first one.
    return answer && *answer && **answer == 0;
}

bool confirm_bridge_request(const framework::App& app, std::string_view app_name, std::string_view capability,
                            const std::optional<json::Json>& args) {
    return confirm_dialog(app, bridge_confirm_prompt(app_name, capability, args));
}

// Falls back to the slug, so the prompt always has something to call the app.
std::string app_display_name(const AppHostState& state, std::string_view slug) {
    auto record = find_app(state, slug);
    return record ? record->name : std::string(slug);
}

}  // namespace halvorin::app_host
