/*
 * Deletes digit-named folders under a root when /proc has no entry of the same name; errors are
 * ignored and the scan goes on.
 */
#include "ca_folders.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace halvorin::sample {

namespace fs = std::filesystem;

void remove_stale_ca_folders(const fs::path& ca_root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(ca_root, ec)) {
        const std::string name = entry.path().filename().string();
        bool is_pid = std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
        // all_of is true for an empty name, hence the separate test.
        if (name.empty() || !is_pid || !entry.is_directory(ec)) continue;
        if (fs::exists(fs::path("/proc") / name, ec)) continue;
        fs::remove_all(entry.path(), ec);
    }
}

}  // namespace halvorin::sample
