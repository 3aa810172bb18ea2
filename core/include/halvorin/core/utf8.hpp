#pragma once
// UTF-8 by Unicode scalar value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvorin::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid(std::string_view bytes);

// Decodes the scalar at `pos` of valid or invalid input. On success returns the
// scalar and advances `pos` past it; on an ill-formed sequence returns nothing
// and advances `pos` by the maximal ill-formed subpart (WHATWG/Unicode practice).
std::optional<char32_t> next(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 encoding of a scalar value.
void append(std::string& out, char32_t scalar);

// Lossy decoding: each ill-formed subpart becomes U+FFFD.
std::string lossy(std::string_view bytes);

// Number of scalar values of valid UTF-8 (ill-formed subparts count one each).
std::size_t count_chars(std::string_view bytes);

// The first `max_chars` scalar values (a prefix that never splits a character).
std::string_view take_chars(std::string_view bytes, std::size_t max_chars);

// Calls f(char32_t) for each scalar value; ill-formed subparts give U+FFFD.
template <class F>
void for_each_char(std::string_view bytes, F&& f) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto c = next(bytes, pos);
        f(c ? *c : kReplacement);
    }
}

// Unicode White_Space property.
bool is_white_space(char32_t c);
// C0 (U+0000–U+001F), DEL (U+007F) and C1 (U+0080–U+009F) controls.
bool is_control(char32_t c);
// True when any character is a control (an ill-formed subpart is none).
bool has_control(std::string_view bytes);

// Trims White_Space characters at both ends (or at the start / end only).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace halvorin::utf8
