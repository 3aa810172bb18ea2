#pragma once
// Reading a small state file whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "halvorin/core/files.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

// The whole file as UTF-8 text; nothing when missing, unreadable, larger than
// `limit`, not a regular file (a link is not followed, a FIFO never blocks) or
// not UTF-8.
inline std::optional<std::string> read_utf8_text_file(const std::filesystem::path& path, std::size_t limit) {
    auto text = read_small_file(path.parent_path(), path.filename().string(), limit);
    if (!text || !utf8::is_valid(*text)) return std::nullopt;
    return text;
}

}  // namespace halvorin::app_host
