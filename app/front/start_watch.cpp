#include "start_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "halvorin/app/install_tree.hpp"
#include "reap.hpp"

namespace halvorin::front {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t watched_child = 0;
volatile sig_atomic_t stop_passed_on = 0;

// The session ends this program, the one it knows: the shell must hear it.
void pass_on(int signal) {
    const pid_t child = watched_child;
    if (child > 0) ::kill(child, signal);
    stop_passed_on = 1;
}

void set_stop_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

sigset_t stop_set() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    return stops;
}

std::chrono::milliseconds start_deadline() {
#ifdef HALVORIN_FRONT_TEST_DEADLINE
    // Test builds of this program only: the shipped one keeps its deadline.
    if (const char* text = std::getenv("HALVORIN_TEST_START_DEADLINE_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
    }
#endif
    return kStartDeadline;
}

// Ends as the shell ended, so whoever started this program sees its code.
[[noreturn]] void end_as(int status) {
    std::fflush(nullptr);
    if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
    std::_Exit(128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0));
}

// In the child, between fork and exec: only what is safe after a fork of
// this single-threaded program.
[[noreturn]] void become_watched(const fs::path& full, char** argv, int report_fd, pid_t watcher,
                                 const sigset_t& mask) {
    ::fcntl(report_fd, F_SETFD, 0);  // kept across the exec
    ::setenv(std::string(app::kStartWatchVariable).c_str(), std::to_string(report_fd).c_str(), 1);
    // A watcher killed outright still ends its shell, never leaving it unwatched and running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != watcher) std::_Exit(0);
    set_stop_handlers(SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::execv(full.c_str(), argv);
    std::fprintf(stderr, "could not start %s: %s\n", full.c_str(), std::strerror(errno));
    std::_Exit(127);
}

// Starts the previous version in this process in place of `version`; returns
// only when there is none to go back to.
void go_back_to_previous(const fs::path& root, const std::string& version, char** argv) {
    auto instead = app::go_back(root, version);
    if (!instead) return;
    // An earlier release may never take stop signals over: they stay unblocked.
    set_stop_handlers(SIG_DFL);
    const sigset_t stops = stop_set();
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    ::execv(instead->c_str(), argv);
    std::fprintf(stderr, "could not start %s: %s\n", instead->c_str(), std::strerror(errno));
}

void on_alarm(int) {}

// Waits, for as long as a watched start may take, until the watch on `lock_fd`
// is over; then starts this launch afresh through `current`, which now names
// the version that runs (or, when the wait ran out, goes on here).
void wait_then_start_again(int lock_fd, const fs::path& root, char** argv) {
    struct sigaction action {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    const auto bound = std::chrono::duration_cast<std::chrono::seconds>(start_deadline() + kStopGrace) +
                       std::chrono::seconds(5);
    // Nothing to finish while it waits: a stop ends this launch at once.
    const sigset_t stops = stop_set();
    sigset_t before;
    ::sigprocmask(SIG_UNBLOCK, &stops, &before);
    ::alarm(static_cast<unsigned>(bound.count()));
    const bool over = ::flock(lock_fd, LOCK_SH) == 0;
    ::alarm(0);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::close(lock_fd);
    if (!over) return;
    const fs::path front = root / "current" / fs::path(app::kShellBinary);
    ::execv(front.c_str(), argv);
}

// The watch lock of the tree at `root`, opened; -1 when there is none.
int open_watch_lock(const fs::path& root, bool create) {
    const fs::path path = root / app::kStartWatchLock;
    const int flags = O_CLOEXEC | O_NOFOLLOW | (create ? O_RDWR | O_CREAT : O_RDONLY);
    return ::open(path.c_str(), flags, 0600);
}

// The watch over one start: whether it confirmed, and whether it was ended
// for taking too long.
struct Watched {
    bool confirmed = false;
    bool hung = false;
};

// A descriptor that becomes readable once `child` has ended, or -1.
int open_pidfd(pid_t child) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
#else
    (void)child;
    return -1;
#endif
}

int ms_until(Clock::time_point at) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 3'600'000));
}

// Follows the start until it confirms or ends. A start not confirmed by the
// deadline is ended (a stop signal, then SIGKILL after the grace), as is one
// that a passed-on stop did not end within the grace: a start that hangs
// holds its stop signals, and its loop may never come to take them. Stops are
// blocked here but for the waits themselves, so none slips past unseen.
Watched follow_start(pid_t child, int report_fd, int lock_fd, const sigset_t& open_mask) {
    Watched watched;
    const auto deadline = Clock::now() + start_deadline();
    std::optional<Clock::time_point> kill_at;
    int pidfd = open_pidfd(child);
    bool reporting = true;
    while (!watched.confirmed) {
        if (stop_passed_on && !kill_at) kill_at = Clock::now() + kStopGrace;
        if (!watched.hung && !stop_passed_on && Clock::now() >= deadline) {
            watched.hung = true;
            ::kill(child, SIGTERM);
            kill_at = Clock::now() + kStopGrace;
        }
        if (kill_at && Clock::now() >= *kill_at) {
            ::kill(child, SIGKILL);
            kill_at = Clock::time_point::max();
        }
        struct pollfd waits[2];
        nfds_t count = 0;
        if (reporting) waits[count++] = {report_fd, POLLIN, 0};
        if (pidfd >= 0) waits[count++] = {pidfd, POLLIN, 0};
        if (count == 0) break;
        auto next = watched.hung || stop_passed_on ? Clock::time_point::max() : deadline;
        if (kill_at) next = std::min(next, *kill_at);
        const struct timespec pause {ms_until(next) / 1000, (ms_until(next) % 1000) * 1'000'000L};
        const int n = ::ppoll(waits, count, next == Clock::time_point::max() ? nullptr : &pause, &open_mask);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            if (waits[i].revents == 0) continue;
            if (waits[i].fd != report_fd) {
                reporting = false;  // it has ended: nothing more will come
                ::close(pidfd);
                pidfd = -1;
                continue;
            }
            char buffer[16];
            const ssize_t got = ::read(report_fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                reporting = false;
                continue;
            }
            if (std::find(buffer, buffer + got, app::kStartConfirmed) != buffer + got) watched.confirmed = true;
        }
        if (!reporting && pidfd < 0) break;
    }
    // Later launches wait no more: the start is up.
    if (watched.confirmed && lock_fd >= 0) ::close(lock_fd);
    if (pidfd >= 0) ::close(pidfd);
    return watched;
}

void run_watched(const fs::path& full, char** argv, const fs::path& root, const std::string& version, int lock_fd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // unwatched then: the shell counts its own starts
    const sigset_t stops = stop_set();
    sigset_t before;
    // A stop that arrives while the child is made waits, then reaches it
    // (the program may have blocked them already).
    ::sigprocmask(SIG_BLOCK, &stops, &before);
    set_stop_handlers(pass_on);
    const pid_t watcher = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        become_watched(full, argv, fds[1], watcher, before);
    }
    ::close(fds[1]);
    if (child < 0) {
        std::fprintf(stderr, "could not start %s: %s\n", full.c_str(), std::strerror(errno));
        std::_Exit(1);
    }
    watched_child = child;
    sigset_t open_mask = before;
    for (int signal : kStopSignals) sigdelset(&open_mask, signal);
    const Watched watched = follow_start(child, fds[0], lock_fd, open_mask);
    ::close(fds[0]);
    // This program waits for stops from here on, to pass them on (the shell
    // keeps them blocked as it was given them, until its loop takes them).
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    // The old version's web processes after an update's restart end meanwhile.
    const int status = wait_reaping_others(child);
    watched_child = 0;
    if (!watched.hung && (watched.confirmed || !app::is_failed_start(status))) end_as(status);
    if (stop_passed_on) {
        // Asked to end meanwhile: the version is left, but nothing starts now.
        (void)app::go_back(root, version);
        end_as(status);
    }
    go_back_to_previous(root, version, argv);
    end_as(status);
}

}  // namespace

void wait_for_watched_start(char** argv) {
    auto root = app::default_install_root();
    if (!root) return;
    const int fd = open_watch_lock(*root, false);
    if (fd < 0) return;
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
        ::close(fd);
        return;
    }
    wait_then_start_again(fd, *root, argv);
}

void watch_if_unconfirmed(const fs::path& self, const fs::path& full, char** argv) {
    auto root = app::default_install_root();
    if (!root) return;
    auto tree = app::find_install_tree(self, *root);
    if (!tree) return;
    const app::InstallState state = app::read_install_state(tree->root);
    if (state.pending != tree->version) return;
    // Going back had begun when the process doing it ended: finish it.
    if (app::is_being_left(state, tree->version)) go_back_to_previous(tree->root, tree->version, argv);
    // One watched start at a time: a launch that finds another one watching
    // waits for it rather than start a second copy beside it.
    const int lock_fd = open_watch_lock(tree->root, true);
    if (lock_fd >= 0 && ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            wait_then_start_again(lock_fd, tree->root, argv);
        } else {
            ::close(lock_fd);
        }
        // Not waited for after all: watched as before, without the lock.
        run_watched(full, argv, tree->root, tree->version, -1);
        return;
    }
    run_watched(full, argv, tree->root, tree->version, lock_fd);
}

}  // namespace halvorin::front
