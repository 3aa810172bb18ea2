/*
 * Computes FNV-1a and SHA-256 hashes and converts bytes to hex and to and from base64. The
 * functions keep no state between calls and share only constant tables. Bytes pass through
 * unsigned char before they serve as numbers or indexes, because a plain char may be signed and a
 * byte from 0x80 up would turn negative.
 */
#include "halvorin/core/encoding.hpp"

#include <array>

#include <sodium.h>

namespace halvorin {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each base64 character, -1 for every other byte.
constexpr std::array<int, 256> make_base64_values() {
    std::array<int, 256> values{};
    // Zero is the value of 'A', so bytes outside the alphabet need a mark of their own.
    for (int& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return values;
}
constexpr std::array<int, 256> kBase64Values = make_base64_values();

// Fills the text from the right, four bits at a time, so leading zeros stay: 0x2f with 8 digits
// gives "0000002f". Bits beyond `digits` are dropped.
std::string hex_of_number(std::uint64_t value, int digits) {
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kHexDigits[value & 0xF];
        value >>= 4;
    }
    return out;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        // FNV-1a mixes in the byte before it multiplies; swapping the two steps gives a different
        // hash. The product wraps modulo 2^64, and empty input returns the start value.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Same steps with 32-bit constants; the result is not a shortened fnv1a64.
std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t hash = 0x811c9dc5U;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193U;
    }
    return hash;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    const auto digest = sha256(bytes);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string hex_lower(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // High half first, so the byte 0xa7 becomes "a7".
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0xF]);
    }
    return out;
}

std::string hex_lower(const std::vector<std::uint8_t>& bytes) {
    return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string hex_u64(std::uint64_t value) { return hex_of_number(value, 16); }
std::string hex_u32(std::uint32_t value) { return hex_of_number(value, 8); }

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read back as four 6-bit digits: "Man" becomes "TWFu".
        const std::uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16) |
                                    (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                    static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
        out.push_back(kBase64Alphabet[(group >> 6) & 0x3F]);
        out.push_back(kBase64Alphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One byte fills two characters, with the low four bits of the second left zero: "M"
        // becomes "TQ==".
        const std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
        out.append("==");
    } else if (rest == 2) {
        // Two bytes fill three characters, with the last two bits zero: "Ma" becomes "TWE=".
        const std::uint32_t group =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
        out.push_back(kBase64Alphabet[(group >> 6) & 0x3F]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Unpadded text is refused. Empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so the index of the last but one is
    // valid.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_chars = text.size() - padding;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < data_chars; ++i) {
        const int value = kBase64Values[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;  // also "=" before the end
        // For "TQ==" the values 19 and 16 give bits = 1232 and 12 collected bits; 1232 >> 4 is 77,
        // 'M', and the four bits left are zero. "TR==" leaves a 1 there and is refused at the end.
        // Older bits that shift out at the top have already been written.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    // What is left of the last character must be zero so that each text has one
    // decoding.
    if ((bits & ((1U << bit_count) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace halvorin
