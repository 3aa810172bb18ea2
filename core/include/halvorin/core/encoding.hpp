#pragma once
// Small encodings: FNV-1a and SHA-256 hashes, lowercase hex and strict standard base64.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvorin {

std::uint64_t fnv1a64(std::string_view bytes);
std::uint32_t fnv1a32(std::string_view bytes);

// SHA-256 of the bytes, as the digest and as its lowercase hex.
using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// Lowercase hex of bytes, and of a number padded to its full width.
std::string hex_lower(std::string_view bytes);
std::string hex_lower(const std::vector<std::uint8_t>& bytes);
std::string hex_u64(std::uint64_t value);  // 16 digits
std::string hex_u32(std::uint32_t value);  // 8 digits

// Standard alphabet with "=" padding. The decoder is strict: the length is a
// multiple of 4, padding only at the end, no white space, and the unused bits of
// the last character are zero.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace halvorin
