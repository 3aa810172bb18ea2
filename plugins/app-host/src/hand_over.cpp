#include "halvorin/app_host/hand_over.hpp"

namespace halvorin::app_host {

HandOver admit_hand_over(HandOverGate& gate, HandOverTime now, std::optional<HandOverTime> last_input) {
    // An input counts when it is recent, not in the future and not spent yet.
    if (last_input && *last_input <= now && now - *last_input <= kHandOverActivation && gate.spent_input != last_input) {
        gate.spent_input = last_input;
        gate.drop_told = false;
        return HandOver::with_input;
    }
    if (!gate.last_unprompted || now - *gate.last_unprompted >= kUnpromptedHandOverSpacing) {
        gate.last_unprompted = now;
        gate.drop_told = false;
        return HandOver::unprompted;
    }
    return HandOver::dropped;
}

}  // namespace halvorin::app_host
