/*
 * Follows links from the command line to the running application. Arguments are filtered by
 * scheme, turned into a JSON payload, and, when a second launch happens, carried over to the first
 * instance. The wire tests cover that transfer: encode_launch and decode_launch turn a launch into
 * bytes and back, frame_launch puts a length in front, and LaunchReader collects the framed bytes
 * as they arrive. Malformed input has to end in a refusal, not in a partly filled launch.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "halvorin/framework/deep_links.hpp"
#include "halvorin/framework/headless/single_instance.hpp"
#include "halvorin/framework/single_instance.hpp"

namespace halvorin::framework {
namespace {

TEST(DeepLinks, LinksAreTheArgumentsOfOurSchemesAfterTheProgramName) {
    // The program name is itself a link here, to prove that the first argument is skipped. Schemes
    // match without regard to case but keep their spelling, while halvorinx only shares a prefix
    // and the bare word has no colon.
    std::vector<std::string> args{"halvorin:/program", "--background", "HALVORIN://open/notes",
                                  "halvorin://auth/callback?code=1", "https://example.com", "halvorinx://no",
                                  "halvorin"};
    EXPECT_EQ(links_in_args(args, {"halvorin"}),
              (std::vector<std::string>{"HALVORIN://open/notes", "halvorin://auth/callback?code=1"}));
    EXPECT_TRUE(links_in_args(args, {}).empty());
    ArgDeepLinks launch(args, {"halvorin"});
    EXPECT_EQ(launch.launch_links().size(), 2u);
}

TEST(DeepLinks, PayloadIsAJsonArrayEvenForBadBytes) {
    // The explicit length of 13 covers the 12 characters plus the byte 0xff. That byte is not
    // valid UTF-8, so it must come out as the replacement character EF BF BD for the payload to
    // stay parseable.
    auto payload = deep_link_payload({"halvorin://open/a\"b", std::string("halvorin://x\xff", 13)});
    auto parsed = nlohmann::json::parse(payload);
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed[0], "halvorin://open/a\"b");
    EXPECT_EQ(parsed[1], "halvorin://x\xEF\xBF\xBD");
    EXPECT_EQ(deep_link_payload({}), "[]");
}

TEST(DeepLinks, ALaterLaunchWithLinksBecomesOneEventAndOneWithoutBecomesNone) {
    headless::HeadlessSingleInstance instance;
    std::vector<std::string> payloads;
    forward_launch_links(instance, {"halvorin"}, [&](const std::string& p) { payloads.push_back(p); });
    instance.launch_again({{"halvorin", "--background"}, "/"});
    instance.launch_again({{"halvorin", "halvorin://auth/callback?code=x&state=y", "halvorin://open/b"}, "/tmp"});
    // Two launches but one payload: the launch without links is silent, and the two links of the
    // other share one array.
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], "[\"halvorin://auth/callback?code=x&state=y\",\"halvorin://open/b\"]");
}

TEST(SingleInstanceWire, LaunchesRoundTripAndMalformedOnesAreRefused) {
    // The empty argument and the one with a zero byte inside would be lost or cut by a format that
    // ended strings at a zero.
    SecondLaunch launch{{"halvorin", "", std::string("a\0b", 3), "halvorin://open/x"}, "/home/p q"};
    std::string wire = encode_launch(launch);
    auto back = decode_launch(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, launch.args);
    EXPECT_EQ(back->cwd, launch.cwd);

    EXPECT_FALSE(decode_launch(""));
    // Swaps only the leading four-byte mark and keeps the rest valid, so the mark alone causes the
    // refusal.
    EXPECT_FALSE(decode_launch("HLV2" + wire.substr(4)));
    EXPECT_FALSE(decode_launch(wire.substr(0, wire.size() - 1)));  // cut short
    EXPECT_FALSE(decode_launch(wire + "x"));                       // trailing bytes
    std::string huge_count = wire;
    // These bytes follow the mark directly. Raising them claims far more arguments than the
    // message holds, which must be refused.
    huge_count[4] = '\xff';
    huge_count[5] = '\xff';
    EXPECT_FALSE(decode_launch(huge_count));
    // The argument alone uses up the whole limit, so the mark and the folder push the message past
    // it.
    EXPECT_FALSE(decode_launch(encode_launch({{std::string(kMaxForwardedBytes, 'a')}, "/"})));
}

// The channel's reader: a launch fed in any pieces is the launch sent; it takes
// nothing past its message, and a length over the limit is refused as soon as
// its four bytes are in.
TEST(SingleInstanceWire, TheReaderTakesOneFramedLaunchInAnyPieces) {
    const SecondLaunch launch{{"halvorin", "halvorin://open/x"}, "/home/p"};
    const std::string framed = frame_launch(encode_launch(launch));
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, framed.size()}) {
        LaunchReader reader;
        // The extra text plays the start of a following message, which the reader must leave
        // alone.
        const std::string sent = framed + "next";
        std::size_t at = 0;
        while (reader.status() == LaunchReader::Status::more && at < sent.size()) {
            std::size_t taken = 0;
            reader.feed(std::string_view(sent).substr(at, piece), taken);
            // Advances by what the reader took, not by the piece size, since the last piece may
            // run into the following bytes.
            at += taken;
        }
        ASSERT_EQ(reader.status(), LaunchReader::Status::done) << piece;
        EXPECT_EQ(at, framed.size()) << piece;
        EXPECT_EQ(reader.launch()->args, launch.args);
        EXPECT_EQ(reader.launch()->cwd, launch.cwd);
        EXPECT_EQ(reader.wanted(), 0u);
    }
    struct Case {
        std::string bytes;
        LaunchReader::Status status;
    };
    // Explicit lengths keep the zero bytes, which would otherwise end the literals. The third case
    // is framed correctly but its body is no launch, so it is refused only after the length; the
    // last lacks one byte, so the reader keeps asking.
    const Case cases[] = {
        {std::string("\x01\x00\x01\x00", 4), LaunchReader::Status::refused},  // over the limit
        {std::string("\x00\x00\x00\x00", 4), LaunchReader::Status::refused},  // empty
        {frame_launch("HLV2"), LaunchReader::Status::refused},
        {framed.substr(0, framed.size() - 1), LaunchReader::Status::more},
    };
    for (const auto& c : cases) {
        LaunchReader reader;
        std::size_t taken = 0;
        EXPECT_EQ(reader.feed(c.bytes, taken), c.status) << c.bytes.size();
    }
}

}  // namespace
}  // namespace halvorin::framework
