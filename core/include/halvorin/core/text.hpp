#pragma once
// ASCII character classes and case folding, and splitting at a separator.
// Unlike <cctype>, none of these follows the process locale.

#include <string>
#include <string_view>
#include <vector>

namespace halvorin {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_letter(char c) { return is_ascii_lower(c) || is_ascii_upper(c); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
constexpr bool is_lower_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }

constexpr char ascii_lower(char c) { return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Every piece between separators, empty ones included: "a..b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace halvorin
