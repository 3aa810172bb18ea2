#include "halvorin/app/probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "halvorin/app/install_tree.hpp"
#include "halvorin/core/utf8.hpp"

extern char** environ;

namespace halvorin::app {

namespace fs = std::filesystem;

namespace {

std::string read_all(int fd, std::chrono::steady_clock::time_point deadline, bool& timed_out) {
    std::string out;
    std::array<char, 4096> buffer;
    while (out.size() < 4096) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timed_out = ready == 0;
            break;
        }
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return out;
}

// The child's wait status once it has ended, or nothing at the deadline (it is
// still running then and not yet reaped).
std::optional<int> wait_until(pid_t child, std::chrono::steady_clock::time_point deadline) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd < 0) {  // a kernel without pidfds: wait without a limit
        int status = 0;
        while (::waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) return std::nullopt;
        }
        return status;
    }
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            ::close(pidfd);
            return status;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (ended < 0 && errno != EINTR) left = std::chrono::milliseconds(0);
        if (left.count() <= 0) break;
        // The pidfd becomes readable when the child ends.
        pollfd p{pidfd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    }
    ::close(pidfd);
    return std::nullopt;
}

}  // namespace

namespace {

ProbeFailure not_the_copys_fault(std::string text) { return ProbeFailure{std::move(text), false}; }
ProbeFailure the_copys_fault(std::string text) { return ProbeFailure{std::move(text), true}; }

// How the probe ended says whether the copy failed it: an exit code other
// than 0 (127 from the loader for a missing library) or a crash. A stop
// signal (the system ending it, a person's kill) says nothing of the copy.
bool probe_failed_by_the_copy(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status) != 0;
    return WIFSIGNALED(wait_status) && is_crash_signal(WTERMSIG(wait_status));
}

// How it ended, for the line a packager reads: the loader's own line names
// the program it was started as, not the one that misses a library.
std::string probe_end_text(int wait_status) {
    if (WIFEXITED(wait_status)) {
        const int code = WEXITSTATUS(wait_status);
        std::string text = "exit code " + std::to_string(code);
        if (code == 127) text += " (a library of bin/halvorin-shell-gui or bin/halvorin-shell is missing)";
        return text;
    }
    if (WIFSIGNALED(wait_status)) return std::string("signal ") + ::strsignal(WTERMSIG(wait_status));
    return "an unknown end";
}

}  // namespace

Result<void, ProbeFailure> probe_version(const fs::path& binary, std::string_view version,
                                         std::chrono::milliseconds limit) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return err(not_the_copys_fault(std::string("could not probe the new copy: ") + std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        if (!std::string_view(*e).starts_with(std::string(kProbeVariable) + "=")) env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kProbeVariable) + "=1");
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = binary.string();
    std::array<char*, 2> argv{program.data(), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        std::string text = std::string("could not probe the new copy: ") + std::strerror(spawned);
        // No program there, or one that is not a program: the release lacks it.
        if (spawned == ENOENT || spawned == ENOEXEC) return err(the_copys_fault(std::move(text)));
        return err(not_the_copys_fault(std::move(text)));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    std::string out = read_all(pipe_fds[0], deadline, timed_out);
    ::close(pipe_fds[0]);
    // A copy that closes its output and keeps running is out of time too.
    auto status = timed_out ? std::nullopt : wait_until(child, deadline);
    if (!status) {
        ::kill(child, SIGKILL);
        int ignored = 0;
        while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
        // A loaded machine can be that slow: a later check tries again.
        return err(not_the_copys_fault("the new copy did not answer its probe in time"));
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        const std::string text = "the new copy failed its probe: " + probe_end_text(*status);
        if (probe_failed_by_the_copy(*status)) return err(the_copys_fault(text));
        return err(not_the_copys_fault(text));
    }
    if (utf8::trim(out) != version) {
        return err(the_copys_fault("the new copy reports another version: " + std::string(utf8::trim(out))));
    }
    return {};
}

}  // namespace halvorin::app
