#pragma once
// Benchmark runs in a home of their own: a new folder for the XDG folders of
// the process that runs in it, and a child started there with its standard
// output read back.

#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace halvorin::bench {

// A new, empty folder for one run's home.
inline std::filesystem::path new_home() {
    char pattern[] = "/tmp/halvorin-bench-XXXXXX";
    return mkdtemp(pattern);
}

// Points this process's XDG folders into `home` (in a child about to exec,
// or in the process that runs there).
inline void live_in(const std::filesystem::path& home) {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        std::filesystem::create_directories(home / name);
        setenv(name, (home / name).c_str(), 1);
    }
    std::filesystem::permissions(home / "XDG_RUNTIME_DIR", std::filesystem::perms::owner_all);
}

struct Started {
    pid_t pid = -1;
    int out = -1;  // the child's standard output
};

// The program `argv_text[0]` started with those arguments, living in `home`.
inline Started start_in(const std::filesystem::path& home, const std::vector<std::string>& argv_text) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        live_in(home);
        std::vector<char*> argv;
        for (const auto& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        std::_Exit(127);
    }
    close(pipe_fds[1]);
    return {child, pipe_fds[0]};
}

// Everything left to read from `fd`, which is closed afterwards.
inline std::string read_all(int fd) {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

}  // namespace halvorin::bench
