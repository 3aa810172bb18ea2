#include "reap.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace halvorin::front {
namespace {

pid_t child_ending_with(int code, std::chrono::milliseconds after) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::this_thread::sleep_for(after);
        std::_Exit(code);
    }
    return pid;
}

// What an update's restart leaves: children of the old program that end while
// the new one watches its own.
TEST(FrontReaping, ChildrenItDidNotStartAreReapedWhileItWaitsForItsOwn) {
    using namespace std::chrono_literals;
    const pid_t inherited = child_ending_with(0, 0ms);
    const pid_t later = child_ending_with(0, 150ms);
    const pid_t watched = child_ending_with(7, 60ms);
    const int status = wait_reaping_others(watched);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(::waitpid(inherited, nullptr, WNOHANG), -1);  // gone: reaped, no zombie
    EXPECT_EQ(errno, ECHILD);
    // One that ends after the watched one is not waited for.
    EXPECT_EQ(::waitpid(later, nullptr, WNOHANG), 0);
    EXPECT_EQ(::waitpid(later, nullptr, 0), later);
}

}  // namespace
}  // namespace halvorin::front
