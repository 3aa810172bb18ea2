#pragma once
// The signals that ask the process to end: SIGTERM (the session), SIGINT and
// SIGHUP. A program blocks them from its first instant, before any library's
// initialiser can start a thread (HALVORIN_HOLD_STOP_SIGNALS_FROM_LOAD), so
// that one arriving early waits; the GTK backend then takes them
// over and hands them to its loop, where they end the application through its
// exit sequence. A launch that ends before the backend exists ends with them
// still waiting, as a program that had finished anyway.

#include <pthread.h>
#include <signal.h>

namespace halvorin::framework {

inline sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
    return set;
}

// For the calling thread and every thread it starts afterwards; a program that
// replaces itself (exec) keeps them blocked, and pending, in the new image.
inline void block_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Before this process becomes a program that may not take them over (an
// earlier release, which would never unblock them and so could not be
// stopped): unblocked again, so that a stop already asked for ends this
// process now and later ones reach that program.
inline void unblock_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// For the program's own file only (one use per program): the entry of its
// .preinit_array, which the loader runs before the initialisers of every
// library, some of which start threads (WebKit's JavaScript engine does); a
// thread made with stop signals open would take one early and end the
// process at once, without its exit work.
#define HALVORIN_HOLD_STOP_SIGNALS_FROM_LOAD                                                                       \
    __attribute__((section(".preinit_array"), used)) static void (*halvorin_hold_stop_signals_entry)(           \
        int, char**, char**) = [](int, char**, char**) { ::halvorin::framework::block_stop_signals(); }

}  // namespace halvorin::framework
