// Single instance with real processes: the helper program acquires the channel
// and prints what it is handed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/framework/gtk/single_instance.hpp"

extern char** environ;

namespace halvorin::framework::gtk {
namespace {

namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child spawn_helper(const std::vector<std::string>& args) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<std::string> all{HALVORIN_INSTANCE_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

// Reads lines until one starts with `prefix` (10 s at most).
std::string read_line_starting(int fd, const std::string& prefix, std::string& buffer) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t newline;
        while ((newline = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char chunk[512];
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0) return {};
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return {};
}

int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "halvorin-si-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override {
        for (const auto& child : children_) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
            ::close(child.out);
        }
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    Child start(const std::vector<std::string>& args) {
        std::vector<std::string> all{folder_.string(), "example.halvorin.shell"};
        all.insert(all.end(), args.begin(), args.end());
        Child child = spawn_helper(all);
        children_.push_back(child);
        return child;
    }

    fs::path folder_;
    std::vector<Child> children_;
};

TEST_F(SingleInstanceProcesses, ASecondLaunchHandsItsArgumentsAndLinksOverAndEndsWithZero) {
    Child first = start({});
    std::string buffer;
    ASSERT_EQ(read_line_starting(first.out, "primary", buffer), "primary");

    Child second = start({"--background", "halvorin://auth/callback?code=1&state=s"});
    EXPECT_EQ(wait_exit(second.pid), 0);
    std::string second_out;
    EXPECT_EQ(read_line_starting(second.out, "primary", second_out), "");  // it never became primary
    children_.pop_back();
    ::close(second.out);

    EXPECT_EQ(read_line_starting(first.out, "links ", buffer), "links [\"halvorin://auth/callback?code=1&state=s\"]");
    std::string launch = read_line_starting(first.out, "launch ", buffer);
    EXPECT_NE(launch.find("args=3"), std::string::npos) << launch;
    EXPECT_NE(launch.find("cwd=/"), std::string::npos) << launch;

    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "example.halvorin.shell.socket").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);  // closed to other users
}

TEST_F(SingleInstanceProcesses, AnInstanceThatDiedLeavesNoLockBehind) {
    Child first = start({});
    std::string buffer;
    ASSERT_EQ(read_line_starting(first.out, "primary", buffer), "primary");
    ::kill(first.pid, SIGKILL);
    ::waitpid(first.pid, nullptr, 0);
    children_.clear();
    ::close(first.out);

    Child again = start({});
    std::string again_out;
    EXPECT_EQ(read_line_starting(again.out, "primary", again_out), "primary");
}

TEST(SocketSingleInstance, RefusesAFolderOthersCanEnter) {
    std::string pattern = (fs::temp_directory_path() / "halvorin-si-XXXXXX").string();
    fs::path folder = ::mkdtemp(pattern.data());
    ::chmod(folder.c_str(), 0755);
    SocketSingleInstance instance("example.halvorin.shell", folder);
    auto role = instance.acquire({{"halvorin"}, "/"});
    EXPECT_FALSE(role);
    EXPECT_FALSE(instance.held_elsewhere());  // nobody else runs: this one may run alone
    fs::remove_all(folder);
}

TEST(SocketSingleInstance, AnInstanceThatHoldsTheLockButDropsTheLaunchIsReported) {
    std::string pattern = (fs::temp_directory_path() / "halvorin-si-XXXXXX").string();
    fs::path folder = ::mkdtemp(pattern.data());
    // A running instance as seen from outside: the lock held, a socket that
    // closes every connection without taking the launch.
    int lock = ::open((folder / "app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder / "app.socket").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    std::thread dropper([server] {
        int client = ::accept(server, nullptr, nullptr);
        if (client >= 0) ::close(client);
    });

    SocketSingleInstance second("app", folder);
    auto role = second.acquire({{"app", "halvorin://auth/callback?code=1"}, "/"});
    dropper.join();
    EXPECT_FALSE(role);
    EXPECT_TRUE(second.held_elsewhere());
    ::close(server);
    ::close(lock);
    fs::remove_all(folder);
}

// An instance that ends removes its socket and lock file; the next start is
// the running instance again.
TEST(SocketSingleInstance, AReleasedInstanceLeavesNothingBehind) {
    std::string pattern = (fs::temp_directory_path() / "halvorin-si-XXXXXX").string();
    fs::path folder = ::mkdtemp(pattern.data());
    SocketSingleInstance first("app", folder);
    ASSERT_EQ(*first.acquire({{"app"}, "/"}), InstanceRole::primary);
    ASSERT_TRUE(fs::exists(folder / "app.lock"));
    first.release();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "app.lock")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "app.socket")));
    {
        SocketSingleInstance next("app", folder);
        EXPECT_EQ(*next.acquire({{"app"}, "/"}), InstanceRole::primary);
    }
    fs::remove_all(folder);
}

TEST(SocketSingleInstance, InProcessListenersGetEachLaunchOnce) {
    std::string pattern = (fs::temp_directory_path() / "halvorin-si-XXXXXX").string();
    fs::path folder = ::mkdtemp(pattern.data());
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SecondLaunch> got;
    {
        SocketSingleInstance primary("app", folder);
        primary.on_second_launch([&](const SecondLaunch& l) {
            std::lock_guard lock(mutex);
            got.push_back(l);
            cv.notify_all();
        });
        ASSERT_EQ(*primary.acquire({{"app"}, "/"}), InstanceRole::primary);
        SocketSingleInstance second("app", folder);
        ASSERT_EQ(*second.acquire({{"app", "halvorin://open/x"}, "/work"}), InstanceRole::forwarded);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == 1; }));
        EXPECT_EQ(got[0].cwd, "/work");
        EXPECT_EQ(got[0].args[1], "halvorin://open/x");
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace halvorin::framework::gtk
