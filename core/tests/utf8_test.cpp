/*
 * Checks UTF-8 helpers with short byte strings chosen at the borders of the encoding: the first
 * and last scalar of each length, surrogates, overlong forms and truncated sequences. One helper
 * drives the decoder step by step, so that its output, the validity check and the character count
 * can be compared on the same input. The other tests call the remaining helpers directly and
 * compare whole results. They share nothing but a constant with the encoded U+FFFD, so they can
 * run in any order.
 */
#include "halvorin/core/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvorin::utf8 {
namespace {

// EF BF BD is the encoding of U+FFFD, expected wherever lossy or append has to replace something.
const std::string kFFFD = "\xEF\xBF\xBD";

// Decodes the whole text into scalars, 0xFFFFFFFF marking an ill-formed subpart.
std::vector<char32_t> decode_all(std::string_view bytes) {
    std::vector<char32_t> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // next must move pos forward even when it yields no scalar, because the loop ends only
        // once pos reaches the size.
        const std::size_t before = pos;
        auto c = next(bytes, pos);
        EXPECT_GT(pos, before);
        // The marker lies above U+10FFFF, so it cannot be mistaken for a decoded scalar.
        out.push_back(c ? *c : 0xFFFFFFFF);
    }
    return out;
}

TEST(Utf8, DecodesScalarsAndSplitsIllFormedInputIntoMaximalSubparts) {
    constexpr char32_t X = 0xFFFFFFFF;
    struct Case { std::string bytes; std::vector<char32_t> want; bool valid; };
    // E2 82 could still be completed by a third byte, so the two together are one X. After ED only
    // 80 to 9F may follow, so in ED A0 80 the lead stands alone and each later byte is a lone
    // continuation: three X.
    const Case cases[] = {
        {"", {}, true},
        {"a\x7F", {U'a', 0x7F}, true},
        {"\xC2\x80\xDF\xBF", {0x80, 0x7FF}, true},
        {"\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}, true},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}, true},
        {"\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}, true},
        {"\xC0\x80", {X, X}, false},              // overlong NUL
        {"\xC1\xBF", {X, X}, false},
        {"\xE0\x80\x80", {X, X, X}, false},       // overlong three-byte
        {"\xED\xA0\x80", {X, X, X}, false},       // surrogate
        {"\xF0\x80\x80\x80", {X, X, X, X}, false},
        {"\xF4\x90\x80\x80", {X, X, X, X}, false},  // above U+10FFFF
        {"\xF5\x80", {X, X}, false},
        {"\xFF", {X}, false},
        {"\x80\xBF", {X, X}, false},              // lone continuations
        {"\xE2\x82", {X}, false},                 // truncated: one subpart
        {"\xF0\x9F\x98", {X}, false},
        {"\xE2\x82" "a", {X, U'a'}, false},
        {"\xF0\x9F\x98\xC3\xA9", {X, 0xE9}, false},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", {X, X, X, X, U'A'}, false},  // Unicode's example
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_all(c.bytes), c.want) << testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        // An ill-formed subpart counts as one character, exactly as a scalar does, so the count
        // equals the length of the decoded list.
        EXPECT_EQ(count_chars(c.bytes), c.want.size()) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, LossyReplacesEachSubpartAndKeepsValidText) {
    struct Case { std::string bytes; std::string want; };
    // Literals are split after an escape such as \xFF because a hex escape swallows any hex digit
    // behind it, and both a and b are hex digits. The NUL row passes its length, since
    // construction from a plain literal would stop at the NUL and give an empty string.
    const Case cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + kFFFD + "b"},
        {"\xE2\x82" "a", kFFFD + "a"},
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"\xF0\x9F\x98", kFFFD},
        {std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lossy(c.bytes), c.want) << testing::PrintToString(c.bytes);
        EXPECT_TRUE(is_valid(lossy(c.bytes)));
    }
}

// Long ASCII runs are read a word at a time: a sequence is found wherever it
// falls against the word edges.
TEST(Utf8, LossyAndValidityHoldAtEveryOffsetOfLongText) {
    struct Case { std::string inserted; std::string want; };
    const Case cases[] = {
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF", kFFFD},
        {"\xE2\x82", kFFFD},
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"\xC3\xA9\x80", "\xC3\xA9" + kFFFD},
    };
    for (const auto& c : cases) {
        // With eight-byte words, 0 to 17 leading letters put the sequence at each position within
        // a word and across its edges. The trailing lengths end the text right behind it, or just
        // before, at and just after one more word's worth of letters.
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string bytes = std::string(before, 'a') + c.inserted + std::string(after, 'b');
                const std::string want = std::string(before, 'a') + c.want + std::string(after, 'b');
                EXPECT_EQ(lossy(bytes), want) << testing::PrintToString(bytes);
                // Input is valid exactly when lossy has nothing to replace, so validity follows
                // from the row itself: C3 A9 80 gains a U+FFFD and must be reported as invalid.
                EXPECT_EQ(is_valid(bytes), c.inserted == c.want) << testing::PrintToString(bytes);
            }
        }
    }
}

TEST(Utf8, AppendEncodesScalarsAndReplacesNonScalars) {
    struct Case { char32_t c; std::string want; };
    // 7FF is the last scalar with two bytes and 800 the first with three. D800 is a surrogate and
    // 110000 is one past the last scalar, so both come out as the same bytes that U+FFFD itself
    // gives.
    const Case cases[] = {
        {U'A', "A"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"}, {0xFFFD, kFFFD},
        {0x1F600, "\xF0\x9F\x98\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, kFFFD}, {0x110000, kFFFD},
    };
    for (const auto& c : cases) {
        std::string out;
        append(out, c.c);
        // Streams do not take char32_t in C++20, so the code point is printed as a number.
        EXPECT_EQ(out, c.want) << static_cast<std::uint32_t>(c.c);
    }
}

TEST(Utf8, TakeCharsNeverSplitsACharacter) {
    // Four characters take 1 + 2 + 4 + 1 = 8 bytes, so a limit wrongly applied to bytes would
    // already cut é in half at 2.
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
    EXPECT_EQ(take_chars(text, 0), "");
    EXPECT_EQ(take_chars(text, 1), "a");
    EXPECT_EQ(take_chars(text, 2), "a\xC3\xA9");
    EXPECT_EQ(take_chars(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(take_chars(text, 4), text);
    EXPECT_EQ(take_chars(text, 100), text);
    EXPECT_EQ(count_chars(text), 4u);
    EXPECT_EQ(take_chars("\xE2\x82x", 1), "\xE2\x82");  // an ill-formed subpart counts as one
}

TEST(Utf8, WhiteSpaceTableAndControls) {
    // Neighbours are split between the two lists to pin the borders: 0x09 to 0x0D count while 0x08
    // and 0x0E do not, and 0x200A counts while 0x200B does not.
    const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                              0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char32_t not_white[] = {0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0x200D,
                                  0x2060, 0xFEFF, 0x3001, U'a'};
    for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);

    // The two properties overlap without being equal: 0x09 and 0x85 are both control and white
    // space, while 0x2028 is white space only.
    const char32_t controls[] = {0x00, 0x09, 0x1F, 0x7F, 0x80, 0x85, 0x9F};
    const char32_t not_controls[] = {0x20, U'~', 0xA0, 0x200B, 0x2028};
    for (char32_t c : controls) EXPECT_TRUE(is_control(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : not_controls) EXPECT_FALSE(is_control(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(Utf8, HasControlLooksAtCharactersNotBytes) {
    EXPECT_TRUE(has_control("ok\x7F"));
    EXPECT_TRUE(has_control("\xC2\x85"));     // U+0085 as a character
    EXPECT_FALSE(has_control("\x85\xC2"));    // the same bytes ill-formed
    EXPECT_FALSE(has_control("caf\xC3\xA9 ~"));
    EXPECT_FALSE(has_control(""));
}

TEST(Utf8, TrimsWhiteSpaceCharactersAtTheEnds) {
    // An ill-formed byte is not white space, so it stops the trimming and is kept, as the row with
    // FF shows.
    struct Case { std::string text; std::string both; std::string start; std::string end; };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\n", "", "", ""},
        {" a b ", "a b", "a b ", " a b"},
        {"\xE3\x80\x80x\xC2\xA0", "x", "x\xC2\xA0", "\xE3\x80\x80x"},     // U+3000, U+00A0
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
         "\xE2\x80\x8Bx\xE2\x80\x8B"},                                    // U+200B is not white space
        {" \xFF ", "\xFF", "\xFF ", " \xFF"},
        {"\xC2\x85" "a\xE2\x80\xA9", "a", "a\xE2\x80\xA9", "\xC2\x85" "a"},  // U+0085, U+2029
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.text), c.both) << testing::PrintToString(c.text);
        EXPECT_EQ(trim_start(c.text), c.start) << testing::PrintToString(c.text);
        EXPECT_EQ(trim_end(c.text), c.end) << testing::PrintToString(c.text);
    }
}

TEST(Utf8, ForEachCharGivesReplacementForBadBytes) {
    std::u32string seen;
    // Four bytes give three calls: FF is reported as one U+FFFD, and decoding resumes at the next
    // byte.
    for_each_char("a\xFF\xC3\xA9", [&](char32_t c) { seen.push_back(c); });
    EXPECT_EQ(seen, U"a\uFFFD\u00E9");
}

}  // namespace
}  // namespace halvorin::utf8
