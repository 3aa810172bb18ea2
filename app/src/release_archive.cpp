/*
 * Turns a release archive, a tar with or without gzip, into a checked folder next to the installed
 * versions. stage_with makes a staging folder, lets an unpacker fill it, compares the version file
 * inside with the wanted version, then runs the unpacked program through probe_version. A failure
 * after the folder is made deletes it, while success hands its path to the caller, who must place
 * or discard it. The memory and descriptor routes meet in unpack_entries. The refused flag in
 * StageFailure tells a release that cannot work from a failure that a later try may not meet.
 */
#include "halvorin/app/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#include "halvorin/app/probe.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionFile = "share/halvorin/version";

fs::path release_versions_dir(const fs::path& root) { return root / "versions"; }

// Joins two draws as decimal digits. Nothing here checks that the name is unused;
// open_download_file leaves that to O_EXCL, which turns a clash into an error.
std::string random_suffix() {
    std::random_device random;
    return std::to_string(random()) + std::to_string(random());
}

// The caller already has its result by now, so an error here is dropped. A folder left behind is
// swept up by confirm_boot, which clears the versions folder of what neither link names.
void remove_staging_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// archive_read_free also closes an archive that is still open, so an early return needs no
// separate close.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive may fail without a message (a gzip stream cut in its trailer).
std::string damaged(archive* reader) {
    const char* message = archive_error_string(reader);
    std::string text = "the release archive is damaged";
    if (message != nullptr) text += std::string(": ") + message;
    return text;
}

// Takes relative paths without a ".." piece. Pieces are compared whole, so "a..b/c" passes, while
// "a/../b" is refused even though it would end inside the folder.
bool is_safe_entry_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    // The bound includes size() for a trailing slash: with "bin/" the second round starts at 4,
    // sees an empty piece and stops.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (piece == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// Unpacks the data of the entry whose header was read last. `total` runs on across the entries of
// one archive, so the limit covers the whole release and not each file. A partly written file
// stays on failure, and removing it is left to whoever owns the staging folder.
Result<void, std::string> write_entry_file(archive* reader, const fs::path& path, mode_t mode, std::size_t& total,
                                           std::size_t max_bytes) {
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first, and
    // O_NOFOLLOW refuses a link in the last place of the path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return err("could not write " + path.filename().string() + ": " + std::strerror(errno));
    std::array<char, 65536> buffer;
    bool failed = false;
    std::string failure;
    while (true) {
        la_ssize_t n = archive_read_data(reader, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            failed = true;
            failure = damaged(reader);
            break;
        }
        // Counted from the bytes really unpacked, and before they are written. With a limit of
        // 100000 and full buffers, the first 65536 bytes are written; the second read brings the
        // total to 131072 and fails with none of it on disk.
        total += static_cast<std::size_t>(n);
        if (total > max_bytes) {
            failed = true;
            failure = "the release unpacks to more than its limit";
            break;
        }
        // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
        // asks for the remaining 25536.
        for (la_ssize_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed = true;
                failure = std::string("could not write the release: ") + std::strerror(errno);
                break;
            }
            done += w;
        }
        if (failed) break;
    }
    // Errors that the system meets while writing back show up here, and place_release counts on
    // the contents being on disk before it renames the folder.
    if (!failed && ::fsync(fd) != 0) {
        failed = true;
        failure = std::string("could not write the release: ") + std::strerror(errno);
    }
    ::close(fd);
    if (failed) return err(failure);
    return {};
}

}  // namespace

// The file loses its name at once and lives by its descriptor alone, so its space is freed when
// that is closed, even if the process dies. It is opened for both directions because the archive
// is written and then read back through it. The caller owns the descriptor.
Result<int, std::string> open_download_file(const fs::path& root) {
    const fs::path versions = release_versions_dir(root);
    if (auto made = make_install_folders(versions); !made) return err("could not prepare the update: " + made.error());
    const fs::path path = versions / (".download-" + random_suffix());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return err(std::string("could not prepare the update: ") + std::strerror(errno));
    ::unlink(path.c_str());
    return fd;
}

// Deletes nothing but a direct child of the versions folder that carries the staging prefix, and
// silently ignores other paths. The parent is compared as written, so `root` must be spelled as it
// was when staging.
void discard_staged(const fs::path& root, const fs::path& staged) {
    if (staged.parent_path() != release_versions_dir(root)) return;
    if (!staged.filename().string().starts_with(kStagingPrefix)) return;
    remove_staging_quietly(staged);
}

namespace {

using ArchiveReader = std::unique_ptr<archive, ArchiveCloser>;

// With just these two readers enabled, an archive of another kind, such as a zip, is not
// recognised and ends as damaged.
Result<ArchiveReader, std::string> new_archive_reader() {
    ArchiveReader reader(archive_read_new());
    if (!reader) return err(std::string("could not read the release archive"));
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    return reader;
}

// The archive's entries are what it was signed with: one that is not a plain
// file or folder inside it refuses the release for good.
StageFailure refused_entry(std::string text) { return StageFailure{std::move(text), true}; }
// Damage, a full disk or the size limit: the release is not marked as refused, so it may be tried
// again.
StageFailure unpack_failure(std::string text) { return StageFailure{std::move(text), false}; }

// Reads header, then data, in archive order, and stops at the first bad entry. What was unpacked
// until then stays in `staging`.
Result<void, StageFailure> unpack_entries(archive* opened, const fs::path& staging, std::size_t max_bytes) {
    std::size_t total = 0;
    archive_entry* entry = nullptr;
    while (true) {
        int status = archive_read_next_header(opened, &entry);
        if (status == ARCHIVE_EOF) break;
        // Warnings count as failures too, so an entry that libarchive could read only in part is
        // not unpacked.
        if (status != ARCHIVE_OK) {
            return err(unpack_failure(damaged(opened)));
        }
        const char* raw_path = archive_entry_pathname(entry);
        std::string_view path = raw_path ? raw_path : "";
        while (path.starts_with("./")) path.remove_prefix(2);
        // The archive's own root, as in "./", is nothing to create.
        if (path.empty() || path == ".") continue;
        if (!is_safe_entry_path(path)) {
            return err(refused_entry("the release archive holds a path outside it: " + std::string(path)));
        }
        // Checked before the type, because libarchive keeps a hard link's target apart from the
        // file type. Symbolic links have a type of their own and fall into the last branch.
        if (archive_entry_hardlink(entry) != nullptr) {
            return err(refused_entry("the release archive holds a link: " + std::string(path)));
        }
        // Folds "bin//x" and "bin/./x" into "bin/x". It cannot climb out of the folder, as ".."
        // was refused above.
        const fs::path target = staging / fs::path(path).lexically_normal();
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (auto made = make_install_folders(target); !made) {
                return err(unpack_failure("could not write the release: " + made.error()));
            }
        } else if (type == AE_IFREG) {
            // An archive may list a file without an entry for its folder.
            if (auto made = make_install_folders(target.parent_path()); !made) {
                return err(unpack_failure("could not write the release: " + made.error()));
            }
            // One execute bit for anyone is enough for 0755. Other mode bits, such as set-user-ID,
            // are not carried over.
            const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : kInstallFileMode;
            if (auto written = write_entry_file(opened, target, mode, total, max_bytes); !written) {
                return err(unpack_failure(written.error()));
            }
        } else {
            return err(refused_entry("the release archive holds something other than files and folders: " +
                                     std::string(path)));
        }
    }
    return {};
}

Result<void, StageFailure> unpack_from_memory(std::string_view bytes, const fs::path& staging, std::size_t max_bytes) {
    auto reader = new_archive_reader();
    if (!reader) return err(unpack_failure(reader.error()));
    if (archive_read_open_memory(reader->get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return err(unpack_failure(damaged(reader->get())));
    }
    return unpack_entries(reader->get(), staging, max_bytes);
}

// Reads from the descriptor's present position, so it must stand at the archive's first byte.
// libarchive does not close it.
Result<void, StageFailure> unpack_from_file(int fd, const fs::path& staging, std::size_t max_bytes) {
    auto reader = new_archive_reader();
    if (!reader) return err(unpack_failure(reader.error()));
    if (archive_read_open_fd(reader->get(), fd, 65536) != ARCHIVE_OK) {
        return err(unpack_failure(damaged(reader->get())));
    }
    return unpack_entries(reader->get(), staging, max_bytes);
}

// Drops the refused flag for callers that want just the message.
Result<void, std::string> only_text(Result<void, StageFailure> unpacked) {
    if (!unpacked) return err(std::move(unpacked.error().text));
    return {};
}

}  // namespace

// Neither this nor unpack_release_file clears `staging` after a failure; that is the caller's
// part.
Result<void, std::string> unpack_release(std::string_view bytes, const fs::path& staging, std::size_t max_bytes) {
    return only_text(unpack_from_memory(bytes, staging, max_bytes));
}

Result<void, std::string> unpack_release_file(int fd, const fs::path& staging, std::size_t max_bytes) {
    return only_text(unpack_from_file(fd, staging, max_bytes));
}

namespace {

using Unpacker = std::function<Result<void, StageFailure>(const fs::path& staging)>;

Result<fs::path, StageFailure> stage_with(const fs::path& root, std::string_view version, const Unpacker& unpack) {
    // Checked first, since the text becomes part of a folder name.
    if (!parse_version(version)) return err(StageFailure{"not a release version: " + std::string(version), false});
    const std::string name = std::string(kStagingPrefix) + std::string(version) + "-" + random_suffix();
    const fs::path staging = release_versions_dir(root) / name;
    if (auto made = make_install_folders(staging); !made) {
        return err(StageFailure{"could not prepare the update: " + made.error(), false});
    }
    auto fail = [&](StageFailure failure) -> Result<fs::path, StageFailure> {
        remove_staging_quietly(staging);
        return err(std::move(failure));
    };
    if (auto unpacked = unpack(staging); !unpacked) return fail(std::move(unpacked.error()));
    const fs::path version_file = staging / fs::path(kVersionFile);
    // Trimming lets a file holding "1.4.0" and a newline match "1.4.0". A missing or unreadable
    // file refuses the release just as a wrong version does.
    auto named = read_small_file(version_file.parent_path(), version_file.filename().string(), 64);
    if (!named || utf8::trim(*named) != version) {
        return fail({"the release does not name version " + std::string(version), true});
    }
    // Comes last because it runs the unpacked program. The probe's verdict on whose fault it was
    // becomes the refused flag.
    if (auto probed = probe_version(staging / fs::path(kShellBinary), version); !probed) {
        return fail({std::move(probed.error().text), probed.error().by_the_release});
    }
    return staging;
}

}  // namespace

Result<fs::path, StageFailure> stage_release(const fs::path& root, std::string_view version, std::string_view archive) {
    return stage_with(root, version,
                      [&](const fs::path& staging) { return unpack_from_memory(archive, staging, kMaxUnpackedBytes); });
}

// The descriptor stays the caller's to close, whether staging succeeds or fails.
Result<fs::path, StageFailure> stage_release_file(const fs::path& root, std::string_view version, int archive_fd) {
    return stage_with(root, version,
                      [&](const fs::path& staging) { return unpack_from_file(archive_fd, staging, kMaxUnpackedBytes); });
}

}  // namespace halvorin::app
