#pragma once
// Whole files as the shell's test programs read and write them.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace halvorin::app::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// False when the file could not be written.
inline bool write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace halvorin::app::testing
