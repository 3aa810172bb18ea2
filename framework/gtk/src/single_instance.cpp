#include "halvorin/framework/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <atomic>
#include <system_error>

#include "halvorin/framework/gtk/autostart.hpp"
#include "halvorin/framework/stop_signals.hpp"

namespace halvorin::framework::gtk {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAck = 'K';
// Said instead to a launch that comes once this instance is ending: the start
// that sent it waits for the end and becomes the running instance itself.
constexpr char kRefused = 'R';
// A hand-over from the client's side: connected, the launch sent and taken.
constexpr std::chrono::milliseconds kHandOverDeadline{3000};
constexpr int kLockAttempts = 8;
// How long a start waits for a running instance to listen, or to be gone.
constexpr std::chrono::seconds kSettleTime{5};
constexpr int kBacklog = 64;
constexpr std::chrono::milliseconds kAcceptPause{100};

std::string errno_text(const std::string& what, int number = errno) { return what + ": " + std::strerror(number); }

// The folder must be ours alone: a directory owned by us, closed to others.
bool private_folder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The folder of our own in the user's cache, for a session without a usable
// runtime folder. The cache may be open to others, who could have put a link
// there: the folder is opened without following one, and checked and closed
// to others through what was opened.
Result<fs::path> cache_folder(const std::string& app_id) {
    const fs::path folder = user_cache_home() / app_id;
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return error(errno_text(folder.string()));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat named {};
        if (::lstat(folder.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
            return error(folder.string() + " is a link, not a private folder");
        }
        return error(errno_text(folder.string() + " is not a private folder"));
    }
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
                      ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!ours) return error(folder.string() + " is not a private folder");
    return folder;
}

// Whether the open file is the one at `path` now.
bool same_file(int fd, const fs::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

std::optional<uid_t> peer_uid(int fd) {
    struct ucred cred {};
    socklen_t size = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred)) return std::nullopt;
    return cred.uid;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
    struct pollfd p {fd, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, remaining_ms(deadline));
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & events) != 0;
}

bool write_all(int fd, const std::string& bytes, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!wait_for(fd, POLLOUT, deadline)) return false;
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_byte(int fd, char& out, Clock::time_point deadline) {
    while (true) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        ssize_t n = ::recv(fd, &out, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

bool fill_address(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Set in a signal handler: a stop this process has taken, whether or not its
// loop has got to it yet.
std::atomic<bool> stop_taken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kStopSignalNumbers[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction taken_over[std::size(kStopSignalNumbers)];

// Written once a stop is taken (the handler's side of the watch over stops
// the loop never gets to), and once the loop has one; -1 without that watch.
std::atomic<int> stop_noted_fd{-1};
std::atomic<int> loop_has_stop_fd{-1};

void signal_event(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof(one));
}

void note_stop_then_pass_on(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    stop_taken.store(true);
    signal_event(stop_noted_fd.load());
    errno = saved_errno;
    for (std::size_t i = 0; i < std::size(kStopSignalNumbers); ++i) {
        if (kStopSignalNumbers[i] != signal) continue;
        const struct sigaction& before = taken_over[i];
        if ((before.sa_flags & SA_SIGINFO) != 0) {
            before.sa_sigaction(signal, info, context);
        } else if (before.sa_handler != SIG_IGN && before.sa_handler != SIG_DFL) {
            before.sa_handler(signal);
        } else if (before.sa_handler == SIG_DFL) {
            // Nobody took it over: it ends the process, as it would have.
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        }
    }
}

// A stop asked for while the signals are still blocked (the program's first
// moments, before its loop takes them over).
bool stop_pending() {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (int signal : kStopSignalNumbers) {
        if (sigismember(&pending, signal) == 1) return true;
    }
    return false;
}

// The primary instance of this process, whose channel an unheeded stop
// removes before the process ends.
std::mutex primary_mutex;
SocketSingleInstance* primary = nullptr;

bool wait_readable(int fd, int timeout_ms) {
    struct pollfd p {fd, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

// Waits for a stop, held (pending while the signals are blocked) or taken by
// the handler; gives the loop `grace` to get to it, then ends the process as
// the loop would have: the channel released, code 0.
void end_stops_not_heeded(int signals_fd, int noted_fd, int loop_fd, std::chrono::milliseconds grace) {
    struct pollfd waits[2] = {{signals_fd, POLLIN, 0}, {noted_fd, POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0) {
        if (errno != EINTR) return;
    }
    if (wait_readable(loop_fd, static_cast<int>(grace.count()))) return;
    {
        std::lock_guard lock(primary_mutex);
        if (primary != nullptr) primary->remove_channel_files();
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

void SocketSingleInstance::watch_stop_signals() {
    static std::atomic<bool> watching{false};
    if (!watching.exchange(true)) {
        for (std::size_t i = 0; i < std::size(kStopSignalNumbers); ++i) {
            struct sigaction ours {};
            ours.sa_sigaction = note_stop_then_pass_on;
            ours.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&ours.sa_mask);
            ::sigaction(kStopSignalNumbers[i], &ours, &taken_over[i]);
        }
    }
    // Only now: a stop that lands from here on is noted before anyone else has it.
    unblock_stop_signals();
}

void SocketSingleInstance::end_unheeded_stops(std::chrono::milliseconds grace) {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    const sigset_t stops = stop_signals();
    // This thread and the one made here keep them blocked: a held stop stays
    // pending for the loop, and the watch sees it through the descriptor.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const int signals_fd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    const int noted_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int loop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals_fd < 0 || noted_fd < 0 || loop_fd < 0) {
        for (int fd : {signals_fd, noted_fd, loop_fd}) {
            if (fd >= 0) ::close(fd);
        }
        return;
    }
    stop_noted_fd.store(noted_fd);
    loop_has_stop_fd.store(loop_fd);
    // A stop taken before the watch began is waited for as well.
    if (stop_taken.load()) signal_event(noted_fd);
    std::thread([signals_fd, noted_fd, loop_fd, grace] {
        end_stops_not_heeded(signals_fd, noted_fd, loop_fd, grace);
    }).detach();
}

void SocketSingleInstance::stop_reached_loop() { signal_event(loop_has_stop_fd.load()); }

bool SocketSingleInstance::stop_asked() { return stop_taken.load() || stop_pending(); }

bool SocketSingleInstance::is_ending() const { return stopping_.load() || stop_asked(); }

SocketSingleInstance::SocketSingleInstance(std::string app_id, std::optional<fs::path> folder)
    : app_id_(std::move(app_id)), folder_(std::move(folder)) {}

SocketSingleInstance::~SocketSingleInstance() { release(); }

// No new client finds the socket once its name is gone; the server thread
// never waits on a client, so it ends at once.
void SocketSingleInstance::stop_taking_launches() {
    stopping_ = true;
    if (listen_fd_ >= 0) ::unlink(socket_path_.c_str());
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wake_fd_, &one, sizeof(one));
    }
    if (server_.joinable()) server_.join();
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

void SocketSingleInstance::release() {
    stop_taking_launches();
    std::lock_guard lock(primary_mutex);
    if (primary == this) primary = nullptr;
    if (lock_fd_ >= 0) {
        // Removed while still held: a start that opened it before takes a lock
        // on a file no longer at the path, and tries again (see take_lock).
        ::unlink(lock_path_.c_str());
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}

// Called with primary_mutex held, by a process about to end at once: the files
// go only while this process still holds the lock they belong to.
void SocketSingleInstance::remove_channel_files() {
    if (lock_fd_ < 0 || !same_file(lock_fd_, lock_path_)) return;
    ::unlink(socket_path_.c_str());
    ::unlink(lock_path_.c_str());
}

fs::path SocketSingleInstance::socket_path() const { return socket_path_; }

void SocketSingleInstance::on_second_launch(SecondLaunchListener listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(std::move(listener));
}

Result<fs::path> SocketSingleInstance::channel_folder() const {
    if (folder_) {
        if (!private_folder(*folder_)) return error(folder_->string() + " is not a private folder");
        return *folder_;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && private_folder(runtime)) return fs::path(runtime);
    return cache_folder(app_id_);
}

// Anything but another instance holding the lock is a failure naming the
// path: a process that cannot take the lock must not run beside one that may.
Result<InstanceRole> SocketSingleInstance::acquire(const SecondLaunch& launch) {
    if (lock_fd_ >= 0) return InstanceRole::primary;
    auto folder = channel_folder();
    if (!folder) return folder.error();
    socket_path_ = *folder / (app_id_ + ".socket");
    lock_path_ = *folder / (app_id_ + ".lock");
    // The running instance may still be setting its socket up, or be ending
    // (its socket gone, the lock soon free): try for a while, the lock again
    // each time, so that a start during another's end runs once that has.
    const auto deadline = Clock::now() + kSettleTime;
    while (true) {
        auto taken = take_lock();
        if (!taken) return taken.error();
        if (*taken) {
            held_elsewhere_ = false;
            return become_primary(*folder);
        }
        held_elsewhere_ = true;
        auto handed = hand_over(launch);
        if (!handed) return handed.error();
        if (*handed) return InstanceRole::forwarded;
        if (Clock::now() >= deadline) return error(socket_path_.string() + ": the running instance does not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// True when this process now holds the lock, false when another does.
Result<bool> SocketSingleInstance::take_lock() {
    // An instance that ends removes the lock file; a lock taken on the file it
    // removed guards nothing, so it is taken again on the file now there.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return error(errno_text(lock_path_.string() + " cannot be used as the lock"));
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            ::close(fd);
            return error(lock_path_.string() + " cannot be used as the lock: not a file of ours");
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int why = errno;
            ::close(fd);
            if (why != EWOULDBLOCK) return error(errno_text(lock_path_.string() + " cannot be used as the lock", why));
            return false;
        }
        if (same_file(fd, lock_path_)) {
            lock_fd_ = fd;
            return true;
        }
        ::close(fd);
    }
    return error(lock_path_.string() + " cannot be used as the lock: it keeps being replaced");
}

Result<InstanceRole> SocketSingleInstance::become_primary(const fs::path&) {
    auto fail = [this](std::string text) -> Result<InstanceRole> {
        // Not the running instance after all: the lock goes with the failure.
        ::unlink(lock_path_.c_str());
        ::close(lock_fd_);
        lock_fd_ = -1;
        return error(std::move(text));
    };
    sockaddr_un address{};
    if (!fill_address(socket_path_, address)) return fail(socket_path_.string() + ": path too long");
    // A socket left by an instance that ended is stale: we hold the lock now.
    ::unlink(socket_path_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errno_text("socket"));
    mode_t old_mask = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, kBacklog) != 0) {
        std::string text = errno_text(socket_path_.string() + " cannot be used as the channel");
        ::close(fd);
        return fail(text);
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        std::string text = errno_text("eventfd");
        ::unlink(socket_path_.c_str());
        ::close(fd);
        return fail(text);
    }
    listen_fd_ = fd;
    wake_fd_ = wake;
    server_ = std::thread([this] { serve(); });
    {
        std::lock_guard lock(primary_mutex);
        primary = this;
    }
    return InstanceRole::primary;
}

namespace {

enum class HandOverAttempt { taken, not_listening, failed };

// One try at handing `message` to the instance listening at `path`; `why` says
// what went wrong when it was not taken.
HandOverAttempt try_hand_over(const fs::path& path, const std::string& message, std::string& why) {
    sockaddr_un address{};
    if (!fill_address(path, address)) {
        why = path.string() + ": path too long";
        return HandOverAttempt::failed;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = errno_text("socket");
        return HandOverAttempt::failed;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        why = errno_text(path.string());
        ::close(fd);
        return HandOverAttempt::not_listening;
    }
    auto uid = peer_uid(fd);
    if (!uid || *uid != ::geteuid()) {
        ::close(fd);
        why = "the running instance belongs to another user";
        return HandOverAttempt::failed;
    }
    const auto deadline = Clock::now() + kHandOverDeadline;
    char ack = 0;
    // An ending instance may refuse before it has read the whole launch.
    const bool sent = write_all(fd, frame_launch(message), deadline);
    const bool answered = read_byte(fd, ack, deadline);
    ::close(fd);
    if (sent && answered && ack == kAck) return HandOverAttempt::taken;
    // An instance that is ending: this start waits for it to be gone.
    if (answered && ack == kRefused) {
        why = "the running instance is ending";
        return HandOverAttempt::not_listening;
    }
    why = "the running instance did not take the launch";
    return HandOverAttempt::failed;
}

Result<std::string> launch_message(const SecondLaunch& launch) {
    std::string message = encode_launch(launch);
    if (message.size() > kMaxForwardedBytes || launch.args.size() > kMaxForwardedArgs) {
        return error("the launch is too large to hand over");
    }
    return message;
}

}  // namespace

// One try: true when the running instance took the launch, false when none listens.
Result<bool> SocketSingleInstance::hand_over(const SecondLaunch& launch) {
    auto message = launch_message(launch);
    if (!message) return message.error();
    std::string why;
    switch (try_hand_over(socket_path_, *message, why)) {
        case HandOverAttempt::taken: return true;
        case HandOverAttempt::not_listening: return false;
        case HandOverAttempt::failed: break;
    }
    return error(why);
}

Result<bool> SocketSingleInstance::hand_over_once(const SecondLaunch& launch) {
    auto folder = channel_folder();
    if (!folder) return folder.error();
    socket_path_ = *folder / (app_id_ + ".socket");
    return hand_over(launch);
}

namespace {

// A client whose launch is still arriving.
struct Waiting {
    int fd = -1;
    Clock::time_point deadline;
    LaunchReader reader;
};

// Takes what the client sent, never more than its launch; false once the
// client is done with (answered, refused, gone). An ending instance answers
// that it is ending and takes nothing.
bool read_from(Waiting& client, std::optional<SecondLaunch>& taken, const std::function<bool()>& ending) {
    char buffer[4096];
    while (client.reader.status() == LaunchReader::Status::more) {
        const std::size_t want = std::min(sizeof(buffer), client.reader.wanted());
        ssize_t n = ::recv(client.fd, buffer, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        std::size_t used = 0;
        client.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), used);
    }
    if (client.reader.status() != LaunchReader::Status::done) return false;
    const bool refused = ending();
    // One byte into an empty socket buffer: it never waits.
    [[maybe_unused]] ssize_t sent = ::send(client.fd, refused ? &kRefused : &kAck, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!refused) taken = client.reader.launch();
    return false;
}

// This instance is ending (its socket is gone already): clients still
// connected, and those queued on the socket before it went, hear so rather
// than lose their connection unanswered, and start once this one has ended.
void refuse_the_rest(std::deque<Waiting>& clients, int listen_fd) {
    for (auto& client : clients) {
        [[maybe_unused]] ssize_t sent = ::send(client.fd, &kRefused, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(client.fd);
    }
    clients.clear();
    while (true) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        [[maybe_unused]] ssize_t sent = ::send(fd, &kRefused, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(fd);
    }
}

}  // namespace

void SocketSingleInstance::serve() {
    // A stop for the process never lands here, where it would go unseen; one
    // that waits while the program keeps them blocked is seen as pending.
    block_stop_signals();
    const std::function<bool()> ending = [this] { return is_ending(); };
    std::deque<Waiting> clients;
    std::vector<pollfd> polled;
    // Out of descriptors, accept fails while the connection stays queued: the
    // queue is left alone for a moment rather than asked again at once.
    auto accept_again = Clock::time_point::min();
    while (true) {
        const bool accepting = Clock::now() >= accept_again;
        polled.assign({{wake_fd_, POLLIN, 0}, {listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0}});
        auto next = accepting ? Clock::time_point::max() : accept_again;
        for (const auto& client : clients) {
            polled.push_back({client.fd, POLLIN, 0});
            next = std::min(next, client.deadline);
        }
        const int timeout = next == Clock::time_point::max() ? -1 : remaining_ms(next) + 1;
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
        if (polled[0].revents != 0) {
            refuse_the_rest(clients, listen_fd_);
            break;
        }
        // Launches in the order they were complete.
        std::vector<SecondLaunch> launches;
        std::size_t index = 2;
        for (auto at = clients.begin(); at != clients.end(); ++index) {
            std::optional<SecondLaunch> taken;
            bool keep = polled[index].revents == 0 || read_from(*at, taken, ending);
            // One deadline for the whole launch, however it trickles in.
            keep = keep && at->deadline > Clock::now();
            if (taken) launches.push_back(std::move(*taken));
            if (keep) {
                ++at;
            } else {
                ::close(at->fd);
                at = clients.erase(at);
            }
        }
        if ((polled[1].revents & POLLIN) != 0) {
            while (true) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    if (errno != EAGAIN && errno != EWOULDBLOCK) accept_again = Clock::now() + kAcceptPause;
                    break;
                }
                auto uid = peer_uid(fd);
                if (!uid || *uid != ::geteuid()) {
                    ::close(fd);
                    continue;
                }
                if (clients.size() == kMaxWaitingClients) {
                    ::close(clients.front().fd);
                    clients.pop_front();
                }
                clients.push_back({fd, Clock::now() + kMessageDeadline, {}});
            }
        }
        for (const auto& launch : launches) deliver(launch);
    }
    for (const auto& client : clients) ::close(client.fd);
}

void SocketSingleInstance::deliver(const SecondLaunch& launch) {
    std::vector<SecondLaunchListener> listeners;
    {
        std::lock_guard lock(listeners_mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(launch);
}

}  // namespace halvorin::framework::gtk
