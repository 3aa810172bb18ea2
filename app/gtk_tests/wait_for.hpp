#pragma once
// How the shell's test programs wait for what another thread or process does.

#include <chrono>
#include <thread>

namespace halvorin::app::testing {

// Checks every `poll` until the condition holds or the deadline passes; its
// last answer.
template <class F>
bool wait_for(F condition, std::chrono::seconds deadline = std::chrono::seconds(60),
              std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(poll);
    }
    return condition();
}

}  // namespace halvorin::app::testing
