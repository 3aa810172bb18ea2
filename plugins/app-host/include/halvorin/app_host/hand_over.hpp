#pragma once
// When a page of an app window may hand a page to the system browser. As a
// browser lets a page open a pop-up only just after the person clicked or
// typed in it, a hand-over needs a real input in the window shortly before,
// and each input lets one hand-over through. A page that hands over on its own
// (a redirect after a slow step) gets one in a while; the rest are dropped, so
// a page in a loop cannot flood the browser with pages.

#include <chrono>
#include <optional>

namespace halvorin::app_host {

using HandOverTime = std::chrono::steady_clock::time_point;

// A browser's transient user activation lasts about 5 s after the input.
inline constexpr std::chrono::milliseconds kHandOverActivation{5000};
// Without an input, one hand-over per window in 30 s: enough for a page that
// sends the person on after a step of its own, and a hostile loop opens at most
// two pages a minute, slow enough to be seen and closed.
inline constexpr std::chrono::milliseconds kUnpromptedHandOverSpacing{30000};

// One window's hand-overs so far (main thread only, as its policy handlers).
struct HandOverGate {
    std::optional<HandOverTime> spent_input;  // the input the last hand-over used
    std::optional<HandOverTime> last_unprompted;
    bool drop_told = false;  // a dropped hand-over was printed since the last one let through
};

enum class HandOver { with_input, unprompted, dropped };

// Decides one hand-over at `now`, given the window's last real input, and
// records it in `gate`.
HandOver admit_hand_over(HandOverGate& gate, HandOverTime now, std::optional<HandOverTime> last_input);

}  // namespace halvorin::app_host
