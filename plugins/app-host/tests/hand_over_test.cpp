#include "halvorin/app_host/hand_over.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvorin::app_host {
namespace {

using namespace std::chrono_literals;

struct Step {
    std::chrono::milliseconds at;                  // since the start
    std::optional<std::chrono::milliseconds> input;  // the window's last input, since the start
    HandOver expected;
};

HandOverTime start() { return HandOverTime{} + 1000h; }

void run_steps(const std::vector<Step>& steps) {
    HandOverGate gate;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::optional<HandOverTime> input;
        if (steps[i].input) input = start() + *steps[i].input;
        EXPECT_EQ(admit_hand_over(gate, start() + steps[i].at, input), steps[i].expected) << "step " << i;
    }
}

TEST(HandOverGate, APageWithoutInputHandsOverOncePerSpacing) {
    run_steps({
        {0ms, std::nullopt, HandOver::unprompted},
        {20ms, std::nullopt, HandOver::dropped},
        {29999ms, std::nullopt, HandOver::dropped},
        {30000ms, std::nullopt, HandOver::unprompted},
        {30020ms, std::nullopt, HandOver::dropped},
    });
}

TEST(HandOverGate, EachRecentInputLetsOneHandOverThrough) {
    run_steps({
        // A click, then a link: handed over; the same click does not count twice.
        {100ms, 0ms, HandOver::with_input},
        {120ms, 0ms, HandOver::unprompted},
        {140ms, 0ms, HandOver::dropped},
        // A new click lets one more through, up to 5 s after it.
        {5200ms, 200ms, HandOver::with_input},
        {9000ms, 8999ms, HandOver::with_input},
        {15001ms, 10000ms, HandOver::dropped},  // 5001 ms after the input: too old
    });
}

TEST(HandOverGate, AnInputOlderThanTheActivationWindowOrFromTheFutureDoesNotCount) {
    HandOverGate gate;
    gate.last_unprompted = start();  // the unprompted one is used up
    EXPECT_EQ(admit_hand_over(gate, start() + 10s, start() + 5s), HandOver::with_input);  // exactly 5 s
    EXPECT_EQ(admit_hand_over(gate, start() + 20001ms, start() + 15s), HandOver::dropped);
    EXPECT_EQ(admit_hand_over(gate, start() + 21s, start() + 22s), HandOver::dropped);
    EXPECT_EQ(admit_hand_over(gate, start() + 21s, start() + 20s), HandOver::with_input);
}

}  // namespace
}  // namespace halvorin::app_host
