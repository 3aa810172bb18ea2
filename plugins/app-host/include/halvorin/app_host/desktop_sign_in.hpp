#pragma once
// Desktop sign-in: an app window's authorize request is kept as a pending
// sign-in, the launcher is told with a page event and has 8 seconds to answer
// through its commands; the answer or a failure reaches the app as a redirect of
// its window, and a failure the person should see becomes a dialog.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/core/broker.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/policy.hpp"

namespace halvorin::app_host {

inline constexpr std::string_view kSignInRefusedMessage =
    "Your Halvorin account couldn’t sign this app in. Check you’re signed in to Halvorin, then try again.";
inline constexpr std::string_view kSignInTimeoutMessage =
    "Halvorin didn’t answer in time. Check your connection, then try again.";
inline constexpr std::string_view kAppSignInEventScript = "window.dispatchEvent(new Event('halvorin:app-sign-in'))";
inline constexpr std::string_view kSignInDialogOpenButton = "Open Halvorin";
inline constexpr std::string_view kSignInDialogCloseButton = "Close";
// How long the launcher has to finish an app's sign-in.
inline constexpr std::chrono::seconds kSignInWait{8};

// True while a sign-in failure dialog is up; at most one is shown at a time.
extern std::atomic<bool> sign_in_dialog_open;

// The signing-in badge and its removal, as evaluated in the app page.
std::string_view signing_in_badge_script();
std::string_view signing_in_badge_removal_script();

// Some query pair, form-decoded, is exactly prompt=none.
bool is_silent_sign_in(const Url& url);

// Evaluates the script when the window shows a page of the app's own origin;
// otherwise, and on any failure, nothing.
void eval_in_app_window(const framework::App& app, std::string_view label, std::string_view script);

// Finishes a failed sign-in that was taken out of the pending sign-ins: a silent
// one is sent to the app's redirect URI with error=login_required; any other
// loses its badge and the person sees the failure dialog.
void fail_app_sign_in(const framework::App& app, std::string_view label, const PendingSignIn& sign_in,
                      std::string_view message);

// The failure dialog, on the main thread, on the app's window (modal to it
// alone); a second one while it is open is dropped, and a window shows one
// only once until its latest sign-in was started by a new input of the person.
void show_sign_in_failure(const framework::App& app, std::string_view label, std::string_view message);

// Sends the app window to a sign-in result URL when it is still the window that
// asked (same instance) and still on the app's own pages.
void deliver_sign_in_result(const framework::App& app, std::string_view label, std::uint64_t instance,
                            const Url& url);

// Unminimises, shows and focuses "_launcher" when it exists; failures ignored.
void show_launcher(const framework::App& app);

// The sign-in task of one authorize request, started on the run time; its wait
// for the launcher sleeps on the blocking pool. The task ends after the wait.
// `input`: the person's input in the window that started it, if one did.
framework::Task<void> run_desktop_sign_in(const framework::App& app, std::string label, Url authorize,
                                          std::optional<framework::InputTime> input = std::nullopt);

}  // namespace halvorin::app_host
