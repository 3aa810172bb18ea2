#pragma once
// A home of a test program's own: HOME (an install root may lie under it) and
// every XDG folder, under a fresh folder in /tmp.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace halvorin::app::testing {

// The new home, or an empty path when no folder could be made.
inline std::filesystem::path private_home(const std::string& prefix) {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const fs::path home = pattern;
    for (const char* name : {"data", "config", "cache", "runtime", "test"}) fs::create_directories(home / name);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    return home;
}

}  // namespace halvorin::app::testing
