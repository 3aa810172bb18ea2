#pragma once
// The shell's own load of a window (a path the person opened, a reload): until
// it commits, the page's navigations do not cancel it. Each attempt at it is a
// load of the same URL, so WebKit's signals do not say which attempt they are
// about; these books read them by their order.

#include <string>

namespace halvorin::framework::gtk {

struct OwnLoad {
    std::string url;
    bool reload = false;
    bool asked = false;    // the latest attempt came to its navigation policy check
    bool started = false;  // the latest attempt's provisional load began
    bool again_queued = false;
    unsigned tries = 0;
};

// What becomes of the shell's load after a signal.
enum class OwnLoadNext { wait, send_again, give_up };

// A page that keeps stopping the shell's load is not followed for ever.
inline constexpr unsigned kOwnLoadTries = 50;

inline void attempt_sent(OwnLoad& load) {
    ++load.tries;
    load.asked = false;
    load.started = false;
}

inline void attempt_asked(OwnLoad& load) {
    if (!load.started) load.asked = true;
}

inline void attempt_started(OwnLoad& load) { load.started = true; }

// A navigation of the page's was refused while the shell's load was under way.
// One that reached its check before the attempt reached its own was started
// first, and the attempt, sent after it, takes its place. One that came after
// stopped the attempt before it began: WebKit stops a load as soon as the page
// starts another. Sent again in the first case, the new attempt would stop the
// live one, whose failure would then pass for the page's doing.
inline OwnLoadNext page_navigation_refused(const OwnLoad& load) {
    return load.asked && !load.started ? OwnLoadNext::send_again : OwnLoadNext::wait;
}

// A load of the shell's URL failed. Cancelled before the latest attempt began,
// it is an earlier attempt, stopped by the one sent after it. Cancelled after,
// it goes again; any other failure ends the shell's load.
inline OwnLoadNext attempt_failed(const OwnLoad& load, bool cancelled) {
    if (cancelled && !load.started) return OwnLoadNext::wait;
    if (cancelled && load.tries < kOwnLoadTries) return OwnLoadNext::send_again;
    return OwnLoadNext::give_up;
}

}  // namespace halvorin::framework::gtk
