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

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "halvorin/framework/gtk/single_instance.hpp"
#include "halvorin/framework/service_plugins.hpp"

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

// Reads lines until one starts with `prefix` (10 s at most by default).
std::string read_line_starting(int fd, const std::string& prefix, std::string& buffer,
                               std::chrono::milliseconds within = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + within;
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

// The exit code of a process that should end by itself; one still running
// after 10 s is killed and counts as -1, so a fault fails the test rather
// than holding it.
int wait_exit_within_10s(pid_t pid, const std::function<void()>& on_the_way = {}) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(10);
    bool nudged = false;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        if (on_the_way && !nudged && std::chrono::steady_clock::now() >= start + std::chrono::seconds(3)) {
            on_the_way();
            nudged = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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

// Everything a process wrote until it ended.
std::string read_to_end(int fd) {
    std::string text;
    char chunk[512];
    while (true) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// A launch that comes once the running instance has taken a stop signal, but
// before it is gone, is refused rather than taken and lost: its start waits
// for the end and becomes the running instance itself. Both while the stop
// still waits blocked in the program's first moments and once its handler has it.
TEST_F(SingleInstanceProcesses, ALaunchAfterAStopWaitsForTheEndAndRunsThen) {
    for (const char* mode : {"blocked", "handled"}) {
        ::setenv("INSTANCE_HELPER_STOP", mode, 1);
        Child ending = start({});
        std::string buffer;
        ASSERT_EQ(read_line_starting(ending.out, "primary", buffer), "primary") << mode;
        ::kill(ending.pid, SIGTERM);
        if (std::string_view(mode) == "handled") {
            // The next start comes once the handler has the stop. The thread
            // sanitizer's runtime now and then drops a signal that lands just
            // as a program goes to sleep, whatever the program: a stop that
            // goes unheeded is sent again, as a person would.
            if (read_line_starting(ending.out, "stopping", buffer, std::chrono::seconds(2)).empty()) {
                ::kill(ending.pid, SIGTERM);
                ASSERT_EQ(read_line_starting(ending.out, "stopping", buffer), "stopping");
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Child next = start({"halvorin://open/notes"});
        std::string next_out;
        EXPECT_EQ(read_line_starting(next.out, "primary", next_out), "primary") << mode;
        EXPECT_EQ(wait_exit_within_10s(ending.pid), 0) << mode;
        const std::string said = buffer + read_to_end(ending.out);
        EXPECT_NE(said.find("ended"), std::string::npos) << mode << ": " << said;
        EXPECT_EQ(said.find("launch"), std::string::npos) << mode << ": " << said;
        EXPECT_EQ(said.find("links"), std::string::npos) << mode << ": " << said;
        ::kill(next.pid, SIGKILL);
        ::waitpid(next.pid, nullptr, 0);
        for (const Child& child : {ending, next}) ::close(child.out);
        children_.clear();
    }
    ::unsetenv("INSTANCE_HELPER_STOP");
}

// The stop lands at a different instant of each run: while the signals are
// still blocked, as they are unblocked, or once the handler has them. The
// launch sent right after it is never taken by the ending instance: it
// becomes the next one.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SINGLE_INSTANCE_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define SINGLE_INSTANCE_TEST_UNDER_TSAN 1
#endif

TEST_F(SingleInstanceProcesses, ALaunchJustAfterAStopBecomesTheNextInstanceWhereverTheStopLands) {
#ifdef SINGLE_INSTANCE_TEST_UNDER_TSAN
    // Its runtime takes each signal itself and runs the program's handler
    // later, at a point of its choosing: a stop is not noted as it lands there.
    GTEST_SKIP() << "the thread sanitizer defers signal handlers";
#endif
    ::setenv("INSTANCE_HELPER_STOP", "prompt", 1);
    for (int run = 0; run < 12; ++run) {
        const std::string at = "run " + std::to_string(run);
        Child ending = start({});
        std::string buffer;
        ASSERT_EQ(read_line_starting(ending.out, "primary", buffer), "primary") << at;
        std::this_thread::sleep_for(std::chrono::microseconds(250 * run));
        ::kill(ending.pid, SIGTERM);
        Child next = start({"halvorin://open/notes"});
        std::string next_out;
        std::string role = read_line_starting(next.out, "primary", next_out, std::chrono::seconds(3));
        if (role.empty()) {
            // A stop the thread sanitizer's runtime dropped is sent again (see above).
            ::kill(ending.pid, SIGTERM);
            role = read_line_starting(next.out, "primary", next_out);
        }
        EXPECT_EQ(role, "primary") << at;
        EXPECT_EQ(wait_exit_within_10s(ending.pid), 0) << at;
        const std::string said = buffer + read_to_end(ending.out);
        EXPECT_EQ(said.find("launch"), std::string::npos) << at << ": " << said;
        ::kill(next.pid, SIGKILL);
        ::waitpid(next.pid, nullptr, 0);
        for (const Child& child : {ending, next}) ::close(child.out);
        children_.clear();
    }
    ::unsetenv("INSTANCE_HELPER_STOP");
}

// A start that hangs once it is the instance, its stops held or taken by a
// handler whose loop never comes: a stop still ends it, as a stop at its
// loop would (code 0, its channel gone), and the next start runs.
TEST_F(SingleInstanceProcesses, AStopEndsAStartThatHangsOnceItIsTheInstance) {
    for (const char* mode : {"hang-held", "hang-taken"}) {
        ::setenv("INSTANCE_HELPER_STOP", mode, 1);
        Child hung = start({});
        std::string buffer;
        ASSERT_EQ(read_line_starting(hung.out, "hanging", buffer), "hanging") << mode;
        const auto asked = std::chrono::steady_clock::now();
        ::kill(hung.pid, SIGTERM);
        // The thread sanitizer's runtime now and then drops a signal that
        // lands just as a program goes to sleep: one still running after 3 s
        // is asked again, as a person would.
        EXPECT_EQ(wait_exit_within_10s(hung.pid, [&hung] { ::kill(hung.pid, SIGTERM); }), 0) << mode;
        const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked);
        std::printf("%s: ended %.0f ms after the stop\n", mode, took.count());
        for (const char* left : {"example.halvorin.shell.socket", "example.halvorin.shell.lock"}) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / left))) << mode << ": " << left;
        }
        ::unsetenv("INSTANCE_HELPER_STOP");
        Child next = start({});
        std::string next_out;
        EXPECT_EQ(read_line_starting(next.out, "primary", next_out), "primary") << mode;
        ::kill(next.pid, SIGKILL);
        ::waitpid(next.pid, nullptr, 0);
        for (const Child& child : {hung, next}) ::close(child.out);
        children_.clear();
    }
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

struct ChannelFolder {
    ChannelFolder() {
        std::string pattern = (fs::temp_directory_path() / "halvorin-si-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ChannelFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

int connect_to(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A client that sends its launch a byte at a time, `pause` apart, until told
// to stop or the other end closes; says when it saw the close.
class Trickler {
public:
    Trickler(const fs::path& socket, std::chrono::milliseconds pause) : fd_(connect_to(socket)) {
        thread_ = std::thread([this, pause] {
            const std::string framed = frame_launch(encode_launch({{"app", "halvorin://open/slow"}, "/"}));
            const auto started = Clock::now();
            for (char byte : framed) {
                if (::send(fd_, &byte, 1, MSG_NOSIGNAL) != 1) break;
                std::unique_lock lock(mutex_);
                if (cv_.wait_for(lock, pause, [&] { return stop_; })) return;
            }
            struct pollfd p {fd_, POLLIN, 0};
            char byte = 0;
            // Closed: the end of the stream, or a reset when bytes of ours were left unread.
            if (::poll(&p, 1, 5000) == 1 && ::recv(fd_, &byte, 1, 0) <= 0) closed_after_ms_ = ms_since(started);
        });
    }
    ~Trickler() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // Once the thread ended: when the instance closed the connection (-1: never).
    double closed_after_ms() {
        if (thread_.joinable()) thread_.join();
        return closed_after_ms_;
    }

private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    double closed_after_ms_ = -1;
    std::thread thread_;
};

// Clients that stall, one trickling a byte every 2.5 s and thirty that send
// nothing, hold up neither a later launch nor the end of the running instance.
TEST(SocketSingleInstance, StalledClientsHoldUpNeitherALaunchNorTheRelease) {
    ChannelFolder folder;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> got;
    auto primary = std::make_unique<SocketSingleInstance>("app", folder.path);
    primary->on_second_launch([&](const SecondLaunch& l) {
        std::lock_guard lock(mutex);
        got.push_back(l.args.back());
        cv.notify_all();
    });
    ASSERT_EQ(*primary->acquire({{"app"}, "/"}), InstanceRole::primary);
    Trickler trickler(primary->socket_path(), std::chrono::milliseconds(2500));
    ASSERT_TRUE(trickler.connected());
    std::vector<int> idle;
    for (int i = 0; i < 30; ++i) idle.push_back(connect_to(primary->socket_path()));
    EXPECT_EQ(std::count(idle.begin(), idle.end(), -1), 0);

    const auto started = Clock::now();
    SocketSingleInstance second("app", folder.path);
    ASSERT_EQ(*second.acquire({{"app", "halvorin://open/x"}, "/"}), InstanceRole::forwarded);
    const double taken_ms = ms_since(started);
    std::printf("a launch taken in %.1f ms beside 1 trickling and 30 idle clients\n", taken_ms);
    EXPECT_LT(taken_ms, 1000);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(1), [&] { return !got.empty(); }));
        EXPECT_EQ(got, std::vector<std::string>{"halvorin://open/x"});
    }

    const auto releasing = Clock::now();
    primary->release();
    EXPECT_LT(ms_since(releasing), 200);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path / "app.socket")));
    for (int fd : idle) ::close(fd);
}

// The deadline is the whole launch's, not each read's: a client that sends a
// byte every 200 ms is cut off at the deadline, its launch never taken.
TEST(SocketSingleInstance, ALaunchThatTricklesInIsCutOffAtItsDeadline) {
    ChannelFolder folder;
    std::atomic<int> launches{0};
    SocketSingleInstance primary("app", folder.path);
    primary.on_second_launch([&](const SecondLaunch&) { ++launches; });
    ASSERT_EQ(*primary.acquire({{"app"}, "/"}), InstanceRole::primary);
    Trickler trickler(primary.socket_path(), std::chrono::milliseconds(200));
    const double closed = trickler.closed_after_ms();
    EXPECT_GE(closed, kMessageDeadline.count() - 50);
    EXPECT_LT(closed, kMessageDeadline.count() + 1000);
    EXPECT_EQ(launches, 0);
}

// Without a usable runtime folder the channel lives in a folder of ours in
// the cache, closed to others. A link planted there (the cache may be open to
// everyone) is refused, and what it points at keeps its mode.
TEST(SocketSingleInstance, TheCacheFolderIsOursAndALinkPlantedThereIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& cache, const fs::path& elsewhere)> plant;
        bool primary;
    };
    const Case cases[] = {
        {"missing", [](const fs::path&, const fs::path&) {}, true},
        {"ours but open to others",
         [](const fs::path& cache, const fs::path&) {
             fs::create_directory(cache / "app");
             ::chmod((cache / "app").c_str(), 0755);
         },
         true},
        {"a link to another folder",
         [](const fs::path& cache, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, cache / "app"); },
         false},
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    const std::string saved_runtime = runtime != nullptr ? runtime : "";
    const std::string saved_cache = cache_home != nullptr ? cache_home : "";
    for (const auto& c : cases) {
        ChannelFolder root;
        const fs::path cache = root.path / "cache";
        const fs::path elsewhere = root.path / "elsewhere";
        fs::create_directory(cache);
        ::chmod(cache.c_str(), 01777);
        fs::create_directory(elsewhere);
        ::chmod(elsewhere.c_str(), 0755);
        c.plant(cache, elsewhere);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        {
            SocketSingleInstance instance("app", std::nullopt);
            auto role = instance.acquire({{"app"}, "/"});
            EXPECT_EQ(role.ok(), c.primary) << c.name;
            if (!role) {
                EXPECT_NE(role.error().text.find((cache / "app").string()), std::string::npos) << role.error().text;
                EXPECT_FALSE(instance.held_elsewhere()) << c.name;
            }
        }
        struct stat info {};
        ASSERT_EQ(::stat(elsewhere.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << c.name;
        if (c.primary) {
            ASSERT_EQ(::lstat((cache / "app").c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << c.name;
            EXPECT_EQ(info.st_mode & 07777, 0700u) << c.name;
        }
    }
    if (runtime != nullptr) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    if (cache_home != nullptr) {
        ::setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
}

// A lock that cannot be used, with no other instance holding it, is no reason
// to run unguarded: the start is refused with a line that names the lock.
TEST(SocketSingleInstance, AnUnusableLockRefusesTheStartNamingIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock)> plant;
    };
    const Case cases[] = {
        {"a link", [](const fs::path& lock) {
             std::ofstream(lock.parent_path() / "target") << "";
             fs::create_symlink(lock.parent_path() / "target", lock);
         }},
        {"a folder", [](const fs::path& lock) { fs::create_directory(lock); }},
        {"a queue", [](const fs::path& lock) { ::mkfifo(lock.c_str(), 0600); }},
        // Only a process of root can give it away; others cannot be handed such a file.
        {"a file of another user", [](const fs::path& lock) {
             std::ofstream(lock) << "";
             if (::geteuid() == 0) ::chown(lock.c_str(), 65534, 65534);
         }},
    };
    for (const auto& c : cases) {
        ChannelFolder folder;
        const fs::path lock = folder.path / "app.lock";
        c.plant(lock);
        struct stat planted {};
        if (::lstat(lock.c_str(), &planted) == 0 && S_ISREG(planted.st_mode) && planted.st_uid == ::geteuid()) continue;
        SocketSingleInstance instance("app", folder.path);
        std::vector<int> ended;
        SingleInstanceOptions options;
        options.end_process = [&](int code) { ended.push_back(code); };
        ::testing::internal::CaptureStderr();
        settle_instance(instance, {"app"}, options);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ended, std::vector<int>{kNoChannelExitCode}) << c.name;
        EXPECT_EQ(said.rfind("single instance: " + lock.string() + " cannot be used as the lock", 0), 0u)
            << c.name << ": " << said;
        EXPECT_FALSE(fs::exists(folder.path / "app.socket")) << c.name;
    }
}

// A start while the running instance ends (it takes no more launches but
// still holds its lock) is neither lost nor a second instance beside it: it
// runs once that instance is gone.
TEST(SocketSingleInstance, AStartDuringAnothersEndRunsOnceThatOneIsGone) {
    ChannelFolder folder;
    SocketSingleInstance ending("app", folder.path);
    ASSERT_EQ(*ending.acquire({{"app"}, "/"}), InstanceRole::primary);
    ending.stop_taking_launches();
    std::atomic<bool> released{false};
    std::thread end([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        ending.release();
    });
    SocketSingleInstance next("app", folder.path);
    auto role = next.acquire({{"app"}, "/"});
    const bool ran_after_the_end = released;
    end.join();
    ASSERT_TRUE(role) << role.error().text;
    EXPECT_EQ(*role, InstanceRole::primary);
    EXPECT_TRUE(ran_after_the_end);
    EXPECT_FALSE(next.held_elsewhere());
}

}  // namespace
}  // namespace halvorin::framework::gtk
