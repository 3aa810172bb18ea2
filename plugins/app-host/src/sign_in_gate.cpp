#include "halvorin/app_host/sign_in_gate.hpp"

namespace halvorin::app_host {

SignInStart admit_sign_in(SignInGate& gate, HandOverTime now, bool by_own_document,
                          std::optional<HandOverTime> last_input) {
    // A frame's top.location, or a redirect of one, is never the app's sign-in.
    if (!by_own_document) return SignInStart::refused;
    // An input counts when it is recent, not in the future and not spent yet.
    if (last_input && *last_input <= now && now - *last_input <= kHandOverActivation &&
        gate.spent_input != last_input) {
        gate.spent_input = last_input;
        return SignInStart::with_input;
    }
    if (!gate.last_unprompted || now - *gate.last_unprompted >= kUnpromptedSignInSpacing) {
        gate.last_unprompted = now;
        return SignInStart::unprompted;
    }
    return SignInStart::refused;
}

bool take_failure_dialog(SignInFailureNotice& notice, std::optional<HandOverTime> input) {
    // The first failure of a window is shown; a later one only when the person
    // acted in the window after the input behind the last one shown.
    const bool acted_since = input && (!notice.shown_for || *input > *notice.shown_for);
    if (notice.shown && !acted_since) return false;
    notice.shown = true;
    if (input) notice.shown_for = input;
    return true;
}

}  // namespace halvorin::app_host
