#pragma once
// Minisign public keys and signatures: reading their text forms and verifying
// the pre-hashed Ed25519 form ("ED", BLAKE2b-512 of the message). The legacy
// form that signs the raw message ("Ed") is read but never verifies.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvorin::minisign {

inline constexpr std::size_t kAlgorithmSize = 2;
inline constexpr std::size_t kKeyIdSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

// Algorithm tags: keys carry "Ed"; signatures "ED" (pre-hashed) or "Ed" (legacy).
inline constexpr std::string_view kKeyAlgorithm = "Ed";
inline constexpr std::string_view kPrehashedAlgorithm = "ED";
inline constexpr std::string_view kLegacyAlgorithm = "Ed";

inline constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using KeyId = std::array<std::uint8_t, kKeyIdSize>;

struct PublicKey {
    std::array<std::uint8_t, kAlgorithmSize> algorithm{};
    KeyId key_id{};
    std::array<std::uint8_t, kPublicKeySize> key{};
    std::optional<std::string> untrusted_comment;  // the text after "untrusted comment: "
};

struct Signature {
    std::array<std::uint8_t, kAlgorithmSize> algorithm{};
    KeyId key_id{};
    std::array<std::uint8_t, kSignatureSize> signature{};
    std::string untrusted_comment;
    std::string trusted_comment;
    std::array<std::uint8_t, kSignatureSize> global_signature{};
};

// A public key as its base64 line alone, or as a key file: an
// "untrusted comment: " line and the base64 line. A final line end is allowed.
std::optional<PublicKey> parse_public_key(std::string_view text);

// The base64 line of a key (the form minisign's -P option takes).
std::string public_key_base64(const PublicKey& key);

// A signature file of exactly four lines: untrusted comment, base64 signature,
// trusted comment, base64 global signature. Lines end in "\n" (a "\r" before it
// is dropped); the last line end is optional. The text must be UTF-8.
std::optional<Signature> parse_signature(std::string_view text);

// True when the key verifies the signature over the message: "Ed" key, "ED"
// signature, equal key ids, the Ed25519 signature over BLAKE2b-512 of the
// message and the global signature over signature ‖ trusted comment.
bool verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The pre-hashed form's BLAKE2b-512 digest of a message read piece by piece,
// for messages too large to hold (a release archive streamed to disk).
inline constexpr std::size_t kDigestSize = 64;
using Digest = std::array<std::uint8_t, kDigestSize>;
class StreamingDigest {
public:
    StreamingDigest();
    void update(std::string_view bytes);
    Digest finish();

private:
    alignas(64) std::array<unsigned char, 384> state_{};
};
// As verify, over the digest of the message rather than the message.
bool verify_digest(const PublicKey& key, const Signature& signature, const Digest& digest);

// Index of the first key that verifies, in the given order; nothing when none does.
std::optional<std::size_t> first_verifying_key(std::span<const PublicKey> keys, const Signature& signature,
                                               std::string_view message);

}  // namespace halvorin::minisign
