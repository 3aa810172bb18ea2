/*
 * Decodes and encodes UTF-8 and builds checks, lossy repair, counting, cutting and trimming on
 * top. The core is next, which decodes one character at a position and moves past it, or past the
 * ill-formed bytes when it answers nullopt, so loops that call it inside the text make progress. A
 * second scanner finds where well-formed text ends and serves both the validity check and the
 * repair. Functions that return a string_view return a slice of the caller's bytes, which must
 * outlive it.
 */
#include "halvorin/core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace halvorin::utf8 {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The byte range allowed right after a lead byte (Unicode Table 3-7); it keeps
// out overlongs, surrogates and values above U+10FFFF.
struct LeadRule {
    int length;  // 0 for a byte that cannot begin a character
    unsigned char second_low;
    unsigned char second_high;
};

LeadRule lead_rule(unsigned char b) {
    if (b < 0x80) return {1, 0, 0};
    // C0 and C1 could only begin two-byte forms of values below 0x80, so they fall through to
    // length 0.
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    // Must be tested before the general range below, which includes 0xED; otherwise ED A0 80, a
    // surrogate, would be accepted.
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// Meant for lengths 2 to 4; next deals with lengths 0 and 1 before calling it.
char32_t lead_bits(unsigned char b, int length) {
    switch (length) {
        case 2: return b & 0x1F;
        case 3: return b & 0x0F;
        default: return b & 0x07;
    }
}

}  // namespace

// At the end of the text it answers nullopt and leaves pos alone; otherwise pos moves by at least
// one byte. For E2 82 41 it answers nullopt with pos at 41, so the letter A is decoded by the next
// call.
std::optional<char32_t> next(std::string_view bytes, std::size_t& pos) {
    if (pos >= bytes.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const LeadRule rule = lead_rule(lead);
    if (rule.length == 1) {
        ++pos;
        return static_cast<char32_t>(lead);
    }
    if (rule.length == 0) {
        ++pos;
        return std::nullopt;
    }
    // The maximal ill-formed subpart: the lead and every byte that still fits.
    std::size_t at = pos + 1;
    char32_t scalar = lead_bits(lead, rule.length);
    for (int i = 1; i < rule.length; ++i, ++at) {
        if (at >= bytes.size()) {
            pos = at;
            return std::nullopt;
        }
        const auto b = static_cast<unsigned char>(bytes[at]);
        // Only the second byte has a range that depends on the lead; later bytes may be any
        // continuation byte.
        const bool fits = i == 1 ? (b >= rule.second_low && b <= rule.second_high) : is_continuation(b);
        if (!fits) {
            pos = at;
            return std::nullopt;
        }
        // For E2 82 AC the value goes from 2 to 0x82 and then to 0x20AC, the euro sign.
        scalar = (scalar << 6) | (b & 0x3F);
    }
    pos = at;
    return scalar;
}

namespace {

// Length of the well-formed text from `pos` on. Network bodies are mostly
// ASCII, so runs of it are skipped eight bytes at a time.
std::size_t valid_run_end(std::string_view bytes, std::size_t pos) {
    // Holds the top bit of each byte, so the masked word is zero exactly when all eight bytes are
    // ASCII, whatever the byte order.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    while (pos < size) {
        std::uint64_t word = 0;
        while (pos + sizeof word <= size) {
            // Copied because data + pos need not be aligned for a 64-bit read.
            std::memcpy(&word, data + pos, sizeof word);
            if ((word & kHighBits) != 0) break;
            pos += sizeof word;
        }
        if (pos >= size) break;
        // Steps over single ASCII bytes that share a word with a non-ASCII one or lie in a tail
        // shorter than eight bytes.
        if (static_cast<unsigned char>(data[pos]) < 0x80) {
            ++pos;
            continue;
        }
        // next moves its position on failure too, so it gets a copy; pos has to stay at the first
        // ill-formed byte, where lossy continues.
        std::size_t after = pos;
        if (!next(bytes, after)) break;
        pos = after;
    }
    return pos;
}

}  // namespace

bool is_valid(std::string_view bytes) { return valid_run_end(bytes, 0) == bytes.size(); }

void append(std::string& out, char32_t scalar) {
    // Surrogates and values beyond the code space are not scalar values.
    if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = kReplacement;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string lossy(std::string_view bytes) {
    std::size_t pos = valid_run_end(bytes, 0);
    if (pos == bytes.size()) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    out.append(bytes.substr(0, pos));
    // Each round replaces one ill-formed subpart and copies the good run after it, so 61 FF 62
    // becomes a, one replacement and b.
    while (pos < bytes.size()) {
        next(bytes, pos);  // an ill-formed subpart: valid_run_end stopped at it
        append(out, kReplacement);
        const std::size_t start = pos;
        pos = valid_run_end(bytes, pos);
        out.append(bytes.substr(start, pos - start));
    }
    return out;
}

// An ill-formed subpart counts as one character, just as lossy writes one replacement for it.
std::size_t count_chars(std::string_view bytes) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        next(bytes, pos);
        ++count;
    }
    return count;
}

// Cuts only between characters as next sees them, so a well-formed multi-byte character is never
// split. Text with fewer characters than max_chars is returned whole.
std::string_view take_chars(std::string_view bytes, std::size_t max_chars) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < max_chars && pos < bytes.size(); ++taken) next(bytes, pos);
    return bytes.substr(0, pos);
}

// U+200B and U+FEFF are not in this set, so trimming keeps them.
bool is_white_space(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    switch (c) {
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Ill-formed bytes are passed over: a lone 85 is no control character here, while C2 85
        // decodes to U+0085 and is one.
        const auto c = next(bytes, pos);
        if (c && is_control(*c)) return true;
    }
    return false;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Works on a copy so that pos still points at the first character that stays.
        std::size_t after = pos;
        auto c = next(text, after);
        if (!c || !is_white_space(*c)) break;
        pos = after;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    // Decoding runs forwards; the end is just past the last character that stays.
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = next(text, pos);
        // Ill-formed bytes count as content, so trimming does not remove them.
        if (!c || !is_white_space(*c)) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace halvorin::utf8
