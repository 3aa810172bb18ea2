#include "halvorin/app_host/sign_in_gate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvorin::app_host {
namespace {

using namespace std::chrono_literals;

HandOverTime start() { return HandOverTime{} + 1000h; }

std::optional<HandOverTime> at(std::optional<std::chrono::milliseconds> since_start) {
    if (!since_start) return std::nullopt;
    return start() + *since_start;
}

// A window's loads of the authorize URL in a row.
TEST(SignInGate, ASignInStartsOnlyFromTheWindowsOwnDocumentWithAnInputOrOnceInAWhile) {
    struct Step {
        std::chrono::milliseconds at;
        bool by_own_document;
        std::optional<std::chrono::milliseconds> input;
        SignInStart expected;
    };
    const std::vector<Step> steps = {
        // A frame's top.location, even right after the person's click: never.
        {0ms, false, 0ms, SignInStart::refused},
        {10ms, false, std::nullopt, SignInStart::refused},
        // A page signing in at load, with no input: once, then every 30 s.
        {200ms, true, std::nullopt, SignInStart::unprompted},
        {400ms, true, std::nullopt, SignInStart::refused},
        {30199ms, true, std::nullopt, SignInStart::refused},
        {30200ms, true, std::nullopt, SignInStart::unprompted},
        // The person's click starts one; the same click never two.
        {31000ms, true, 30900ms, SignInStart::with_input},
        {31200ms, true, 30900ms, SignInStart::refused},
        // A new click within 5 s starts one more; an older one does not.
        {40000ms, true, 36000ms, SignInStart::with_input},
        {50000ms, true, 44999ms, SignInStart::refused},
        // An input "from the future" is no input.
        {61000ms, true, 62000ms, SignInStart::unprompted},
    };
    SignInGate gate;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(admit_sign_in(gate, start() + s.at, s.by_own_document, at(s.input)), s.expected) << "step " << i;
    }
}

// A window's failed sign-ins in a row, each with the input that started it.
TEST(SignInGate, AFailureDialogIsShownOnceUntilThePersonActsInTheWindowAgain) {
    struct Step {
        std::optional<std::chrono::milliseconds> input;
        bool shown;
    };
    const std::vector<Step> steps = {
        {std::nullopt, true},   // the first failure of the window
        {std::nullopt, false},  // a page's loop: only lines from now on
        {std::nullopt, false},
        {5000ms, true},   // the person clicked and tried again
        {5000ms, false},  // the same click
        {4000ms, false},  // an older one
        {9000ms, true},
        {std::nullopt, false},
    };
    SignInFailureNotice notice;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(take_failure_dialog(notice, at(steps[i].input)), steps[i].shown) << "step " << i;
    }
}

}  // namespace
}  // namespace halvorin::app_host
