// verify_manifest with one fixed trusted key. The first byte chooses whether the
// manifest bytes are signed here (so the reader behind the signature is reached)
// or the fuzzed signature text is used as it is.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/launcher_update.hpp"

namespace {

using namespace halvorin;

// Holds the secret key beside a context that trusts its public half, so that sign() can make
// signatures the verifier is able to accept.
struct FixedKey {
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    UpdateContext context;

    FixedKey() {
        // sodium_init gives 1 when the library is already set up, so only a negative result is a
        // failure. It must come before the other sodium calls.
        if (sodium_init() < 0) __builtin_trap();
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        // A constant seed gives the same key pair in every process, so a saved input replays with
        // the same signatures.
        seed.fill(0x5a);
        minisign::PublicKey key;
        crypto_sign_seed_keypair(key.key.data(), secret.data(), seed.data());
        key.algorithm = {'E', 'd'};
        key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
        context = UpdateContext{{key}, "fuzz", 3, 1'800'000'000, VersionTriple{0, 3, 4}, StoreChannel::direct};
    }

    std::string raw_sign(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> out{};
        crypto_sign_detached(out.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), secret.data());
        return std::string(reinterpret_cast<const char*>(out.data()), out.size());
    }

    // Builds the four lines of a minisign signature: a comment, the signature blob, the trusted
    // comment and the signature over that comment.
    std::string sign(std::string_view manifest, std::string comment) const {
        // A line break in the comment would end its line early and push the last signature out of
        // place.
        for (auto& c : comment) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        // In minisign "ED" marks a signature over the 64-byte BLAKE2b hash of the content instead
        // of the content itself, so the hash is what gets signed.
        std::array<unsigned char, 64> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(manifest.data()),
                           manifest.size(), nullptr, 0);
        const std::string signature =
            raw_sign(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        std::string blob = "ED";
        blob.append(context.keys[0].key_id.begin(), context.keys[0].key_id.end());
        blob += signature;
        // The second signature covers the 64 raw bytes of the first followed by the comment, which
        // ties the comment to this manifest.
        return "untrusted comment: fuzz\n" + base64_encode(blob) + "\ntrusted comment: " + comment + "\n" +
               base64_encode(raw_sign(signature + comment)) + "\n";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FixedKey fixed;
    if (size < 3) return 0;
    const bool sign_here = (data[0] & 1) != 0;
    // Little-endian length, cut to what is left: bytes 5 and 1 ask for 261, but with a size of 103
    // the signature part takes the remaining 100 and the manifest is empty.
    const std::size_t signature_size = std::min<std::size_t>(size - 3, data[1] | (std::size_t{data[2]} << 8));
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const auto signature_part = rest.substr(0, signature_size);
    const auto manifest = rest.substr(signature_size);

    // When signing here, the signature part serves as the trusted comment.
    const std::string signature = sign_here ? fixed.sign(manifest, std::string(signature_part))
                                            : std::string(signature_part);
    const auto result = verify_manifest(&fixed.context, manifest, signature);
    if (result) {
        // An accepted manifest holds its own rules.
        if (result->sequence == 0 || result->issued >= result->expires) __builtin_trap();
        // Only a revoking manifest may list no files.
        if (!result->revoke && result->files.empty()) __builtin_trap();
    }
    return 0;
}
