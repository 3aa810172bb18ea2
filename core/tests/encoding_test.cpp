/*
 * Pins the hash, hex and Base64 helpers to fixed results, so that a change in their output shows
 * up. Base64 is checked in both directions, with malformed texts that must be refused and with
 * round trips over binary data.
 */
#include "halvorin/core/encoding.hpp"

#include <gtest/gtest.h>

namespace halvorin {
namespace {

TEST(Fnv1a, KnownVectors) {
    struct Case { std::string bytes; std::uint64_t h64; std::uint32_t h32; };
    // Empty input returns the starting value unchanged. A single zero byte still gives another
    // hash, because the multiplication runs even when the XOR changes nothing; its length is
    // passed explicitly, or the string would be empty.
    const Case cases[] = {
        {"", 0xcbf29ce484222325ULL, 0x811c9dc5U},
        {"a", 0xaf63dc4c8601ec8cULL, 0xe40c292cU},
        {"foobar", 0x85944171f73967e8ULL, 0xbf9cf968U},
        {std::string("\0", 1), 0xaf63bd4c8601b7dfULL, 0x050c5d1fU},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fnv1a64(c.bytes), c.h64) << c.bytes;
        EXPECT_EQ(fnv1a32(c.bytes), c.h32) << c.bytes;
    }
    // Bytes above 0x7F are hashed as unsigned values.
    EXPECT_NE(fnv1a64("\xFF"), fnv1a64("\x7F"));
}

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The raw digest starts with the byte that the hex text shows first, "ba".
    EXPECT_EQ(sha256("abc")[0], 0xba);
}

TEST(Hex, LowercaseAndFullWidth) {
    EXPECT_EQ(hex_lower(std::string_view("\x00\x0f\xab\xff", 4)), "000fabff");
    EXPECT_EQ(hex_lower(std::vector<std::uint8_t>{0xDE, 0xAD, 0x01}), "dead01");
    EXPECT_EQ(hex_lower(std::string_view()), "");
    EXPECT_EQ(hex_u64(0), "0000000000000000");
    EXPECT_EQ(hex_u64(0xcbf29ce484222325ULL), "cbf29ce484222325");
    EXPECT_EQ(hex_u32(0x1A), "0000001a");
    EXPECT_EQ(hex_u32(0xFFFFFFFFU), "ffffffff");
}

TEST(Base64, Rfc4648VectorsBothWays) {
    struct Case { std::string bytes; std::string text; };
    // Bytes FB FF BF split into the 6-bit values 62, 63, 62, 63, which covers both symbols,
    // "+/+/".
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"}, {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, DecoderRefusesEverythingButTheStrictForm) {
    // "Zh==" differs from "Zg==" just in bits that decoding drops, so accepting it would give one
    // byte string two spellings.
    const char* refused[] = {
        "Zg",        // no padding
        "Zg=",       // length not a multiple of 4
        "Zm9vY",     //
        "Zh==",      // unused bits not zero
        "Zm9=",      //
        "Zg==Zg==",  // padding inside
        "Z===",      // too much padding
        "====",      //
        "=Zg=",      //
        "Zm 9v",     // white space
        "Zm9v\n",    //
        "Zm9-",      // URL alphabet
        "Zm9_",      //
        "Zm9\xC3",   // non-ASCII
    };
    for (const char* text : refused) EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    // The explicit length keeps the zero byte in the input; as a C string it would end after
    // "Zm9".
    EXPECT_EQ(base64_decode(std::string_view("Zm9\0", 4)), std::nullopt);
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // 37 leaves remainder 1 when divided by 3, so lengths 0, 37 and 74 cover no padding, "==" and
    // "=".
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const std::string part = all.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
    }
}

}  // namespace
}  // namespace halvorin
