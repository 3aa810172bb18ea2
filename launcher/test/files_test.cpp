// The built launcher pages pass the checks that every file of a launcher
// update must pass, so the same folder could be published as an update (less
// the web app manifest, a kind of file an update does not carry).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/launcher_update.hpp"

namespace {

namespace fs = std::filesystem;
using namespace halvorin;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(LauncherFiles, EveryBuiltFilePassesTheUpdateChecks) {
    const fs::path dist = HALVORIN_LAUNCHER_DIST;
    std::size_t checked = 0;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        auto path = item.path().lexically_relative(dist).generic_string();
        auto bytes = read_all(item.path());
        if (path == "manifest.webmanifest") {
            // The web edition's manifest: the one file an update leaves out.
            auto manifest = json::parse_strict(bytes);
            EXPECT_TRUE(manifest && manifest->is_object());
            continue;
        }
        FileEntry entry{path, bytes.size(), sha256_hex(bytes)};
        auto checked_file = check_launcher_file(entry, bytes);
        EXPECT_TRUE(checked_file.ok()) << path;
        ++checked;
    }
    EXPECT_GT(checked, 20u);
    EXPECT_TRUE(launcher_file_kind("index.html").has_value());
}

}  // namespace
