#pragma once
// Writing Desktop Entry files (autostart entries, URL-scheme handlers): the
// quoting of Exec lines and the escaping of string values.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

// One Exec argument as the Desktop Entry rules want it before string escaping:
// bare when it holds no reserved character, else in double quotes with ", `, $
// and \ escaped; "%" doubled so it is never read as a field code.
std::string quote_exec_argument(std::string_view argument);

// A string value for a key: backslash, newline, tab and carriage return escaped,
// a leading space kept as "\s".
std::string escape_entry_value(std::string_view value);

// The Exec value (already string-escaped) for a program, its arguments and an
// optional trailing field code such as "%u" (left unquoted). A program whose
// path holds a "%" is started through /bin/sh, so that GLib takes the entry.
std::string exec_line(std::string_view program, const std::vector<std::string>& args,
                      std::string_view field_code = {});

// Desktop file ids are file names: letters, digits, "-", "_" and "." only, not
// starting with "." and at most 255 bytes.
bool valid_desktop_id(std::string_view id);

// The file's value of `key` in its [Desktop Entry] group, unescaped; none when absent.
std::optional<std::string> entry_value(std::string_view file_text, std::string_view key);

// Writes `text` to `path` through a temporary sibling and a rename.
Result<void> write_file_replacing(const std::string& path, const std::string& text);

}  // namespace halvorin::framework
