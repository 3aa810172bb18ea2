#include "start_watch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "halvorin/app/install_tree.hpp"
#include "reap.hpp"

namespace halvorin::front {

namespace {

namespace fs = std::filesystem;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t watched_child = 0;

// The session ends this program, the one it knows: the shell must hear it.
void pass_on(int signal) {
    const pid_t child = watched_child;
    if (child > 0) ::kill(child, signal);
}

void set_stop_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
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

// Whether the shell said its start finished before it closed its end (by
// confirming, or by ending).
bool read_confirmed(int fd) {
    bool confirmed = false;
    char buffer[16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == app::kStartConfirmed) confirmed = true;
        }
    }
    return confirmed;
}

// Starts the previous version in this process in place of `version`; returns
// only when there is none to go back to.
void go_back_to_previous(const fs::path& root, const std::string& version, char** argv) {
    auto instead = app::go_back(root, version);
    if (!instead) return;
    // An earlier release may never take stop signals over: they stay unblocked.
    set_stop_handlers(SIG_DFL);
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    ::execv(instead->c_str(), argv);
    std::fprintf(stderr, "could not start %s: %s\n", instead->c_str(), std::strerror(errno));
}

void run_watched(const fs::path& full, char** argv, const fs::path& root, const std::string& version) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // unwatched then: the shell counts its own starts
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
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
    // This program waits for stops from here on, to pass them on (the shell
    // keeps them blocked as it was given them, until its loop takes them).
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);

    const bool confirmed = read_confirmed(fds[0]);
    ::close(fds[0]);
    // The old version's web processes after an update's restart end meanwhile.
    const int status = wait_reaping_others(child);
    watched_child = 0;
    if (confirmed || !app::is_failed_start(status)) end_as(status);
    go_back_to_previous(root, version, argv);
    end_as(status);
}

}  // namespace

void watch_if_unconfirmed(const fs::path& self, const fs::path& full, char** argv) {
    auto root = app::default_install_root();
    if (!root) return;
    auto tree = app::find_install_tree(self, *root);
    if (!tree) return;
    const app::InstallState state = app::read_install_state(tree->root);
    if (state.pending != tree->version) return;
    // Going back had begun when the process doing it ended: finish it.
    if (app::is_being_left(state, tree->version)) go_back_to_previous(tree->root, tree->version, argv);
    run_watched(full, argv, tree->root, tree->version);
}

}  // namespace halvorin::front
