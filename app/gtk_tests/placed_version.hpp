#pragma once
// A version placed in an install tree the way an update places it: the front
// and the full shell under bin/, its version file under share/halvorin/.

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "text_files.hpp"

namespace halvorin::app::testing {

inline bool place_version(const std::filesystem::path& root, const std::string& version,
                          const std::filesystem::path& front, const std::filesystem::path& full) {
    namespace fs = std::filesystem;
    const fs::path copy = root / "versions" / version;
    std::error_code ec;
    fs::create_directories(copy / "bin", ec);
    fs::create_directories(copy / "share" / "halvorin", ec);
    for (const auto& [program, name] : {std::pair{front, "halvorin-shell"}, std::pair{full, "halvorin-shell-gui"}}) {
        fs::copy_file(program, copy / "bin" / name, ec);
        if (ec) return false;
    }
    return write_text(copy / "share" / "halvorin" / "version", version + "\n");
}

}  // namespace halvorin::app::testing
