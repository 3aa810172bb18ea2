#include "halvorin/framework/gtk/page_dialog_gate.hpp"

#include "halvorin/framework/gtk/held_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorin::framework::gtk {
namespace {

// A window's course, one step a letter: o opened, a accepted (closed with an
// answer), c cancelled, i the person's key or button press.
PageDialogGate after(const std::string& steps) {
    PageDialogGate gate;
    for (char step : steps) {
        switch (step) {
            case 'o': dialog_opened(gate); break;
            case 'a': dialog_closed(gate, false); break;
            case 'c': dialog_closed(gate, true); break;
            case 'i': person_acted(gate); break;
            default: ADD_FAILURE() << "unknown step " << step;
        }
    }
    return gate;
}

TEST(PageDialogGate, OneDialogAtATimeAndNoneAfterACancelUntilThePersonActs) {
    struct Case {
        const char* steps;
        bool save;
        bool activation;
        bool notice;
    };
    const std::vector<Case> cases = {
        {"", true, false, true},        // a first save dialog needs no input; a print dialog does
        {"i", true, true, true},
        {"o", false, false, false},      // one is up: the page's next ask is refused
        {"io", false, false, false},
        {"oi", false, false, false},     // input while it is up does not open a second
        {"oa", true, false, true},      // answered: the next save may come, print needs a new input
        {"oc", false, false, true},     // turned away: nothing until the person acts
        {"oci", true, true, true},
        {"ioc", false, false, true},    // the input before the dialog is spent by it
        {"ocioa", true, false, true},   // an answered one after clears the cancel
        {"ocioc", false, false, true},
        {"oaoc", false, false, true},
    };
    for (const auto& c : cases) {
        const PageDialogGate gate = after(c.steps);
        EXPECT_EQ(may_open(gate, PageAsk::save), c.save) << "after \"" << c.steps << "\"";
        EXPECT_EQ(may_open(gate, PageAsk::activation), c.activation) << "after \"" << c.steps << "\"";
        EXPECT_EQ(may_open(gate, PageAsk::notice), c.notice) << "after \"" << c.steps << "\"";
    }
}

// A held key's auto-repeated presses are not new input; a press after its
// release, another key, or a press after the window lost the keyboard is.
TEST(HeldKeys, OnlyTheFirstPressOfAHeldKeyIsNew) {
    struct Step {
        char what;  // p press, r release, c keyboard lost
        unsigned code;
        bool fresh;  // for presses
    };
    const std::vector<Step> steps = {
        {'p', 53, true},  {'p', 53, false}, {'p', 53, false},  // "x" held: repeats
        {'p', 54, true},  {'p', 53, false},                    // another key meanwhile
        {'r', 53, false}, {'p', 53, true},                     // released, pressed again
        {'c', 0, false},  {'p', 54, true},                     // its release was not seen
    };
    HeldKeys held;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.what == 'p') {
            EXPECT_EQ(held.press(step.code), step.fresh) << "step " << i;
        } else if (step.what == 'r') {
            held.release(step.code);
        } else {
            held.clear();
        }
    }
}

}  // namespace
}  // namespace halvorin::framework::gtk
