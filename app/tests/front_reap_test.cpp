#include "reap.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "wait_for.hpp"

namespace halvorin::front {
namespace {

// Pipes whose closed writing ends tell children to end.
struct Gates {
    int fds[3][2];
};

// A child that ends with `code` once the writing end of gate `which` is closed.
pid_t child_ending_with(int code, const Gates& gates, int which) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& gate : gates.fds) ::close(gate[1]);
        char byte = 0;
        while (::read(gates.fds[which][0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::_Exit(code);
    }
    return pid;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// What an update's restart leaves: children of the old program that end while
// the new one watches its own.
TEST(FrontReaping, ChildrenItDidNotStartAreReapedWhileItWaitsForItsOwn) {
    Gates gates;
    for (auto& gate : gates.fds) ASSERT_EQ(::pipe(gate), 0);
    const pid_t inherited = child_ending_with(0, gates, 0);
    const pid_t watched = child_ending_with(7, gates, 1);
    const pid_t later = child_ending_with(0, gates, 2);
    for (const auto& gate : gates.fds) ::close(gate[0]);
    // The inherited child ends while the watched one runs; the watched one
    // ends once the other has been reaped (a reaped pid is gone).
    std::thread ending([&] {
        ::close(gates.fds[0][1]);
        app::testing::wait_for([&] { return gone(inherited); });
        ::close(gates.fds[1][1]);
    });
    const int status = wait_reaping_others(watched);
    ending.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(::waitpid(inherited, nullptr, WNOHANG), -1);  // gone: reaped, no zombie
    EXPECT_EQ(errno, ECHILD);
    // One that ends after the watched one is not waited for.
    EXPECT_EQ(::waitpid(later, nullptr, WNOHANG), 0);
    ::close(gates.fds[2][1]);
    EXPECT_EQ(::waitpid(later, nullptr, 0), later);
}

}  // namespace
}  // namespace halvorin::front
