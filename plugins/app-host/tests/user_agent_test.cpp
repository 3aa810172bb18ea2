/*
 * Pins two pieces of text that other systems read: the user agent from web_view_user_agent and the
 * URL from with_handoff_param. Results are compared as whole strings, so a changed space, order or
 * encoding fails a test. The helpers config and handoff build the inputs, and the time is passed
 * in as a number, so no clock is involved and the tests share no changing state.
 */
#include "halvorin/app_host/user_agent.hpp"

#include <gtest/gtest.h>

namespace halvorin::app_host {
namespace {

// The version {0, 3, 4} comes out as "HalvorinShell/0.3.4" in the expected agents below, so
// changing it here means changing every row.
AppHostConfig config(Platform platform, StoreChannel store) {
    AppHostConfig c;
    c.apps_domain = "apps.halvorin.example";
    c.service_domain = "halvorin.example";
    c.version = {0, 3, 4};
    c.platform = platform;
    c.store = store;
    return c;
}

TEST(UserAgent, ExactTextsBySystemAndChannel) {
    struct Case { Platform platform; StoreChannel store; std::string agent; };
    const Case cases[] = {
        {Platform::macos, StoreChannel::direct,
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
         "Safari/605.1.15 HalvorinShell/0.3.4"},
        {Platform::macos, StoreChannel::play,
         "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
         "Safari/605.1.15 HalvorinShell/0.3.4 HalvorinStore/play"},
        {Platform::windows, StoreChannel::appstore,
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 "
         "Safari/537.36 Edg/130.0.0.0 HalvorinShell/0.3.4 HalvorinStore/appstore"},
        {Platform::linux_, StoreChannel::direct,
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15 "
         "HalvorinShell/0.3.4"},
        {Platform::android, StoreChannel::direct,
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15 "
         "HalvorinShell/0.3.4"},
    };
    for (const auto& c : cases) {
        // The configured platform stays macos while the second argument varies, which proves that
        // the argument decides: the windows row must give the Windows text although the shell
        // reports macos.
        auto agent = web_view_user_agent(config(Platform::macos, c.store), c.platform);
        ASSERT_TRUE(agent);
        EXPECT_EQ(*agent, c.agent);
    }
    // The web views run on Linux, whatever platform the shell reports.
    for (Platform reported : {Platform::macos, Platform::windows, Platform::linux_}) {
        // cases[3] is the linux_ and direct row, so keep its position when adding rows. An error
        // turns into "" here and fails the comparison instead of being dereferenced.
        EXPECT_EQ(web_view_user_agent(config(reported, StoreChannel::direct)).value_or(""), cases[3].agent);
    }
    auto bad = config(Platform::macos, StoreChannel::direct);
    // A version part of 10000 is refused with an error, not shortened or wrapped into the text.
    bad.version = {1, 10000, 0};
    auto refused = web_view_user_agent(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(describe_host_error(refused.error()), "bad shell version");
}

// Four parts joined by dots. The third is the one that depends on age: when it is dropped its dots
// stay, giving "v1.AAAAAAAA..1".
constexpr std::string_view kAgentToken = "v1.AAAAAAAA.BBBBBBBB.1";

std::string handoff(std::string_view url, std::string_view slug, std::optional<StoredHandoff> stored,
                    std::uint64_t now) {
    auto parsed = Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    return with_handoff_param(*parsed, slug, stored, now).href();
}

TEST(HandoffParam, MiddlePartOnlyWhileFresh) {
    // The limit is exclusive: an age of 1'799'999 keeps the third part, and an age of exactly
    // 1'800'000 empties it.
    const std::uint64_t stored_at = 5'000'000;
    EXPECT_EQ(handoff("https://maps.apps.halvorin.example/?from=shell", "maps", StoredHandoff{kAgentToken, stored_at},
                      stored_at + 1'799'999),
              "https://maps.apps.halvorin.example/?from=shell&_zv=v1.AAAAAAAA.BBBBBBBB.1");
    EXPECT_EQ(handoff("https://maps.apps.halvorin.example/?from=shell", "maps", StoredHandoff{kAgentToken, stored_at},
                      stored_at + 1'800'000),
              "https://maps.apps.halvorin.example/?from=shell&_zv=v1.AAAAAAAA..1");
    // A clock that reads earlier than the store counts as age 0.
    EXPECT_EQ(handoff("https://halvorin.example/notes", "notes", StoredHandoff{kAgentToken, stored_at}, 0),
              "https://halvorin.example/notes?_zv=v1.AAAAAAAA.BBBBBBBB.1");
}

TEST(HandoffParam, UnchangedCases) {
    const std::string url = "https://maps.apps.halvorin.example/p?from=shell&y=a+b#f";
    // Stored at 0 and read at 1, the token has age 1, so staleness cannot be why a URL below stays
    // unchanged.
    const StoredHandoff token{kAgentToken, 0};
    // A slug starting with "u-" gets no token, even a fresh one.
    EXPECT_EQ(handoff("https://u-x.apps.halvorin.example/?from=shell", "u-x", token, 1), 
              "https://u-x.apps.halvorin.example/?from=shell");
    EXPECT_EQ(handoff(url, "maps", std::nullopt, 1), url);
    EXPECT_EQ(handoff(url, "maps", StoredHandoff{"v2.AAAAAAAA.BBBBBBBB.1", 0}, 1), url);
    const std::string own = "https://maps.apps.halvorin.example/?from=shell&_zv=mine";
    // A `_zv` already in the URL is neither replaced nor doubled.
    EXPECT_EQ(handoff(own, "maps", token, 1), own);
    // The fragment stays and the existing pairs keep their form.
    EXPECT_EQ(handoff(url, "maps", token, 1),
              "https://maps.apps.halvorin.example/p?from=shell&y=a+b&_zv=v1.AAAAAAAA.BBBBBBBB.1#f");
}

}  // namespace
}  // namespace halvorin::app_host
