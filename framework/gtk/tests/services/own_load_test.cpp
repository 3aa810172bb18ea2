#include "halvorin/framework/gtk/own_load.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorin::framework::gtk {
namespace {

const char* name_of(OwnLoadNext next) {
    switch (next) {
        case OwnLoadNext::wait: return "wait";
        case OwnLoadNext::send_again: return "send again";
        case OwnLoadNext::give_up: return "give up";
    }
    return "?";
}

// WebKit's signals about a window, in the order the shell sees them, one a
// letter: s an attempt sent, a its policy check, b its load began, r the page's
// navigation refused, c a load of the shell's URL cancelled, e one failed
// otherwise. Returns what the shell does after each r, c and e.
std::string course(const std::string& signals, unsigned tries_before = 0) {
    OwnLoad load;
    load.tries = tries_before;
    std::string done;
    const auto note = [&](OwnLoadNext next) { done += std::string(done.empty() ? "" : ", ") + name_of(next); };
    for (char signal : signals) {
        switch (signal) {
            case 's': attempt_sent(load); break;
            case 'a': attempt_asked(load); break;
            case 'b': attempt_started(load); break;
            case 'r': note(page_navigation_refused(load)); break;
            case 'c': note(attempt_failed(load, true)); break;
            case 'e': note(attempt_failed(load, false)); break;
            default: ADD_FAILURE() << "unknown signal " << signal;
        }
    }
    return done;
}

TEST(OwnLoad, GoesAgainOnlyWhenTheLatestAttemptWasStopped) {
    struct Case {
        const char* signals;
        const char* done;
    };
    const std::vector<Case> cases = {
        // A page navigation started before the attempt reached the page: the
        // attempt takes its place and goes on by itself. Sent again here, each
        // new attempt stopped the one before, whose failure sent yet another.
        {"srab", "wait"},
        // Refused after the attempt's check: it stopped the attempt unbegun.
        {"sar", "send again"},
        {"sabr", "wait"},  // begun: a page navigation refused stops nothing
        // An earlier attempt cancelled by the one sent after it.
        {"sarsc", "send again, wait"},
        {"sarsabc", "send again, send again"},  // the latest one, stopped after it began
        {"sabe", "give up"},
        {"se", "give up"},
    };
    for (const Case& c : cases) EXPECT_EQ(course(c.signals), c.done) << c.signals;
}

TEST(OwnLoad, APageThatKeepsStoppingTheLoadIsNotFollowedForEver) {
    EXPECT_EQ(course("sabc", kOwnLoadTries - 2), "send again");
    EXPECT_EQ(course("sabc", kOwnLoadTries - 1), "give up");
}

}  // namespace
}  // namespace halvorin::framework::gtk
