/*
 * Checks which texts check_slug accepts and hands back unchanged, and how version texts are parsed
 * into three numbers, formatted and compared.
 */
#include "halvorin/core/slug.hpp"

#include <gtest/gtest.h>

namespace halvorin {
namespace {

TEST(Slug, AcceptsAndRefusesByTheRule) {
    struct Case { std::string text; bool ok; };
    // 63 characters pass and 64 do not. "xn--" is refused at the start, while "a--b" and "abxn--c"
    // show that a double hyphen, or "xn--" further in, is allowed.
    const Case cases[] = {
        {"a", true}, {"9", true}, {"", false}, {std::string(63, 'a'), true}, {std::string(64, 'a'), false},
        {"-a", false}, {"a-", false}, {"Maps", false}, {"a_b", false}, {"a.b", false},
        {"xn--abc", false}, {"xn-abc", true}, {"abxn--", false}, {"abxn--c", true}, {"a--b", true},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        auto slug = check_slug(c.text);
        EXPECT_EQ(slug.has_value(), c.ok) << c.text;
        if (slug) {
            EXPECT_EQ(*slug, c.text);
        }
    }
}

TEST(Version, ParsesExactlyThreeShortPieces) {
    struct Case { const char* text; std::optional<VersionTriple> want; };
    // A piece has one to four digits and no leading zero: 9999 and a bare 0 pass, while 10000, 01
    // and 00 do not.
    const Case cases[] = {
        {"0.3.4", VersionTriple{0, 3, 4}}, {"9999.9999.9999", VersionTriple{9999, 9999, 9999}},
        {"0.0.0", VersionTriple{0, 0, 0}}, {"10000.0.0", std::nullopt}, {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt}, {"1.2.3.", std::nullopt}, {".1.2.3", std::nullopt},
        {"01.2.3", std::nullopt}, {"1.02.3", std::nullopt}, {"1.00.3", std::nullopt},
        {"+1.2.3", std::nullopt}, {"1.2.3 ", std::nullopt}, {"1.2.x", std::nullopt}, {"", std::nullopt},
        {"1..3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(Version, FormatsAndCompares) {
    EXPECT_EQ(format_version({10, 0, 7}), "10.0.7");
    EXPECT_EQ(format_version({0, 3, 4}), "0.3.4");
    EXPECT_LT((VersionTriple{0, 3, 4}), (VersionTriple{0, 4, 0}));
    // The first piece decides, although the later ones are larger on the left.
    EXPECT_LT((VersionTriple{0, 9, 9}), (VersionTriple{1, 0, 0}));
}

}  // namespace
}  // namespace halvorin
