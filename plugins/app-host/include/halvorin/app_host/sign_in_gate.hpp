#pragma once
// When an app window's load of the service's authorize URL starts a desktop
// sign-in, and when its failure may put a dialog up. A page runs without the
// person and can ask again and again; a frame of another origin inside it can
// send the window there too. A sign-in starts only from a load the window's own
// document started, with a real input in the window shortly before (each input
// starts one), or else once per window in a while. Its failure is shown once,
// and again only after the person acted in that window since.

#include <chrono>
#include <cstdint>
#include <optional>

#include "halvorin/app_host/hand_over.hpp"

namespace halvorin::app_host {

// Without an input, one sign-in per window in 30 s: a page that signs in on its
// own at load gets its sign-in; a loop gets one every 30 s, each only a line.
inline constexpr std::chrono::milliseconds kUnpromptedSignInSpacing{30000};

// One window's sign-ins so far (main thread only, as its policy handlers).
struct SignInGate {
    std::optional<HandOverTime> spent_input;
    std::optional<HandOverTime> last_unprompted;
    bool refusal_told = false;  // a refused one was printed since the last one started
};

enum class SignInStart { with_input, unprompted, refused };

// Decides one load of the authorize URL at `now`: whether the window's own
// document started it, and the window's last real input (none when there was
// none, or when it does not count for this load).
SignInStart admit_sign_in(SignInGate& gate, HandOverTime now, bool by_own_document,
                          std::optional<HandOverTime> last_input);

// The failure dialogs of one window.
struct SignInFailureNotice {
    bool shown = false;                     // one was shown for this window
    std::optional<HandOverTime> shown_for;  // the input that started the sign-in it was about
};

// One app window's sign-ins as its failures see them: the input behind its
// latest one, and its failure dialogs. A new window under the label starts afresh.
struct WindowSignInRecord {
    std::optional<std::uint64_t> instance;
    std::optional<HandOverTime> latest_input;
    SignInFailureNotice notice;
};

// Whether a failed sign-in, started with `input` (none: without one), may show
// its dialog; when it may, the dialog counts as shown.
bool take_failure_dialog(SignInFailureNotice& notice, std::optional<HandOverTime> input);

}  // namespace halvorin::app_host
