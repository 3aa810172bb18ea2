/*
 * Reads minisign public keys and signatures from text and verifies them with libsodium. Parsing
 * decodes base64 into fixed-size arrays and checks only the layout; algorithm tags and key ids are
 * compared at verification. verify hashes the message through StreamingDigest and hands the result
 * to verify_digest, which checks the signature over the digest and then the global signature over
 * the trusted comment. A caller holding data in pieces can feed StreamingDigest itself and call
 * verify_digest directly.
 */
#include "halvorin/core/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin::minisign {
namespace {

constexpr std::size_t kPrehashSize = 64;  // BLAKE2b-512
// Tag, key id and key follow one another without separators, so one exact size fixes every offset.
constexpr std::size_t kEncodedKeySize = kAlgorithmSize + kKeyIdSize + kPublicKeySize;
constexpr std::size_t kEncodedSignatureSize = kAlgorithmSize + kKeyIdSize + kSignatureSize;

// libsodium picks its implementations once; sodium_init is safe to call again.
bool sodium_ready() {
    // sodium_init returns 0 on first success, 1 when already initialised and -1 on failure. The
    // static keeps that outcome, a failure included, for later calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Splits at "\n", dropping one "\r" before each line end. A final line end
// does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the text, which must outlive them. "a\r\nb\n" gives "a" and "b";
    // "a\n\n" gives "a" and an empty line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Reads exactly N bytes with no check of its own, so callers must have verified the decoded size
// first.
template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::memcpy(out.data(), bytes.data(), N);
}

// The four-iterator form of equal also compares lengths. The cast matters where char is signed and
// bytes above 127 would compare as negative.
bool tag_is(const std::array<std::uint8_t, kAlgorithmSize>& tag, std::string_view expected) {
    return std::equal(tag.begin(), tag.end(), expected.begin(), expected.end(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

std::optional<PublicKey> decode_key_line(std::string_view line) {
    const auto raw = base64_decode(line);
    // The exact size keeps the copies below in range and leaves precisely the key bytes for the
    // last one.
    if (!raw || raw->size() != kEncodedKeySize) return std::nullopt;
    const std::string_view bytes = *raw;
    PublicKey key;
    copy_bytes(key.algorithm, bytes.substr(0, kAlgorithmSize));
    copy_bytes(key.key_id, bytes.substr(kAlgorithmSize, kKeyIdSize));
    copy_bytes(key.key, bytes.substr(kAlgorithmSize + kKeyIdSize));
    return key;
}

bool ed25519_verifies(const std::array<std::uint8_t, kSignatureSize>& signature, const unsigned char* message,
                      std::size_t size, const std::array<std::uint8_t, kPublicKeySize>& key) {
    return crypto_sign_verify_detached(signature.data(), message, size, key.data()) == 0;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    const auto lines = split_lines(text);
    // A bare base64 line is accepted too, in which case the untrusted comment is not set.
    if (lines.size() == 1) return decode_key_line(lines[0]);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
    auto key = decode_key_line(lines[1]);
    if (key) key->untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));
    return key;
}

// Joins the fields in the order decode_key_line reads them; the untrusted comment is not part of
// the encoding.
std::string public_key_base64(const PublicKey& key) {
    std::string raw;
    raw.reserve(kEncodedKeySize);
    raw.append(key.algorithm.begin(), key.algorithm.end());
    raw.append(key.key_id.begin(), key.key_id.end());
    raw.append(key.key.begin(), key.key.end());
    return base64_encode(raw);
}

std::optional<Signature> parse_signature(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    const auto lines = split_lines(text);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    if (lines.size() != 4) return std::nullopt;
    if (!lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) return std::nullopt;

    const auto raw = base64_decode(lines[1]);
    const auto global = base64_decode(lines[3]);
    if (!raw || raw->size() != kEncodedSignatureSize) return std::nullopt;
    if (!global || global->size() != kSignatureSize) return std::nullopt;

    const std::string_view bytes = *raw;
    Signature signature;
    copy_bytes(signature.algorithm, bytes.substr(0, kAlgorithmSize));
    copy_bytes(signature.key_id, bytes.substr(kAlgorithmSize, kKeyIdSize));
    copy_bytes(signature.signature, bytes.substr(kAlgorithmSize + kKeyIdSize));
    copy_bytes(signature.global_signature, *global);
    signature.untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    return signature;
}

bool verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest) {
    if (!sodium_ready()) return false;
    // Only prehashed signatures can pass, because the check below runs over the digest and not
    // over the message itself.
    if (!tag_is(key.algorithm, kKeyAlgorithm) || !tag_is(signature.algorithm, kPrehashedAlgorithm)) return false;
    // The key id only pairs a key with a signature; the proof lies in the Ed25519 checks.
    if (key.key_id != signature.key_id) return false;
    if (!ed25519_verifies(signature.signature, digest.data(), digest.size(), key.key)) return false;

    // The trusted comment is bound to the signature by the global signature.
    std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
    // The signed bytes are the raw signature followed directly by the comment without its prefix.
    // Any change to the order or the comment text makes the check fail.
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return ed25519_verifies(signature.global_signature, global_message.data(), global_message.size(), key.key);
}

bool verify(const PublicKey& key, const Signature& signature, std::string_view message) {
    StreamingDigest digest;
    digest.update(message);
    return verify_digest(key, signature, digest.finish());
}

// StreamingDigest keeps libsodium's state in the raw storage of state_ through casts, so the build
// must stop if that state outgrows these limits.
static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64);
static_assert(kDigestSize == kPrehashSize);

// Initialises libsodium before hashing starts. A failure is ignored here, but verify_digest then
// returns false. The null key of length 0 selects unkeyed hashing.
StreamingDigest::StreamingDigest() {
    (void)sodium_ready();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0, kDigestSize);
}

// Piece boundaries do not affect the digest: "ab" then "c" hashes like "abc".
void StreamingDigest::update(std::string_view bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                              reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash, so call it once, after the last update; the state is not reset for another
// message.
Digest StreamingDigest::finish() {
    Digest digest{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), digest.data(), digest.size());
    return digest;
}

// Returns the index of the first key that verifies, or nullopt when none does or the span is
// empty. Each attempt hashes the whole message again.
std::optional<std::size_t> first_verifying_key(std::span<const PublicKey> keys, const Signature& signature,
                                               std::string_view message) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (verify(keys[i], signature, message)) return i;
    }
    return std::nullopt;
}

}  // namespace halvorin::minisign
