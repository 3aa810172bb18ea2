/*
 * Pins what build_presentation derives from a kind, a splash colour and a game flag, together with
 * the colour, path, id and text rules around it. The expected values show how these meet: a hex
 * colour is lower-cased and then dimmed for the dark splash, an unusable one gives way to a
 * default, and display text is cleaned before a window title is chosen. Rules with many edge cases
 * are tables looped over with EXPECT, so one failing row does not hide the rest. The tests share
 * no state and need no order.
 */
#include "halvorin/core/presentation.hpp"

#include <gtest/gtest.h>

namespace halvorin {
namespace {

// Keeps the order of the menu, so a comparison catches a moved, missing or extra row as well as a
// wrong id.
std::vector<std::string> row_ids(const Presentation& p) {
    std::vector<std::string> ids;
    for (const auto& row : p.menu) ids.push_back(row.id);
    return ids;
}

TEST(BuildPresentation, ToolGetsBarCloseAndTheFourRows) {
    auto p = build_presentation("tool", "#FFAA00", false);
    EXPECT_EQ(p.kind, "tool");
    EXPECT_EQ(p.chrome, "bar");
    EXPECT_EQ(p.back, "close");
    EXPECT_EQ(row_ids(p), (std::vector<std::string>{"how-to", "faq", "about", "rate"}));
    EXPECT_EQ(p.splash, "#ffaa00");
    EXPECT_EQ(p.splashDark, "#221700");
    EXPECT_FALSE(p.fullscreen);
    EXPECT_FALSE(p.pause);
    EXPECT_EQ(p.orientation, "any");
    EXPECT_EQ(p.title, "icon-name");
    EXPECT_TRUE(p.tabs.empty());
    EXPECT_TRUE(p.adBanner);
    EXPECT_FALSE(p.secure);
}

TEST(BuildPresentation, TheToolRowsAreFixed) {
    const std::vector<MenuRow> want = {
        {"how-to", "How to use", "section", std::nullopt, "book"},
        {"faq", "Questions", "section", std::nullopt, "help"},
        {"about", "About this tool", "section", std::nullopt, "info"},
        {"rate", "Rate this tool", "section", std::nullopt, "star"},
    };
    EXPECT_EQ(tool_menu_rows(), want);
}

// Fullscreen and an undimmed dark splash follow from either the game kind or the game flag, the
// pause from the kind alone. The flag does not touch the chrome: a tool listed as a game keeps its
// bar.
TEST(BuildPresentation, GameKindAndGameCategory) {
    auto game = build_presentation("game", "teal", false);
    // A colour name is not a hex colour, so the default is used.
    EXPECT_EQ(game.splash, "#1b1840");
    EXPECT_EQ(game.splashDark, "#1b1840");
    EXPECT_TRUE(game.fullscreen);
    EXPECT_TRUE(game.pause);
    EXPECT_EQ(game.chrome, "row");
    EXPECT_EQ(game.back, "history");
    EXPECT_TRUE(game.menu.empty());

    auto listed_as_game = build_presentation("app", "#FFFFFF", true);
    EXPECT_EQ(listed_as_game.splash, "#ffffff");
    EXPECT_EQ(listed_as_game.splashDark, "#ffffff");
    EXPECT_TRUE(listed_as_game.fullscreen);
    EXPECT_FALSE(listed_as_game.pause);

    auto tool_game = build_presentation("tool", "#FFFFFF", true);
    EXPECT_EQ(tool_game.chrome, "bar");
    EXPECT_EQ(tool_game.splashDark, "#ffffff");
    EXPECT_TRUE(tool_game.fullscreen);
    EXPECT_FALSE(tool_game.pause);
}

TEST(BuildPresentation, UnknownKindIsKeptAndDressedAsAnApp) {
    auto p = build_presentation("widget", "", false);
    EXPECT_EQ(p.kind, "widget");
    EXPECT_EQ(p.chrome, "row");
    EXPECT_EQ(p.back, "history");
    EXPECT_EQ(p.splash, "#1b1840");
    // The default is dark enough for dimming to leave it unchanged, hence equal splashes although
    // this is no game.
    EXPECT_EQ(p.splashDark, "#1b1840");
    EXPECT_FALSE(p.fullscreen);
}

// The expected values fit a brightness of 0.299 R + 0.587 G + 0.114 B: up to 40 a colour stays,
// above that its channels are scaled to a brightness of 24, fractions dropped. #ffaa00 has about
// 176, so 255 and 170 times 24/176 give 34 and 23, which is #221700.
TEST(DimColour, DarkensOnlyBrightColours) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"#282828", "#282828"}, {"#292929", "#181818"}, {"#ffffff", "#181818"}, {"#FFFFFF", "#181818"},
        {"#ff0000", "#500000"}, {"#ABCDEF", "#14181c"}, {"#1b1840", "#1b1840"}, {"#ffaa00", "#221700"},
        // Unreadable pairs count as 0.
        {"#ffzz00", "#500000"}, {"#ff", "#500000"}, {"#FFF", "#500000"}, {"", ""}, {"ffffff", "#1b1b00"},
        {"#+f+f+f", "#+f+f+f"},
    };
    for (const auto& c : cases) EXPECT_EQ(dim_colour(c.in), c.out) << c.in;
}

TEST(HexColour, AcceptsSixDigitsOfEitherCase) {
    EXPECT_TRUE(is_hex_colour("#00FF7f"));
    EXPECT_FALSE(is_hex_colour("#fff"));
    EXPECT_FALSE(is_hex_colour("#ffffg0"));
    EXPECT_FALSE(is_hex_colour("ffffff0"));
    EXPECT_FALSE(is_hex_colour("#ffffff0"));
    EXPECT_EQ(parse_hex_colour("#00FF7f"), 0x00FF7Fu);
    EXPECT_EQ(parse_hex_colour("#000000"), 0u);
    EXPECT_EQ(parse_hex_colour("#ffffff"), 0xFFFFFFu);
    EXPECT_EQ(parse_hex_colour("#fffff"), std::nullopt);
    EXPECT_EQ(parse_hex_colour("#+fffff"), std::nullopt);
    EXPECT_EQ(parse_hex_colour(""), std::nullopt);
}

TEST(AppPath, Rules) {
    struct Case {
        std::optional<std::string> path;
        bool ok;
    };
    // The limit is 512 with the slash, hence 511 and 512 letters after it. Two leading slashes
    // would name a host in a URL reference. In UTF-8 c2 85 is a control character but c3 a9 a
    // letter, so rejecting high bytes one by one would not do.
    const Case cases[] = {
        {"/", true}, {"/a/b?c=d#e", true}, {"/" + std::string(511, 'a'), true},
        {"/" + std::string(512, 'a'), false}, {std::nullopt, false}, {"", false}, {"a", false},
        {"//evil.example", false}, {"/a\\b", false}, {"/a\xc2\x85", false}, {"/a\tb", false}, {"/a\x7f", false},
        {"/caf\xc3\xa9", true},
    };
    for (const auto& c : cases) {
        auto view = c.path ? std::optional<std::string_view>(*c.path) : std::nullopt;
        EXPECT_EQ(is_app_path(view), c.ok) << c.path.value_or("(none)");
    }
}

TEST(ItemId, Rules) {
    struct Case {
        std::string id;
        bool ok;
    };
    const Case cases[] = {
        {"a", true}, {"how-to", true}, {"a9", true}, {std::string(32, 'a'), true}, {std::string(33, 'a'), false},
        {"", false}, {"9a", false}, {"-a", false}, {"aB", false}, {"a_b", false}, {"a b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_item_id(c.id), c.ok) << c.id;
}

TEST(CleanDisplayText, DropsHiddenCharactersCutsAndTrims) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string seventy(70, 'x');
    // Literals are split where a hex escape meets a letter such as d, which the escape would
    // otherwise swallow as another digit.
    const Case cases[] = {
        {"abc\xe2\x80\xae" "def", "abcdef"},                              // right-to-left override
        {"a\xe2\x80\x8b" "b\xe2\x81\xa6" "c\xe2\x80\x8f" "d", "abcd"},     // zero width, isolate, mark
        {"a\xe2\x80\x94" "b\xe2\x80\xa8" "c", "a\xe2\x80\x94" "b\xe2\x80\xa8" "c"},  // dash, line separator kept
        {seventy, std::string(60, 'x')},
        {"  word  ", "word"},
        {"\x01\x02\x7f\xc2\x80", ""},
        {"", ""},
        {"\tTab\nLine", "TabLine"},
        // The cut comes before the trim: leading spaces count against the 60.
        {std::string(10, ' ') + seventy, std::string(50, 'x')},
        // Dropped characters do not count.
        {std::string(10, '\x01') + seventy, std::string(60, 'x')},
        {"\xe2\x80\x83word\xe3\x80\x80", "word"},  // Unicode white space trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(clean_display_text(c.in), c.out) << c.in;
}

TEST(PickWindowTitle, NameThenFallbackUnlessItIsTheSlug) {
    EXPECT_EQ(pick_window_title("Notes", "Other", "notes"), "Notes");
    EXPECT_EQ(pick_window_title("", "notes", "notes"), "");
    EXPECT_EQ(pick_window_title(std::nullopt, " Word ", "notes"), "Word");
    EXPECT_EQ(pick_window_title("\x01", "Fallback", "notes"), "Fallback");
    // The fallback is cleaned before it is compared with the slug, so padding does not get the
    // slug through.
    EXPECT_EQ(pick_window_title(std::nullopt, " notes ", "notes"), "");
    EXPECT_EQ(pick_window_title(std::nullopt, std::nullopt, "notes"), "");
    EXPECT_EQ(pick_window_title("  ", std::nullopt, "notes"), "");
}

}  // namespace
}  // namespace halvorin
