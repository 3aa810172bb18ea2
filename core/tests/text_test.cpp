/*
 * Checks ASCII helpers that leave other bytes alone, and a split that keeps empty pieces.
 */
#include "halvorin/core/text.hpp"

#include <gtest/gtest.h>

namespace halvorin {
namespace {

TEST(AsciiText, LowersOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("MiXeD-09_@[`{\xC3\x89"), "mixed-09_@[`{\xC3\x89");
    EXPECT_EQ(ascii_lower(""), "");
}

TEST(AsciiText, ClassesStopAtTheNeighbouringBytes) {
    // '/' and ':' enclose the digits, '@' and '[' the capitals, '`' and '{' the small letters, so
    // a bound off by one fails here.
    for (char c : std::string_view("/:@[`{\x7F\x80\xFF")) {
        EXPECT_FALSE(is_ascii_alnum(c)) << int(c);
        EXPECT_FALSE(is_lower_hex_digit(c)) << int(c);
    }
    EXPECT_TRUE(is_ascii_alnum('0') && is_ascii_alnum('9') && is_ascii_alnum('A') && is_ascii_alnum('z'));
    EXPECT_TRUE(is_lower_hex_digit('f'));
    EXPECT_FALSE(is_lower_hex_digit('g') || is_lower_hex_digit('A'));
}

TEST(SplitText, KeepsEveryPieceEmptyOnesToo) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(split("", '.'), Pieces{""});
    EXPECT_EQ(split("a", '.'), Pieces{"a"});
    // Four separators give five pieces, the empty ones at both ends included.
    EXPECT_EQ(split(".a..b.", '.'), (Pieces{"", "a", "", "b", ""}));
}

}  // namespace
}  // namespace halvorin
