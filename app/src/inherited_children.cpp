#include "halvorin/app/inherited_children.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace halvorin::app {

namespace {

// The parent a /proc/<pid>/stat file names, read with a plain descriptor: a
// process that ends between the walk and the read fails the read (ESRCH), and
// a stream would throw that from its buffer rather than report it.
pid_t parent_in_stat(const std::filesystem::path& stat_file) {
    const int fd = ::open(stat_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const pid_t parent = parent_named_in_stat(fd);
    ::close(fd);
    return parent;
}

void reap_when_ended(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

pid_t parent_named_in_stat(int stat_fd) {
    std::string stat;
    char chunk[512];
    for (;;) {
        const ssize_t got = ::read(stat_fd, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        stat.append(chunk, static_cast<std::size_t>(got));
    }
    // After the program's name, which may hold spaces and parentheses itself.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    long parent = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return -1;
    return static_cast<pid_t>(parent);
}

std::vector<pid_t> children_of_this_process() {
    const pid_t self = ::getpid();
    std::vector<pid_t> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [last, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (failed != std::errc() || last != name.data() + name.size()) continue;
        if (parent_in_stat(it->path() / "stat") == self) children.push_back(pid);
    }
    return children;
}

void reap_inherited_children() {
    // A wait for each pid, never for any child: that would take the children
    // GLib and WebKit wait for themselves. The threads hold stop signals
    // blocked, as the caller does.
    for (const pid_t child : children_of_this_process()) std::thread(reap_when_ended, child).detach();
}

}  // namespace halvorin::app
