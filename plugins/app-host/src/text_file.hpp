#pragma once
// Reading a small state file whole.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

// The whole file as UTF-8 text; nothing when missing, unreadable or not UTF-8.
inline std::optional<std::string> read_utf8_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !utf8::is_valid(text)) return std::nullopt;
    return text;
}

}  // namespace halvorin::app_host
