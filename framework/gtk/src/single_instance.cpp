#include "halvorin/framework/gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "halvorin/framework/gtk/autostart.hpp"

namespace halvorin::framework::gtk {

namespace fs = std::filesystem;

namespace {

constexpr char kAck = 'K';
constexpr int kIoTimeoutMs = 3000;
constexpr int kLockAttempts = 8;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The folder must be ours alone: a directory owned by us, closed to others.
bool private_folder(const fs::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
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

bool wait_for(int fd, short events, int timeout_ms) {
    struct pollfd p {fd, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & events) != 0;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (!wait_for(fd, POLLIN, kIoTimeoutMs)) return false;
        ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool fill_address(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

SocketSingleInstance::SocketSingleInstance(std::string app_id, std::optional<fs::path> folder)
    : app_id_(std::move(app_id)), folder_(std::move(folder)) {}

SocketSingleInstance::~SocketSingleInstance() { release(); }

void SocketSingleInstance::release() {
    stopping_ = true;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    if (listen_fd_ >= 0) {
        ::unlink(socket_path_.c_str());
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    if (lock_fd_ >= 0) {
        // Removed while still held: a start that opened it before takes a lock
        // on a file no longer at the path, and tries again (see lock_file).
        ::unlink(lock_path_.c_str());
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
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
    // No usable runtime folder: a private one of our own in the user's cache.
    fs::path folder = user_cache_home() / app_id_;
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    if (!private_folder(folder)) return error(folder.string() + " is not a private folder");
    return folder;
}

Result<InstanceRole> SocketSingleInstance::acquire(const SecondLaunch& launch) {
    if (lock_fd_ >= 0) return InstanceRole::primary;
    auto folder = channel_folder();
    if (!folder) return folder.error();
    socket_path_ = *folder / (app_id_ + ".socket");
    lock_path_ = *folder / (app_id_ + ".lock");
    // An instance that ends removes the lock file; a lock taken on the file it
    // removed guards nothing, so it is taken again on the file now there.
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return error(errno_text(lock_path_.string()));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int why = errno;
            ::close(fd);
            if (why != EWOULDBLOCK) return error(lock_path_.string() + ": " + std::strerror(why));
            held_elsewhere_ = true;
            return forward(launch);
        }
        if (same_file(fd, lock_path_)) {
            lock_fd_ = fd;
            return become_primary(*folder);
        }
        ::close(fd);
    }
    return error(lock_path_.string() + ": the lock file keeps being replaced");
}

Result<InstanceRole> SocketSingleInstance::become_primary(const fs::path&) {
    sockaddr_un address{};
    if (!fill_address(socket_path_, address)) return error(socket_path_.string() + ": path too long");
    // A socket left by an instance that ended is stale: we hold the lock now.
    ::unlink(socket_path_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return error(errno_text("socket"));
    mode_t old_mask = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
        std::string text = errno_text(socket_path_.string());
        ::close(fd);
        return error(text);
    }
    listen_fd_ = fd;
    server_ = std::thread([this] { serve(); });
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
    std::string framed;
    for (int i = 0; i < 4; ++i) framed += static_cast<char>((message.size() >> (8 * i)) & 0xff);
    framed += message;
    char ack = 0;
    bool ok = write_all(fd, framed) && read_exact(fd, &ack, 1) && ack == kAck;
    ::close(fd);
    if (ok) return HandOverAttempt::taken;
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

Result<InstanceRole> SocketSingleInstance::forward(const SecondLaunch& launch) {
    auto message = launch_message(launch);
    if (!message) return message.error();
    // The running instance may still be setting its socket up: try for a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        std::string why;
        switch (try_hand_over(socket_path_, *message, why)) {
            case HandOverAttempt::taken: return InstanceRole::forwarded;
            case HandOverAttempt::failed: return error(why);
            case HandOverAttempt::not_listening: break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return error(why);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Result<bool> SocketSingleInstance::hand_over_once(const SecondLaunch& launch) {
    auto folder = channel_folder();
    if (!folder) return folder.error();
    auto message = launch_message(launch);
    if (!message) return message.error();
    socket_path_ = *folder / (app_id_ + ".socket");
    std::string why;
    switch (try_hand_over(socket_path_, *message, why)) {
        case HandOverAttempt::taken: return true;
        case HandOverAttempt::not_listening: return false;
        case HandOverAttempt::failed: break;
    }
    return error(why);
}

void SocketSingleInstance::serve() {
    while (!stopping_) {
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        serve_one(client);
        ::close(client);
    }
}

void SocketSingleInstance::serve_one(int client) {
    auto uid = peer_uid(client);
    if (!uid || *uid != ::geteuid()) return;
    char size_bytes[4];
    if (!read_exact(client, size_bytes, 4)) return;
    std::size_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<std::size_t>(static_cast<unsigned char>(size_bytes[i])) << (8 * i);
    if (size > kMaxForwardedBytes) return;
    std::string message(size, '\0');
    if (!read_exact(client, message.data(), size)) return;
    auto launch = decode_launch(message);
    if (!launch) return;
    write_all(client, std::string(1, kAck));
    std::vector<SecondLaunchListener> listeners;
    {
        std::lock_guard lock(listeners_mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(*launch);
}

}  // namespace halvorin::framework::gtk
