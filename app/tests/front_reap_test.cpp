#include "reap.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <thread>

namespace halvorin::front {
namespace {

// A child that ends with `code` once the parent closes the other end of `hold`
// (at once when `hold` is -1); it keeps no write end of its own (`writers`).
pid_t child_ending_with(int code, int hold = -1, std::initializer_list<int> writers = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int fd : writers) ::close(fd);
        char byte = 0;
        if (hold >= 0) {
            while (::read(hold, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        std::_Exit(code);
    }
    return pid;
}

// Whether `pid` has been reaped (no child of that id is left), checked
// without reaping it; false while it runs or waits as a zombie.
bool reaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// What an update's restart leaves: children of the old program that end while
// the new one watches its own. Each ends at a point the test sets: the one
// inherited first, the watched one once the first is reaped, the later one
// after the wait.
TEST(FrontReaping, ChildrenItDidNotStartAreReapedWhileItWaitsForItsOwn) {
    int watched_hold[2];
    int later_hold[2];
    ASSERT_EQ(::pipe(watched_hold), 0);
    ASSERT_EQ(::pipe(later_hold), 0);
    const pid_t inherited = child_ending_with(0);
    const pid_t later = child_ending_with(0, later_hold[0], {watched_hold[1], later_hold[1]});
    const pid_t watched = child_ending_with(7, watched_hold[0], {watched_hold[1], later_hold[1]});
    for (int fd : {watched_hold[0], later_hold[0]}) ::close(fd);
    // The watched child ends once the inherited one is reaped (or after 10 s,
    // which fails the test below rather than holding it).
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!reaped(inherited) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(watched_hold[1]);
    });
    const int status = wait_reaping_others(watched);
    release.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(reaped(inherited));  // gone: reaped, no zombie
    // One that ends after the watched one is not waited for.
    EXPECT_EQ(::waitpid(later, nullptr, WNOHANG), 0);
    ::close(later_hold[1]);
    EXPECT_EQ(::waitpid(later, nullptr, 0), later);
}

}  // namespace
}  // namespace halvorin::front
