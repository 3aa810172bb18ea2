/*
 * Builds a Presentation from a kind and a theme colour, and holds the checks that colours, in-app
 * paths, item ids and display names go through. The functions keep no state, so they may be called
 * in any order. build_presentation settles the splash first, because the dark one is derived from
 * it by dim_colour; pick_window_title rests on clean_display_text in the same way.
 */
#include "halvorin/core/presentation.hpp"

#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin {

namespace {

std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The channel at bytes [pos, pos + 2); 0 when missing or not hexadecimal.
unsigned channel_at(std::string_view colour, std::size_t pos) {
    if (colour.size() < pos + 2) return 0;
    auto high = hex_value(colour[pos]);
    auto low = hex_value(colour[pos + 1]);
    if (!high || !low) return 0;
    return *high * 16 + *low;
}

void append_hex_pair(std::string& out, unsigned value) {
    constexpr char kDigits[] = "0123456789abcdef";
    out.push_back(kDigits[(value >> 4) & 0xF]);
    out.push_back(kDigits[value & 0xF]);
}

// Zero-width and direction marks, which show nothing themselves but can change how the text around
// them reads.
bool is_hidden_mark(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

MenuRow section_row(const char* id, const char* label, const char* icon) {
    return MenuRow{id, label, "section", std::nullopt, std::string(icon)};
}

}  // namespace

std::vector<MenuRow> tool_menu_rows() {
    return {
        section_row("how-to", "How to use", "book"),
        section_row("faq", "Questions", "help"),
        section_row("about", "About this tool", "info"),
        section_row("rate", "Rate this tool", "star"),
    };
}

Presentation build_presentation(std::string_view kind, std::string_view theme_colour, bool game_category) {
    Presentation p;
    p.kind = std::string(kind);
    p.splash = is_hex_colour(theme_colour) ? ascii_lower(theme_colour) : std::string(kDefaultSplash);
    const bool tool = kind == "tool";
    const bool game = game_category || kind == "game";
    p.chrome = tool ? "bar" : "row";
    p.back = tool ? "close" : "history";
    if (tool) p.menu = tool_menu_rows();
    // Games keep their own colour in the dark: their pages paint the splash themselves.
    p.splashDark = game ? p.splash : dim_colour(p.splash);
    p.orientation = "any";
    p.title = "icon-name";
    p.adBanner = true;
    p.fullscreen = game;
    p.secure = false;
    // Looks at kind alone, so a tool in the game category is fullscreen yet does not pause.
    p.pause = kind == "game";
    return p;
}

// Scales a colour to a luma of about 24 and roughly keeps its hue. White has luma 255 and becomes
// #181818; #ff0000 has luma 76 and becomes #500000, since 255 * 24 / 76 is 80.
std::string dim_colour(std::string_view colour) {
    const unsigned r = channel_at(colour, 1);
    const unsigned g = channel_at(colour, 3);
    const unsigned b = channel_at(colour, 5);
    const unsigned sum = 299 * r + 587 * g + 114 * b;  // BT.601 luma, in thousandths
    // A colour under luma 41 is returned unchanged. This also rules out a division by zero for
    // black and keeps the largest result at 255 * 24 / 41 = 149, which fits in two digits.
    if (sum < 41'000) return std::string(colour);
    const unsigned luma = sum / 1000;
    std::string out = "#";
    for (unsigned channel : {r, g, b}) append_hex_pair(out, channel * 24 / luma);
    return out;
}

bool is_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (char c : text.substr(1)) {
        if (!hex_value(c)) return false;
    }
    return true;
}

std::optional<std::uint32_t> parse_hex_colour(std::string_view text) {
    if (!is_hex_colour(text)) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text.substr(1)) value = value * 16 + *hex_value(c);
    return value;
}

bool is_app_path(std::optional<std::string_view> text) {
    if (!text || text->empty() || text->size() > kMaxAppPathBytes) return false;
    // A second slash would make browsers read the next part as a host, and they treat a backslash
    // like a slash, so both are refused.
    if (text->front() != '/' || text->starts_with("//")) return false;
    if (text->find('\\') != std::string_view::npos) return false;
    return !utf8::has_control(*text);
}

bool is_item_id(std::string_view text) {
    if (text.empty() || text.size() > kMaxItemIdBytes) return false;
    if (!is_ascii_lower(text.front())) return false;
    for (char c : text) {
        bool allowed = is_ascii_lower(c) || is_ascii_digit(c) || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string clean_display_text(std::string_view text) {
    std::string kept;
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size() && count < kMaxDisplayChars) {
        auto c = utf8::next(text, pos);
        char32_t scalar = c ? *c : utf8::kReplacement;
        // Dropped characters do not count towards the limit; an unreadable sequence becomes the
        // replacement character and does.
        if (utf8::is_control(scalar) || is_hidden_mark(scalar)) continue;
        utf8::append(kept, scalar);
        ++count;
    }
    return std::string(utf8::trim(kept));
}

std::string pick_window_title(std::optional<std::string_view> name, std::optional<std::string_view> fallback,
                              std::string_view slug) {
    if (name) {
        std::string cleaned = clean_display_text(*name);
        if (!cleaned.empty()) return cleaned;
    }
    // A fallback that is just the slug is not used as a title; the result is then empty, as when
    // nothing usable was given.
    if (fallback) {
        std::string cleaned = clean_display_text(*fallback);
        if (cleaned != slug) return cleaned;
    }
    return {};
}

}  // namespace halvorin
