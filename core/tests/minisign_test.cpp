/*
 * Checks minisign parsing and verification in two ways: against stored files written by the real
 * tool, and against texts that sign_minisign builds in memory. Most tests parse a text, assert
 * that parsing worked, and then change one part of the parsed key, signature or message to see
 * verify refuse it. Parsing and verifying are kept apart on purpose: a legacy signature parses,
 * yet verify turns it down.
 */
#include "halvorin/core/minisign.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "minisign_signer.hpp"
#include "test_files.hpp"

namespace halvorin {
namespace {

// Files made with Debian's minisign 0.11 (a throwaway key that was not kept):
// "minisign -S" (pre-hashed) and "minisign -S -l" (legacy) over manifest.json.
struct MinisignToolFixture : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so a test may change its copies without
    // affecting the others.
    std::string manifest = test::read_test_data("launcher_update/manifest.json");
    std::string public_key_file = test::read_test_data("launcher_update/test.pub");
    std::string prehashed = test::read_test_data("launcher_update/manifest.json.minisig");
    std::string legacy = test::read_test_data("launcher_update/manifest.json.legacy.minisig");
};

TEST_F(MinisignToolFixture, PrehashedSignatureOfTheToolVerifies) {
    const auto key = minisign::parse_public_key(public_key_file);
    const auto signature = minisign::parse_signature(prehashed);
    // Both results are dereferenced below, so the test has to stop here if either text failed to
    // parse.
    ASSERT_TRUE(key && signature);
    EXPECT_EQ(key->untrusted_comment, "minisign public key 9434C90ACBD9BCE8");
    EXPECT_EQ(signature->trusted_comment, "launcher 42");
    EXPECT_EQ(signature->key_id, key->key_id);
    EXPECT_TRUE(minisign::verify(*key, *signature, manifest));
}

TEST_F(MinisignToolFixture, LegacySignatureOfTheToolIsReadButRefused) {
    const auto key = minisign::parse_public_key(public_key_file);
    const auto signature = minisign::parse_signature(legacy);
    ASSERT_TRUE(key && signature);
    // The tag survives parsing, which lets verify tell the legacy form apart and refuse it even
    // though key and manifest match.
    EXPECT_EQ(std::string(signature->algorithm.begin(), signature->algorithm.end()), "Ed");
    EXPECT_FALSE(minisign::verify(*key, *signature, manifest));
}

TEST_F(MinisignToolFixture, ChangedMessageOrTrustedCommentFails) {
    const auto key = minisign::parse_public_key(public_key_file);
    auto signature = minisign::parse_signature(prehashed);
    ASSERT_TRUE(key && signature);

    auto changed = manifest;
    // Flips one bit in the middle and keeps the length, while the next case keeps the content and
    // adds one byte.
    changed[changed.size() / 2] ^= 0x01;
    EXPECT_FALSE(minisign::verify(*key, *signature, changed));
    EXPECT_FALSE(minisign::verify(*key, *signature, manifest + " "));

    // Manifest and main signature still match here, so the refusal has to come from the global
    // signature, which covers the trusted comment.
    signature->trusted_comment = "launcher 43";
    EXPECT_FALSE(minisign::verify(*key, *signature, manifest));
}

TEST_F(MinisignToolFixture, KeyLineAloneAndItsEncodingRoundTrip) {
    // The 56 characters hold 42 bytes: a 2-byte algorithm tag, an 8-byte key id and the 32-byte
    // key. A bare key line is accepted without its comment line, with or without a final line end.
    const std::string line = "RWTovNnLCsk0lGvNvFD2M5Bwgeh5taQh7BXsLOoYmlz0YMuC3mScVtV9";
    const auto from_line = minisign::parse_public_key(line);
    const auto from_file = minisign::parse_public_key(public_key_file);
    ASSERT_TRUE(from_line && from_file);
    EXPECT_FALSE(from_line->untrusted_comment.has_value());
    EXPECT_EQ(from_line->key, from_file->key);
    EXPECT_EQ(from_line->key_id, from_file->key_id);
    EXPECT_EQ(minisign::public_key_base64(*from_line), line);
    EXPECT_EQ(minisign::parse_public_key(line + "\n")->key, from_file->key);
}

TEST(MinisignKey, RefusesMalformedKeyTexts) {
    const std::string line = "RWTovNnLCsk0lGvNvFD2M5Bwgeh5taQh7BXsLOoYmlz0YMuC3mScVtV9";
    // Removing or adding four characters keeps the base64 groups whole, so those two cases fail on
    // length alone: 39 or 45 bytes instead of 42.
    const std::string cases[] = {
        "",
        line.substr(0, line.size() - 4),                       // short
        line + "AAAA",                                          // long
        " " + line,                                             // white space
        "comment: x\n" + line,                                  // wrong comment prefix
        "untrusted comment: x\n" + line + "\nextra",            // a third line
        "untrusted comment: x\n\n" + line,                      // blank line
        "RWTovNnLCsk0lGvNvFD2M5Bwgeh5taQh7BXsLOoYmlz0YMuC3mScVtV!",  // not base64
    };
    for (const auto& text : cases) EXPECT_FALSE(minisign::parse_public_key(text)) << text;
}

TEST(MinisignSignature, ReadsFourLinesOnly) {
    const auto key = test::make_signing_key(1);
    const std::string good = test::sign_minisign(key, "message");
    ASSERT_TRUE(minisign::parse_signature(good));

    // getline drops the line ends, and the final one does not produce an extra empty line, so a
    // good text splits into exactly four parts.
    std::vector<std::string> lines;
    std::istringstream in(good);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    // Puts the line end after each part, the last included.
    const auto join = [](std::vector<std::string> parts, const std::string& end) {
        std::string out;
        for (const auto& p : parts) out += p + end;
        return out;
    };

    // Accepted variants: CRLF line ends, no final line end, an empty trusted comment.
    EXPECT_TRUE(minisign::parse_signature(join(lines, "\r\n")));
    EXPECT_TRUE(minisign::parse_signature(good.substr(0, good.size() - 1)));
    test::SignOptions empty_comment;
    // The third line is then just its prefix, and the global signature covers the 64 signature
    // bytes alone. Verifying it shows that an empty comment is still a signed comment.
    empty_comment.trusted_comment = "";
    const auto empty = minisign::parse_signature(test::sign_minisign(key, "message", empty_comment));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(minisign::verify(key.public_key, *empty, "message"));

    // Works on a copy of the good lines, so each case below differs from a valid text in one line
    // only.
    auto replace = [&](std::size_t index, const std::string& text) {
        auto copy = lines;
        copy[index] = text;
        return join(copy, "\n");
    };
    const std::string refused[] = {
        join({lines[0], lines[1], lines[2]}, "\n"),           // three lines
        good + "\n",                                          // an empty fifth line
        good + "extra\n",                                     // a fifth line
        replace(0, "untrusted: x"),                           // wrong first prefix
        replace(2, "trusted: x"),                             // wrong third prefix
        replace(2, "Trusted comment: x"),                     // prefixes are exact
        replace(1, lines[1].substr(4)),                       // signature too short
        replace(3, lines[3] + "AAAA"),                        // global signature too long
        replace(1, lines[1] + " "),                           // trailing space in base64
        replace(1, std::string(lines[1]).replace(10, 1, "*")),  // not base64
        replace(2, "trusted comment: \xff"),                  // not UTF-8
        "",
    };
    for (const auto& text : refused) EXPECT_FALSE(minisign::parse_signature(text)) << text;
}

TEST(MinisignVerify, KeyIdAlgorithmAndOrderDecide) {
    // The seeds give different key bytes and also different ids, which start at 7 and at 8.
    const auto trusted = test::make_signing_key(7);
    const auto other = test::make_signing_key(8);
    const std::string message = "{\"sequence\":1}";
    const auto signature = minisign::parse_signature(test::sign_minisign(trusted, message));
    ASSERT_TRUE(signature);

    EXPECT_TRUE(minisign::verify(trusted.public_key, *signature, message));
    EXPECT_FALSE(minisign::verify(other.public_key, *signature, message));

    // The same key bytes under another key id do not verify.
    auto renamed = trusted.public_key;
    // The key bytes would still check the signature, so this fails only because the ids are
    // compared as well.
    renamed.key_id[0] ^= 0xff;
    EXPECT_FALSE(minisign::verify(renamed, *signature, message));

    // A key that claims the signature's id but holds other bytes does not verify.
    auto impostor = other.public_key;
    // The reverse case: the id matches, so the refusal must come from the Ed25519 check itself. An
    // id picks a key but proves nothing.
    impostor.key_id = trusted.public_key.key_id;
    EXPECT_FALSE(minisign::verify(impostor, *signature, message));

    // Keys must carry the "Ed" algorithm tag.
    auto wrong_tag = trusted.public_key;
    // "ED" marks a pre-hashed signature; on a key it is refused even though id and key bytes are
    // right.
    wrong_tag.algorithm = {'E', 'D'};
    EXPECT_FALSE(minisign::verify(wrong_tag, *signature, message));

    // Index 0 has another id and index 1 has the right id with other key bytes, so the search must
    // go on after a failed check. Indexes 2 and 3 are equal, and the lower one is returned.
    const std::vector<minisign::PublicKey> keys{other.public_key, impostor, trusted.public_key, trusted.public_key};
    EXPECT_EQ(minisign::first_verifying_key(keys, *signature, message), std::optional<std::size_t>(2));
    // Without a matching key, or with no keys at all, the result is empty rather than an index.
    EXPECT_FALSE(minisign::first_verifying_key(std::span(keys).first(2), *signature, message));
    EXPECT_FALSE(minisign::first_verifying_key({}, *signature, message));
}

TEST(MinisignVerify, LegacyFormIsRefusedEvenWhenValid) {
    const auto key = test::make_signing_key(3);
    test::SignOptions legacy;
    legacy.legacy = true;
    const auto signature = minisign::parse_signature(test::sign_minisign(key, "payload", legacy));
    ASSERT_TRUE(signature);
    // The raw signature itself is sound: relabelled as pre-hashed it still fails,
    // and as legacy it is never accepted.
    EXPECT_FALSE(minisign::verify(key.public_key, *signature, "payload"));
    auto relabelled = *signature;
    // The tag is outside both signatures, so changing it breaks neither by itself. It makes verify
    // hash the payload first, while the legacy signature was made over the payload bytes directly.
    relabelled.algorithm = {'E', 'D'};
    EXPECT_FALSE(minisign::verify(key.public_key, relabelled, "payload"));
}

TEST(MinisignVerify, GlobalSignatureBindsTheTrustedComment) {
    const auto key = test::make_signing_key(5);
    auto signature = minisign::parse_signature(test::sign_minisign(key, "payload"));
    ASSERT_TRUE(signature);
    // Shows that the untouched signature passes, so each failure below is due to the single
    // flipped bit.
    ASSERT_TRUE(minisign::verify(key.public_key, *signature, "payload"));

    auto bad_global = *signature;
    bad_global.global_signature[0] ^= 0x01;
    EXPECT_FALSE(minisign::verify(key.public_key, bad_global, "payload"));

    auto bad_main = *signature;
    // These bytes are also part of what the global signature covers, so this one bit invalidates
    // both signatures.
    bad_main.signature[63] ^= 0x80;
    EXPECT_FALSE(minisign::verify(key.public_key, bad_main, "payload"));
}

}  // namespace
}  // namespace halvorin
