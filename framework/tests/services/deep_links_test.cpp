#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "halvorin/framework/deep_links.hpp"
#include "halvorin/framework/headless/single_instance.hpp"
#include "halvorin/framework/single_instance.hpp"

namespace halvorin::framework {
namespace {

TEST(DeepLinks, LinksAreTheArgumentsOfOurSchemesAfterTheProgramName) {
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
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], "[\"halvorin://auth/callback?code=x&state=y\",\"halvorin://open/b\"]");
}

TEST(SingleInstanceWire, LaunchesRoundTripAndMalformedOnesAreRefused) {
    SecondLaunch launch{{"halvorin", "", std::string("a\0b", 3), "halvorin://open/x"}, "/home/p q"};
    std::string wire = encode_launch(launch);
    auto back = decode_launch(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, launch.args);
    EXPECT_EQ(back->cwd, launch.cwd);

    EXPECT_FALSE(decode_launch(""));
    EXPECT_FALSE(decode_launch("HLV2" + wire.substr(4)));
    EXPECT_FALSE(decode_launch(wire.substr(0, wire.size() - 1)));  // cut short
    EXPECT_FALSE(decode_launch(wire + "x"));                       // trailing bytes
    std::string huge_count = wire;
    huge_count[4] = '\xff';
    huge_count[5] = '\xff';
    EXPECT_FALSE(decode_launch(huge_count));
    EXPECT_FALSE(decode_launch(encode_launch({{std::string(kMaxForwardedBytes, 'a')}, "/"})));
}

}  // namespace
}  // namespace halvorin::framework
