#pragma once
// What the fuzz targets share.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvorin::fuzz {

// A property that does not hold is a finding: the target stops at once.
inline void check(bool ok) {
    if (!ok) std::abort();
}

// The first line of `text`, which then holds what follows it.
inline std::string_view take_line(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    return line;
}

// A folder of the target's own under TMPDIR, made on first use (scripts/test
// removes TMPDIR after the run).
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

}  // namespace halvorin::fuzz
