#include "halvorin/core/files.hpp"

#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "halvorin/core/utf8.hpp"

namespace halvorin {

namespace {

constexpr std::string_view kReplaceTemp = "new.tmp";

std::string describe_errno(int code) { return std::system_category().message(code); }

// Owns a descriptor so that every early return closes it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the close succeeded (errno tells why not).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all bytes, retrying interrupted and short writes; false with errno set.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The durable flush: on Linux fsync reaches the device.
bool flush_to_storage(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool create_folders(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    fs::create_directories(folder, ec);
    return !ec;
}

fs::path state_temp_path(const fs::path& path) {
    fs::path temp = path;
    temp.replace_extension("tmp");
    return temp;
}

}  // namespace

Result<void, std::string> write_state_file(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        std::error_code ec;
        if (!create_folders(path.parent_path(), ec)) return err(ec.message());
    }
    return write_file_through(state_temp_path(path), path, bytes);
}

Result<void, std::string> write_file_through(const fs::path& temp, const fs::path& path, std::string_view bytes) {
    Descriptor file(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!file.valid()) return err(describe_errno(errno));
    if (!write_all(file.get(), bytes)) return err(describe_errno(errno));
    if (!file.close()) return err(describe_errno(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return err(describe_errno(errno));
    return Ok{};
}

Result<void, std::string> remove_state_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return err(ec.message());
    return Ok{};
}

std::optional<std::string> read_small_file(const fs::path& folder, std::string_view name,
                                           std::size_t limit) {
    const fs::path path = folder / fs::path(name);
    // Open first and inspect the open file, so nothing can swap the file in
    // between. A link is refused by O_NOFOLLOW; O_NONBLOCK keeps a FIFO from
    // blocking the open before it is refused as not a regular file.
    Descriptor file(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) return std::nullopt;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) return std::nullopt;

    // Read at most one byte past the limit to notice a file that grew meanwhile.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    while (bytes.size() <= limit) {
        const std::size_t room = limit - bytes.size();  // the +1 below must not wrap
        const std::size_t wanted = room >= sizeof buffer ? sizeof buffer : room + 1;
        const ssize_t n = ::read(file.get(), buffer, wanted);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
}

bool replace_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
    std::error_code ec;
    if (!create_folders(folder, ec)) return false;
    const fs::path temp = folder / kReplaceTemp;
    ::unlink(temp.c_str());  // a stale one from an interrupted run
    Descriptor file(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (!file.valid()) return false;
    if (!write_all(file.get(), bytes)) return false;
    if (!flush_to_storage(file.get())) return false;
    if (!file.close()) return false;
    const fs::path target = folder / fs::path(name);
    if (::rename(temp.c_str(), target.c_str()) != 0) return false;
    sync_folder(folder);
    return true;
}

void sync_folder(const fs::path& folder) {
    Descriptor dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.valid()) return;
    flush_to_storage(dir.get());
}

std::vector<std::string> list_file_names(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!utf8::is_valid(name)) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

void remove_file_quietly(const fs::path& folder, std::string_view name) {
    const fs::path path = folder / fs::path(name);
    ::unlink(path.c_str());
}

}  // namespace halvorin
