/*
 * Keeps a tree of installed versions: a `versions` folder, the links `current` and `previous` that
 * name entries in it, and a JSON record of the version on trial. find_install_tree accepts a
 * program as installed when it lies in the version `current` names, and takes the write bits of
 * others off the tree. Links and record are replaced by rename, so a reader meets the old or the
 * new one whole. go_back joins the two: it writes the record, switches `current`, then writes the
 * record again, an order that lets is_being_left recognise an attempt cut short. front_to_watch
 * and is_failed_start tell which starts are watched and which endings count against a version.
 */
#include "halvorin/app/install_tree.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStateFile = "install-state.json";
constexpr std::size_t kMaxStateFileBytes = 64 * 1024;

// A missing field and one that is not text both give nullopt, so the null that write_install_state
// stores for `pending` reads back as no pending version.
std::optional<std::string> state_text(const json::Json& object, std::string_view name) {
    auto found = object.find(std::string(name));
    if (found == object.end()) return std::nullopt;
    auto text = json::as_text(*found);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// The kernel names the running program by its resolved path, while the root
// comes from $HOME, which may lead through a link (/home -> /var/home).
bool same_folder(const fs::path& a, const fs::path& b) {
    // canonical fails on a path that does not exist, so a missing folder equals nothing, not even
    // itself.
    std::error_code error;
    const fs::path resolved_a = fs::canonical(a, error);
    if (error) return false;
    const fs::path resolved_b = fs::canonical(b, error);
    return !error && resolved_a == resolved_b;
}

// A whole-file rewrite through a temporary sibling made with `mode`: the
// umask can only take bits away from it.
Result<void, std::string> write_with_mode(const fs::path& path, std::string_view bytes, mode_t mode) {
    // The sibling shares the target's folder, so the rename stays on one file system and replaces
    // the target in one step. A leftover of an interrupted write is unlinked first, because O_EXCL
    // refuses an existing name.
    const fs::path temp = path.string() + ".tmp";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return err(std::string(std::strerror(errno)));
    int failure = 0;
    while (failure == 0 && !bytes.empty()) {
        // A write may take less than it is offered: if 60 of 100 bytes go, the next pass offers
        // the other 40.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it and ends the loop.
            failure = n < 0 ? errno : EIO;
        } else {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // close can report a write error that came late, so it is checked before the rename; an
    // earlier failure keeps its own code.
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        return err(std::string(std::strerror(failure)));
    }
    return {};
}

}  // namespace

// Without an absolute HOME there is no root, since a relative one would make the tree depend on
// the working directory.
std::optional<fs::path> default_install_root() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || !fs::path(home).is_absolute()) return std::nullopt;
    return fs::path(home) / ".local" / "lib" / "halvorin";
}

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

std::string writable_by_others(const fs::path& path) { return path.string() + " can be written by others"; }

// A folder of the person's between the home folder and the tree: it is
// theirs to set, so it is only looked at (a link is not followed: its own
// mode means nothing).
Result<void, std::string> check_outside_folder(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // A folder that does not exist yet has no mode to object to, so it passes.
        if (errno == ENOENT) return {};
        return err(path.string() + ": " + std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode) || (info.st_mode & kWritableByOthers) == 0) return {};
    return err(writable_by_others(path));
}

// One entry of the tree (never followed when it is a link: a link's own
// mode means nothing). The tree is the updater's: write bits of others are
// taken from what the person owns.
Result<void, std::string> close_entry(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return err(path.string() + ": " + std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode) || (info.st_mode & kWritableByOthers) == 0) return {};
    // Another user's entry is refused even when this process would have the right to change it.
    if (info.st_uid != ::geteuid()) return err(writable_by_others(path));
    // The mask 07777 drops the file type and keeps the permission and special bits: 0100775
    // becomes 0775, and without the write bits of others 0755.
    if (::chmod(path.c_str(), info.st_mode & 07777 & ~kWritableByOthers) != 0) {
        return err(writable_by_others(path) + ": " + std::strerror(errno));
    }
    return {};
}

bool vanished(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

std::string unreadable(const fs::path& path, const std::error_code& error) {
    return "could not read " + path.string() + ": " + error.message();
}

// Everything beneath `root`, folder by folder. An entry removed meanwhile (a
// running shell prunes old versions) is passed over; any other error fails.
Result<void, std::string> close_entries_beneath(const fs::path& root) {
    // A list of folders still to read takes the place of recursion, so a deep tree does not use up
    // the stack. The root's own mode is left to close_install_tree.
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) {
            if (vanished(error)) continue;
            return err(unreadable(folder, error));
        }
        for (const fs::directory_iterator end; it != end;) {
            const fs::path path = it->path();
            if (auto closed = close_entry(path); !closed) return closed;
            std::error_code type_error;
            // The type is read without following links, so a link to a folder is not walked and
            // the walk stays inside the tree.
            const fs::file_status status = it->symlink_status(type_error);
            if (type_error && !vanished(type_error)) return err(unreadable(path, type_error));
            if (!type_error && fs::is_directory(status)) folders.push_back(path);
            it.increment(error);
            if (error) {
                // A folder that vanishes ends its own listing; those still on the list are read as
                // before.
                if (vanished(error)) break;
                return err(unreadable(folder, error));
            }
        }
    }
    return {};
}

}  // namespace

Result<void, std::string> close_install_tree(const fs::path& root) {
    // The folders between the home folder and the root: whoever can write one
    // of them can put another tree in the root's place. They are the
    // person's own, outside the tree: refused, never changed.
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::path(home).is_absolute()) {
        const fs::path home_path = fs::path(home).lexically_normal();
        // With home /home/a and root /home/a/.local/lib/halvorin this gives .local/lib/halvorin,
        // and the loop checks /home/a/.local and /home/a/.local/lib. A root outside the home
        // folder starts with `..` and the home folder itself gives `.`; neither has folders to
        // check here.
        const fs::path below = root.lexically_normal().lexically_relative(home_path);
        if (!below.empty() && *below.begin() != ".." && *below.begin() != ".") {
            fs::path folder = home_path;
            for (const auto& part : below.parent_path()) {
                folder /= part;
                if (auto checked = check_outside_folder(folder); !checked) return checked;
            }
        }
    }
    if (auto closed = close_entry(root); !closed) return closed;
    return close_entries_beneath(root);
}

// The tests that just read come before close_install_tree, which changes modes, so a program from
// elsewhere leaves the tree untouched. In <root>/versions/1.2.0/bin/halvorin-shell, two steps up
// from the program's folder name the version.
Result<InstallTree, std::string> find_install_tree(const fs::path& executable, const fs::path& root) {
    const std::string refused(kNotInstalledText);
    if (executable.filename() != "halvorin-shell" || executable.parent_path().filename() != "bin") return err(refused);
    const fs::path version_dir = executable.parent_path().parent_path();
    const std::string version = version_dir.filename().string();
    if (!parse_version(version) || !same_folder(version_dir.parent_path(), root / "versions")) return err(refused);
    // An unreadable link gives nullopt, which equals no version, so it is refused as well.
    if (linked_version(root / "current") != version) return err(refused);
    if (auto closed = close_install_tree(root); !closed) return err(closed.error());
    return InstallTree{root, version};
}

// Works on the text of the link and does not ask whether the target exists: versions/1.2.0 gives
// 1.2.0, while other/1.2.0 and versions/ give nothing.
std::optional<std::string> linked_version(const fs::path& link) {
    std::error_code error;
    fs::path target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    auto parent = target.parent_path().filename();
    if (parent != "versions" || target.filename().empty()) return std::nullopt;
    return target.filename().string();
}

Result<void, std::string> point_link(const fs::path& root, std::string_view name, std::string_view version) {
    // A symlink cannot be made over an existing name, so the new one is made aside and renamed
    // over the old; `name` does not go missing in between. Its target is relative to the root, so
    // it holds when the root is reached by another path.
    const fs::path fresh = root / (std::string(name) + ".new");
    std::error_code error;
    fs::remove(fresh, error);
    fs::create_symlink(fs::path("versions") / version, fresh, error);
    if (!error) fs::rename(fresh, root / name, error);
    if (error) {
        fs::remove(fresh, error);
        return err("could not switch " + std::string(name) + ": " + error.message());
    }
    sync_folder(root);
    return {};
}

// Climbs until it finds an entry that exists, then makes the missing folders on the way back down.
// If that entry is a link it is refused, even one to a folder, since lstat describes the link
// itself.
Result<void, std::string> make_install_folders(const fs::path& folder) {
    if (folder.empty()) return {};
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return err(folder.string() + " is not a folder");
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto made = make_install_folders(folder.parent_path()); !made) return made;
    }
    // EEXIST is accepted because another process may make the folder after the lstat above.
    if (::mkdir(folder.c_str(), kInstallFolderMode) != 0 && errno != EEXIST) {
        return err(folder.string() + ": " + std::strerror(errno));
    }
    return {};
}

// A missing or malformed record gives the default state instead of an error. Each field is judged
// alone, so a bad `boots` does not cost a good `pending`.
InstallState read_install_state(const fs::path& root) {
    InstallState state;
    auto text = read_small_file(root, kStateFile, kMaxStateFileBytes);
    if (!text) return state;
    auto parsed = json::parse_strict(*text);
    if (!parsed || !parsed->is_object()) return state;
    if (auto pending = state_text(*parsed, "pending"); pending && parse_version(*pending)) state.pending = pending;
    if (auto boots = parsed->find("boots"); boots != parsed->end()) {
        // A count outside 0 to 1000 leaves the default in place, and the bound keeps the cast to
        // int exact.
        if (auto n = json::as_i64(*boots); n && *n >= 0 && *n <= 1000) state.boots = static_cast<int>(*n);
    }
    if (auto list = parsed->find("rolled_back"); list != parsed->end() && list->is_array()) {
        for (const auto& item : *list) {
            if (auto text_item = json::as_text(item)) state.rolled_back.emplace_back(*text_item);
        }
    }
    return state;
}

// Replaces the whole record, so a caller that changes one field must start from read_install_state
// or lose the others.
Result<void, std::string> write_install_state(const fs::path& root, const InstallState& state) {
    json::Json record = json::Json::object();
    record["boots"] = state.boots;
    record["pending"] = state.pending ? json::Json(*state.pending) : json::Json(nullptr);
    record["rolled_back"] = state.rolled_back;
    if (auto made = make_install_folders(root); !made) return made;
    return write_with_mode(root / kStateFile, json::dump_compact(record), kInstallFileMode);
}

// Both marks are needed: pending alone is a version on trial, and rolled back alone is one already
// left. go_back sets both before the switch and clears pending after it.
bool is_being_left(const InstallState& state, std::string_view version) {
    return state.pending == version &&
           std::find(state.rolled_back.begin(), state.rolled_back.end(), version) != state.rolled_back.end();
}

// Returns the program to start next, or nullopt when there is no other version to go to or when
// the first record or the switch fails.
std::optional<fs::path> go_back(const fs::path& root, std::string_view version, const AfterStep& after_step) {
    auto previous = linked_version(root / "previous");
    if (!previous || *previous == version) return std::nullopt;
    auto step = [&after_step](std::string_view name) {
        if (after_step) after_step(name);
    };
    // First the record, so that however far this gets, the version is never
    // offered again and its next start goes back (is_being_left).
    InstallState state = read_install_state(root);
    // A repeated attempt finds the version listed already and does not add it twice.
    if (std::find(state.rolled_back.begin(), state.rolled_back.end(), version) == state.rolled_back.end()) {
        state.rolled_back.emplace_back(version);
    }
    state.pending = std::string(version);
    if (!write_install_state(root, state)) return std::nullopt;
    step("given-up");
    if (!point_link(root, "current", *previous)) return std::nullopt;
    step("switched");
    // The switch is done by now, so a failure to write this second record is not reported; the
    // first one then stays and still marks the version as being left.
    state.pending.reset();
    state.boots = 0;
    (void)write_install_state(root, state);
    step("settled");
    std::fprintf(stderr, "updater: %.*s did not start; going back to %s\n", static_cast<int>(version.size()),
                 version.data(), previous->c_str());
    // This path leads through `current`, which now names the previous version.
    return root / "current" / fs::path(kShellBinary);
}

std::optional<fs::path> front_to_watch(const fs::path& full_program, const fs::path& root) {
    if (full_program.filename() != "halvorin-shell-gui") return std::nullopt;
    const fs::path front = full_program.parent_path() / "halvorin-shell";
    struct stat info {};
    if (::stat(front.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(front.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    // find_install_tree accepts the front's name and not the full program's, so the front is what
    // it is given; it may also change modes in the tree.
    auto tree = find_install_tree(front, root);
    if (!tree || read_install_state(tree->root).pending != tree->version) return std::nullopt;
    return front;
}

bool is_crash_signal(int signal) {
    switch (signal) {
        case SIGABRT:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGSEGV:
        case SIGSYS:
        case SIGTRAP:
            return true;
        default:
            return false;  // SIGTERM, SIGINT, SIGHUP, SIGKILL and the like: it was stopped
    }
}

// Exit code 1 or a SIGSEGV counts as failed; code 0, the three named codes, a SIGTERM and a status
// that is no ending do not.
bool is_failed_start(int wait_status) {
    if (WIFSIGNALED(wait_status)) return is_crash_signal(WTERMSIG(wait_status));
    if (!WIFEXITED(wait_status)) return false;
    const int code = WEXITSTATUS(wait_status);
    return code != 0 && code != kNoDisplayExitCode && code != kNoChannelExitCode && code != kInstanceBusyExitCode;
}

}  // namespace halvorin::app
