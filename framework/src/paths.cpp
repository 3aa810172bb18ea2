/*
 * Works out the user's folders and the path of the running program, and creates folders closed to
 * other users. The lookups take an explicit override first; the data folders then try
 * XDG_DATA_HOME and fall back to the home folder, whose error they pass on. They compute paths
 * without creating anything; keep_private_folder does the creating.
 */
#include "halvorin/framework/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace halvorin::framework {

namespace {

// A relative or empty value counts as unset, so the result does not depend on the working
// directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> Paths::home_dir() const {
    if (overrides_.home_dir) return *overrides_.home_dir;
    if (auto home = absolute_env("HOME")) return *home;
    // The strings of entry point into this buffer, so it must live until pw_dir has been copied
    // into the returned path.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return error("the home folder is unknown");
}

Result<std::filesystem::path> Paths::app_data_dir() const {
    if (overrides_.data_dir) return *overrides_.data_dir;
    // The identifier becomes one folder name; a slash, "." or ".." would lead elsewhere. An
    // override has already returned, so it works with any identifier.
    if (identifier_.empty() || identifier_.find('/') != std::string::npos || identifier_ == "." ||
        identifier_ == "..") {
        return error("the application identifier cannot name a folder");
    }
    // With XDG_DATA_HOME=/d and identifier "demo" this gives /d/demo; without it, /home/u gives
    // /home/u/.local/share/demo.
    if (auto base = absolute_env("XDG_DATA_HOME")) return *base / identifier_;
    auto home = home_dir();
    if (!home) return home.error();
    return *home / ".local" / "share" / identifier_;
}

Result<std::filesystem::path> Paths::applications_dir() const {
    if (overrides_.applications_dir) return *overrides_.applications_dir;
    if (auto base = absolute_env("XDG_DATA_HOME")) return *base / "applications";
    auto home = home_dir();
    if (!home) return home.error();
    return *home / ".local" / "share" / "applications";
}

// Linux keeps no separate local folder; both are the same.
Result<std::filesystem::path> Paths::local_data_dir() const { return app_data_dir(); }

Result<std::filesystem::path> Paths::executable_path() const {
    if (overrides_.executable) return *overrides_.executable;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return error("the executable's path is unknown: " + ec.message());
    // The kernel marks a program whose file was replaced (an upgrade, a
    // rebuild); the replacement at the same path is the program to name.
    static constexpr std::string_view kDeleted = " (deleted)";
    std::string text = path.string();
    // "/opt/app (deleted)" becomes "/opt/app". The size test keeps the remaining path from being
    // empty.
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
        std::filesystem::path replaced(text.substr(0, text.size() - kDeleted.size()));
        if (!std::filesystem::is_regular_file(replaced, ec)) return error("the executable was removed: " + text);
        return replaced;
    }
    return path;
}

// Missing parents are made with default permissions; just the last folder is held to owner-only
// access.
Result<void> keep_private_folder(const std::filesystem::path& folder) {
    auto failed = [&folder](const char* why) { return error(folder.string() + ": " + why); };
    if (folder.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) return error(folder.parent_path().string() + ": " + ec.message());
    }
    // Creating first and looking at EEXIST afterwards leaves no gap between a check and the
    // creation, and a new folder is closed to others from the start.
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return failed(std::strerror(errno));
    struct stat info {};
    // stat follows links, so a link to a folder is accepted and the folder behind it is the one
    // adjusted.
    if (::stat(folder.c_str(), &info) != 0) return failed(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return failed("not a folder");
    if ((info.st_mode & 077) == 0) return {};
    // The mask keeps the owner and special bits and clears those of group and others: 0755 becomes
    // 0700, and 02750 becomes 02700.
    if (::chmod(folder.c_str(), info.st_mode & 07700) != 0) return failed(std::strerror(errno));
    return {};
}

}  // namespace halvorin::framework
