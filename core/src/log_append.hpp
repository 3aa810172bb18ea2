#pragma once
// One appended line of a JSON Lines log (crash log, usage log). Shared by the
// crash and usage records; allocation-free so a panicking thread may use it.

#include <cerrno>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace halvorin::detail {

enum class LogSync { None, Full };

inline int open_log_for_append(const char* path, int access) noexcept {
    int fd;
    do {
        fd = ::open(path, access | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// True when the file's last byte is not a line feed: an earlier append was cut
// short, and the new line must not be glued onto that remnant.
inline bool ends_mid_line(int fd, off_t size) noexcept {
    if (size <= 0) return false;
    char last = '\n';
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, size - 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && last != '\n';
}

// Appends `line` (which ends in "\n") unless the file is larger than `limit`.
// Every failure is silent. The caller serialises appenders of one log.
inline void append_log_line(const char* path, std::string_view line, std::uint64_t limit,
                            LogSync sync) noexcept {
    // Read access only serves the look at the last byte.
    int fd = open_log_for_append(path, O_RDWR);
    if (fd < 0) fd = open_log_for_append(path, O_WRONLY);
    if (fd < 0) return;

    struct stat info {};
    const bool size_known = ::fstat(fd, &info) == 0;
    if (size_known && info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return;
    }
    const bool needs_break = size_known && ends_mid_line(fd, info.st_size);

    char line_break = '\n';
    iovec parts[2] = {{&line_break, needs_break ? 1u : 0u},
                      {const_cast<char*>(line.data()), line.size()}};
    iovec* next = needs_break ? &parts[0] : &parts[1];
    int left = needs_break ? 2 : 1;
    while (left > 0) {
        const ssize_t n = ::writev(fd, next, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto written = static_cast<std::size_t>(n);
        while (left > 0 && written >= next->iov_len) {
            written -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + written;
            next->iov_len -= written;
        }
    }

    if (sync == LogSync::Full) {
        int rc;
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
    }
    ::close(fd);
}

}  // namespace halvorin::detail
