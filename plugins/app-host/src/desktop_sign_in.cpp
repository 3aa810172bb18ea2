/*
 * Carries a sign-in request from an app window to the launcher, waits for the launcher to finish
 * it, and reports the failure when it does not. run_desktop_sign_in starts the work on a worker,
 * where the request is checked and stored as pending; at the deadline the same entry is taken back
 * by its sequence number, and an entry already gone means the sign-in has ended elsewhere. A
 * silent request fails through a redirect, a visible one through a warning dialog. Pending
 * sign-ins, window instances and dialog records sit behind separate mutexes, and one is released
 * here before the next is taken.
 */
#include "halvorin/app_host/desktop_sign_in.hpp"

#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "embedded_scripts.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/desktop_menu.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/sign_in_gate.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/framework/dialogs.hpp"

namespace halvorin::app_host {

// Claimed in show_sign_in_failure before a dialog is posted. Each later path that ends without a
// dialog, and the dialog's answer, must clear it, or no further failure dialog could appear.
std::atomic<bool> sign_in_dialog_open{false};

namespace {

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Gives the number that tells one opening of a window from a later one under the same label, or
// nothing when the label has no entry.
std::optional<std::uint64_t> window_instance(AppHostState& state, std::string_view label) {
    std::lock_guard lock(state.window_ids.mutex);
    auto found = state.window_ids.value.find(label);
    if (found == state.window_ids.value.end()) return std::nullopt;
    return found->second;
}

// The window's page lies on the app's own origin.
bool on_own_pages(const AppHostConfig& config, const framework::Window& window, std::string_view label) {
    auto url = window.url();
    if (!url) return false;
    auto slug = app_slug_of_origin(config.apps_domain, *url);
    return slug && *slug == label;
}

std::string app_name(const AppHostState& state, std::string_view label) {
    auto record = find_app(state, label);
    return record ? record->name : std::string(label);
}

// The failure dialog is the app window's: transient for it and modal to it
// alone; the launcher and every other window stay usable meanwhile.
void show_failure_dialog(const framework::App& app, const std::string& label, const std::string& title,
                         const std::string& message) {
    // Without the dialogs service no answer callback will ever run, so the claim on the dialog is
    // given back here.
    auto* dialogs = app.state().try_get<framework::Dialogs>();
    if (dialogs == nullptr) {
        sign_in_dialog_open.store(false);
        return;
    }
    framework::MessageDialog dialog;
    dialog.kind = framework::MessageKind::warning;
    dialog.title = title;
    dialog.message = message;
    dialog.buttons = {std::string(kSignInDialogOpenButton), std::string(kSignInDialogCloseButton)};
    // This runs from a posted call, so the app window may have closed by now; the dialog then has
    // no parent.
    if (app.window(label)) dialog.parent = label;
    dialogs->message(dialog, [app](framework::Result<std::optional<std::size_t>> answer) {
        sign_in_dialog_open.store(false);
        // Index 0 is the open button, first in the list above, so reordering the buttons means
        // changing this test. A failed or empty answer does nothing more.
        if (answer && *answer && **answer == 0) show_launcher(app);
    });
}

// Returns a reference into the map, so the caller must hold the sign_in_records mutex for as long
// as it uses the record.
WindowSignInRecord& record_of(std::map<std::string, WindowSignInRecord, std::less<>>& records, std::string_view label,
                              std::optional<std::uint64_t> instance) {
    auto found = records.find(label);
    if (found == records.end()) found = records.emplace(std::string(label), WindowSignInRecord{}).first;
    // A reopened window starts afresh: a record kept for instance 4 and looked up with 5 loses its
    // old notice and input. An unknown instance leaves the record as it is.
    if (instance && found->second.instance != instance) found->second = WindowSignInRecord{instance, {}, {}};
    return found->second;
}

// Overwrites the latest input even when the new request came with none.
void note_sign_in_input(AppHostState& state, std::string_view label, std::optional<framework::InputTime> input) {
    auto instance = window_instance(state, label);
    std::lock_guard lock(state.sign_in_records.mutex);
    record_of(state.sign_in_records.value, label, instance).latest_input = input;
}

// Whether this window's failure may show a dialog now.
bool take_window_failure_dialog(const framework::App& app, std::string_view label) {
    auto* state = app.state().try_get<AppHostState>();
    // With no host state there is no record to consult, so the dialog is allowed.
    if (state == nullptr) return true;
    auto instance = window_instance(*state, label);
    std::lock_guard lock(state->sign_in_records.mutex);
    WindowSignInRecord& window = record_of(state->sign_in_records.value, label, instance);
    return take_failure_dialog(window.notice, window.latest_input);
}

// A sign-in that waits for the launcher until its deadline.
struct WaitingSignIn {
    std::string label;
    // Names this one request among the pending ones, so the wait cannot end a later request from
    // the same label.
    std::uint64_t sequence = 0;
    framework::Runtime::Clock::time_point deadline;
    bool waits = true;  // false when the launcher was not told
};

// Everything up to the wait; gives the sign-in to finish after it, or nothing
// when it ended already.
std::optional<WaitingSignIn> start_sign_in(const framework::App& app, const std::string& label,
                                           const Url& authorize, std::optional<framework::InputTime> input) {
    AppHostState& state = app.state().get<AppHostState>();
    // Noted before the request is checked, because a refusal just below already consults the
    // latest input when it decides on a dialog.
    note_sign_in_input(state, label, input);
    auto request = read_authorize_request(state.config, label, authorize);
    if (!request.ok()) {
        print_line("app-host: refused an authorize request from " + label + ": " + to_string(request.error()));
        // A refused silent request ends with the printed line alone; there is no valid request
        // whose state could go into a redirect.
        if (!is_silent_sign_in(authorize)) show_sign_in_failure(app, label, kSignInRefusedMessage);
        return std::nullopt;
    }
    auto instance = window_instance(state, label);
    if (!instance) return std::nullopt;
    const bool own_generated_app = is_generated_user_slug(label);

    // Stays empty when the request is a duplicate. The lock covers only the insertion, so no
    // script runs in a window while it is held.
    std::optional<std::uint64_t> sequence;
    {
        std::lock_guard lock(state.sign_ins.mutex);
        sequence = add_pending_sign_in(state.sign_ins.value, label, *request, authorize, *instance);
    }
    if (!sequence) return std::nullopt;  // the same request is already waiting

    // These labels bypass the launcher: the entry just added is taken out again, then a visible
    // request opens in the system browser and a silent one is answered with a failure.
    if (own_generated_app) {
        std::optional<PendingSignIn> taken;
        {
            std::lock_guard lock(state.sign_ins.mutex);
            taken = take_pending_sign_in(state.sign_ins.value, label, *sequence);
        }
        if (!taken) return std::nullopt;
        if (taken->silent) {
            fail_app_sign_in(app, label, *taken, kSignInRefusedMessage);
        } else {
            launch_system_browser(app, authorize);
        }
        return std::nullopt;
    }

    if (!is_silent_sign_in(authorize)) eval_in_app_window(app, label, signing_in_badge_script());
    // The deadline is fixed before the launcher is told, so the time spent telling it counts
    // towards the wait.
    WaitingSignIn waiting{label, *sequence, app.runtime().now() + kSignInWait};
    auto launcher = app.window(kLauncherLabel);
    // With no launcher window, or one that did not take the script, nobody was told of the
    // request, so the caller finishes it without waiting.
    if (!launcher || !launcher->eval(std::string(kAppSignInEventScript))) waiting.waits = false;
    return waiting;
}

// After the wait: a sign-in the launcher has not finished fails.
void finish_sign_in(const framework::App& app, const WaitingSignIn& waiting) {
    AppHostState& state = app.state().get<AppHostState>();
    std::optional<PendingSignIn> left;
    {
        std::lock_guard lock(state.sign_ins.mutex);
        left = take_pending_sign_in(state.sign_ins.value, waiting.label, waiting.sequence);
    }
    if (left) fail_app_sign_in(app, waiting.label, *left, kSignInTimeoutMessage);
}

using Done = std::shared_ptr<std::promise<void>>;

// Runs one step on the current thread and settles `done` with its failure.
template <class F>
bool settle_on_failure(const Done& done, F&& step) {
    try {
        step();
        return true;
    } catch (...) {
        done->set_exception(std::current_exception());
        return false;
    }
}

}  // namespace

std::string_view signing_in_badge_script() { return embedded::signing_in_badge_script(); }

std::string_view signing_in_badge_removal_script() { return embedded::signing_in_badge_removal_script(); }

// Compares the whole value: prompt=none is silent, while prompt=login or a missing prompt is not.
bool is_silent_sign_in(const Url& url) {
    for (const auto& [key, value] : url.query_pairs()) {
        if (key == "prompt" && value == "none") return true;
    }
    return false;
}

// The script is dropped when the window is gone or shows a page off the app's own origin, so it is
// not run in a foreign page.
void eval_in_app_window(const framework::App& app, std::string_view label, std::string_view script) {
    const auto* state = app.state().try_get<AppHostState>();
    if (state == nullptr) return;
    auto window = app.window(label);
    if (!window || !on_own_pages(state->config, *window, label)) return;
    (void)window->eval(std::string(script));
}

void fail_app_sign_in(const framework::App& app, std::string_view label, const PendingSignIn& sign_in,
                      std::string_view message) {
    const char* reason = message == kSignInTimeoutMessage ? "no answer" : "refused";
    print_line("app-host: " + std::string(label) + " not signed in (" + reason + ")");
    // Answers as OpenID Connect does for prompt=none: the redirect keeps its own query and gains
    // error=login_required plus the request's state, by which the page can match the answer to its
    // request. No dialog appears.
    if (sign_in.silent) {
        const AppHostState& state = app.state().get<AppHostState>();
        auto redirect = Url::parse(app_auth_redirect_uri(state.config.apps_domain, label));
        if (!redirect) return;
        QueryPairs pairs = redirect->query_pairs();
        pairs.emplace_back("error", "login_required");
        pairs.emplace_back("state", sign_in.request.state);
        redirect->set_query_pairs(pairs);
        deliver_sign_in_result(app, label, sign_in.instance, *redirect);
        return;
    }
    eval_in_app_window(app, label, signing_in_badge_removal_script());
    show_sign_in_failure(app, label, message);
}

void show_sign_in_failure(const framework::App& app, std::string_view label, std::string_view message) {
    // The exchange lets one caller through and turns the others away. It comes before the
    // per-window check so that a failure dropped here does not use up that window's own dialog.
    if (sign_in_dialog_open.exchange(true)) return;  // one dialog at a time; the line is printed
    // Once per window until the person acts in it again: a page that asks
    // again and again gets only lines.
    if (!take_window_failure_dialog(app, label)) {
        sign_in_dialog_open.store(false);
        return;
    }
    const auto* state = app.state().try_get<AppHostState>();
    std::string name = state != nullptr ? app_name(*state, label) : std::string(label);
    std::string title = "Couldn’t sign in to " + name;
    // The label and message are copied into strings because the posted call can run after the
    // caller's views have ended.
    bool posted = app.post([app, label = std::string(label), title = std::move(title), text = std::string(message)] {
        show_failure_dialog(app, label, title, text);
    });
    if (!posted) sign_in_dialog_open.store(false);
}

// Delivers only to the window opening that made the request: a result for instance 4 is dropped
// once the label belongs to instance 5.
void deliver_sign_in_result(const framework::App& app, std::string_view label, std::uint64_t instance,
                            const Url& url) {
    AppHostState& state = app.state().get<AppHostState>();
    auto current = window_instance(state, label);
    if (!current || *current != instance) return;  // closed or reopened since the request
    auto window = app.window(label);
    if (!window) return;
    if (!on_own_pages(state.config, *window, label)) {
        print_line("app-host: " + std::string(label) + " left its own pages; its sign-in was dropped");
        return;
    }
    // json_quote turns the address into a script string literal. location.replace leaves no
    // history entry for the page it replaces; plain navigation is the fallback when the script
    // cannot be run.
    if (!window->eval("location.replace(" + json_quote(url.href()) + ")")) (void)window->navigate(url.href());
}

void show_launcher(const framework::App& app) {
    auto launcher = app.window(kLauncherLabel);
    if (!launcher) return;
    (void)launcher->unminimize();
    (void)launcher->show();
    (void)launcher->focus();
}

// Returns at once; the task settles when the sign-in has ended or a step has thrown. Label and
// address are taken by value because the work outlives this call.
framework::Task<void> run_desktop_sign_in(const framework::App& app, std::string label, Url authorize,
                                          std::optional<framework::InputTime> input) {
    // The 8-second wait sleeps on the blocking pool, never on a worker: the task
    // goes on on a worker once it is over.
    auto done = std::make_shared<std::promise<void>>();
    framework::Task<void> task(done->get_future().share());
    (void)app.runtime().spawn([app, done, label = std::move(label), authorize = std::move(authorize), input] {
        std::optional<WaitingSignIn> waiting;
        // The step runs before settle_on_failure returns, so capturing by reference is enough
        // here.
        if (!settle_on_failure(done, [&] { waiting = start_sign_in(app, label, authorize, input); })) return;
        if (!waiting) {
            done->set_value();
            return;
        }
        if (!waiting->waits) {
            if (settle_on_failure(done, [&] { finish_sign_in(app, *waiting); })) done->set_value();
            return;
        }
        (void)app.runtime().spawn_blocking([app, done, waiting = std::move(*waiting)] {
            // Sleeps to a fixed point in time, so a delay in reaching the pool does not lengthen
            // the wait. An early finish by the launcher does not cut it short; finish_sign_in then
            // finds nothing to take.
            app.runtime().sleep_until(waiting.deadline);
            (void)app.runtime().spawn([app, done, waiting] {
                if (settle_on_failure(done, [&] { finish_sign_in(app, waiting); })) done->set_value();
            });
        });
    });
    return task;
}

}  // namespace halvorin::app_host
