#include "halvorin/framework/gtk/page_dialog_gate.hpp"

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
    };
    const std::vector<Case> cases = {
        {"", true, false},        // a first save dialog needs no input; a print dialog does
        {"i", true, true},
        {"o", false, false},      // one is up: the page's next ask is refused
        {"io", false, false},
        {"oi", false, false},     // input while it is up does not open a second
        {"oa", true, false},      // answered: the next save may come, print needs a new input
        {"oc", false, false},     // turned away: nothing until the person acts
        {"oci", true, true},
        {"ioc", false, false},    // the input before the dialog is spent by it
        {"ocioa", true, false},   // an answered one after clears the cancel
        {"ocioc", false, false},
        {"oaoc", false, false},
    };
    for (const auto& c : cases) {
        const PageDialogGate gate = after(c.steps);
        EXPECT_EQ(may_open(gate, PageAsk::save), c.save) << "after \"" << c.steps << "\"";
        EXPECT_EQ(may_open(gate, PageAsk::activation), c.activation) << "after \"" << c.steps << "\"";
    }
}

}  // namespace
}  // namespace halvorin::framework::gtk
