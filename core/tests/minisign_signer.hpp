/*
 * Derives Ed25519 key pairs from one byte and builds four-line minisign texts with libsodium, so
 * tests need no stored secrets. make_signing_key comes first: it initialises libsodium and fills
 * both halves of the key. sign_minisign then signs twice through raw_ed25519, first the message or
 * its digest, then that signature joined with the trusted comment.
 */
#pragma once
// Test-only minisign signer: deterministic Ed25519 keys from a seed byte and
// signature files in minisign's text form (pre-hashed or legacy).

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sodium.h>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/minisign.hpp"

namespace halvorin::test {

struct SigningKey {
    minisign::PublicKey public_key;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
};

// The same arguments give the same key on each run. The id bytes count up from id_byte + seed_byte
// modulo 256, so seed 7 starts 7, 8, 9, while another id_byte changes the id and leaves the key
// bytes alone.
inline SigningKey make_signing_key(std::uint8_t seed_byte, std::uint8_t id_byte = 0) {
    if (sodium_init() < 0) std::abort();
    SigningKey key;
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(key.public_key.key.data(), key.secret.data(), seed.data());
    key.public_key.algorithm = {'E', 'd'};
    for (std::size_t i = 0; i < key.public_key.key_id.size(); ++i) {
        key.public_key.key_id[i] = static_cast<std::uint8_t>(id_byte + seed_byte + i);
    }
    return key;
}

inline std::string raw_ed25519(const SigningKey& key, std::string_view message) {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), key.secret.data());
    return std::string(reinterpret_cast<const char*>(signature.data()), signature.size());
}

struct SignOptions {
    bool legacy = false;
    std::string trusted_comment = "timestamp:1800000000\tfile:manifest.json";
    std::string untrusted_comment = "signature from test key";
};

// The signature file text of `message`, signed with `key`.
inline std::string sign_minisign(const SigningKey& key, std::string_view message, const SignOptions& options = {}) {
    std::string signed_bytes;
    if (options.legacy) {
        signed_bytes = raw_ed25519(key, message);
    } else {
        // The pre-hashed form signs this unkeyed 64-byte BLAKE2b digest instead of the message.
        std::array<unsigned char, 64> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), nullptr, 0);
        signed_bytes = raw_ed25519(key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    }
    // The tag's second letter is what tells a reader which form was signed.
    std::string blob = options.legacy ? "Ed" : "ED";
    blob.append(key.public_key.key_id.begin(), key.public_key.key_id.end());
    blob += signed_bytes;
    // Covers the raw signature bytes and the comment, but neither the tag nor the key id.
    const std::string global = raw_ed25519(key, signed_bytes + options.trusted_comment);
    return "untrusted comment: " + options.untrusted_comment + "\n" + base64_encode(blob) + "\n" +
           "trusted comment: " + options.trusted_comment + "\n" + base64_encode(global) + "\n";
}

}  // namespace halvorin::test
