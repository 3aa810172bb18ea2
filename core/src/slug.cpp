/*
 * Checks slugs and reads three-part version numbers, refusing anything outside the strict form
 * instead of repairing it. Because leading zeros are refused, format_version gives back exactly
 * the text parse_version accepted.
 */
#include "halvorin/core/slug.hpp"

#include <array>

#include "halvorin/core/text.hpp"

namespace halvorin {

namespace {

bool is_lower_or_digit(char c) { return is_ascii_lower(c) || is_ascii_digit(c); }

}  // namespace

// The form is that of a lowercase DNS label, with no hyphen at either end; "xn--" marks encoded
// international names. The empty test must come first, since front() and back() need a character.
std::optional<std::string> check_slug(std::string_view text) {
    if (text.empty() || text.size() > 63) return std::nullopt;
    if (text.starts_with("xn--")) return std::nullopt;
    if (text.back() == '-') return std::nullopt;
    if (!is_lower_or_digit(text.front())) return std::nullopt;
    for (char c : text) {
        if (!is_lower_or_digit(c) && c != '-') return std::nullopt;
    }
    return std::string(text);
}

std::optional<VersionTriple> parse_version(std::string_view text) {
    std::array<std::uint16_t, 3> numbers{};
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        if (index == numbers.size()) return std::nullopt;  // a fourth piece, even empty
        std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // Four digits at most keep the value at 9999 or below, which fits 16 bits.
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        if (piece.size() > 1 && piece.front() == '0') return std::nullopt;
        std::uint16_t value = 0;
        for (char c : piece) {
            if (!is_ascii_digit(c)) return std::nullopt;
            value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
        }
        numbers[index++] = value;
        if (dot == std::string_view::npos) break;
        // After a trailing dot, as in "1.2.", this is the text's end, so the next piece is empty
        // and refused.
        start = dot + 1;
    }
    if (index != numbers.size()) return std::nullopt;
    return VersionTriple{numbers[0], numbers[1], numbers[2]};
}

std::string format_version(const VersionTriple& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

}  // namespace halvorin
