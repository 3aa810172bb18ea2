#pragma once
// App slugs and the shell-version triple.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvorin {

// 1 to 63 bytes of [a-z0-9-], first byte a letter or digit, last not "-", not "xn--…".
std::optional<std::string> check_slug(std::string_view text);

struct VersionTriple {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;
    friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// Exactly three dot-separated pieces of 1 to 4 digits without a leading zero.
std::optional<VersionTriple> parse_version(std::string_view text);
std::string format_version(const VersionTriple& version);

}  // namespace halvorin
