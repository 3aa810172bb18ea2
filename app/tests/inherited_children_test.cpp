#include "halvorin/app/inherited_children.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "wait_for.hpp"

namespace halvorin::app {
namespace {

// A child that ends at once, or, given a pipe, once its writing end is closed.
pid_t inherited_child(const int* gate = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        char byte = 0;
        if (gate != nullptr) {
            ::close(gate[1]);
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        ::_exit(0);
    }
    return pid;
}

bool is_child(pid_t pid) {
    const auto children = children_of_this_process();
    return std::find(children.begin(), children.end(), pid) != children.end();
}

// What a front going back leaves the version it starts: web processes of the
// first shell, some ended already, some ending later.
TEST(InheritedChildren, EachIsReapedAsItEndsAndLaterChildrenAreLeftToTheirOwnWaiters) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t ended = inherited_child();
    const pid_t running = inherited_child(gate);
    ::close(gate[0]);
    ASSERT_TRUE(testing::wait_for([&] { return is_child(ended) && is_child(running); }));

    reap_inherited_children();
    const pid_t own = inherited_child();
    EXPECT_TRUE(testing::wait_for([&] { return !is_child(ended); }));
    EXPECT_TRUE(is_child(running));
    ::close(gate[1]);
    EXPECT_TRUE(testing::wait_for([&] { return !is_child(running); }));

    int status = -1;
    EXPECT_EQ(::waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status));
}

// A process can end between the walk over /proc finding it and the read of
// its stat file: the read fails, and that process is simply not a child.
TEST(InheritedChildren, AProcessThatEndedAfterItsStatWasOpenedIsNoChild) {
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = inherited_child(gate);
    ::close(gate[0]);
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    const int live = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    const int gone = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_GE(gone, 0);
    EXPECT_EQ(parent_named_in_stat(live), ::getpid());

    ::close(gate[1]);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(parent_named_in_stat(gone), -1);
    ::close(live);
    ::close(gone);
}

}  // namespace
}  // namespace halvorin::app
