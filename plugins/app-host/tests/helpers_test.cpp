/*
 * Checks the small helpers behind the app host's commands: which URLs count as app pages or
 * service origins, how long a fetch may take, and how versions, store ids, times and shortcut
 * scripts are formed. Most tests run a table of inputs with expected results through one helper.
 * URLs are built from the configured origins, so the tables follow the build's settings.
 */
#include "halvorin/app_host/helpers.hpp"

#include <gtest/gtest.h>

#include "halvorin/core/config.hpp"

namespace halvorin::app_host {
namespace {

// Appends the rest with no separator, so a case can add a path, a port or nothing.
std::string web(std::string_view rest) { return std::string(build::web_origin()) + std::string(rest); }

TEST(CommandHelpers, AppPageUrlTakesOneLooseName) {
    struct Case { std::string url; bool ok; };
    // A name may have 63 characters but not 64. It may end with a hyphen but not start with one,
    // and "xn--a" passes here although the grant command refuses such slugs.
    const Case cases[] = {
        {web("/" + std::string(63, 'a')), true}, {web("/" + std::string(64, 'a')), false},
        {web("/"), false}, {web(""), false}, {web("/Maps"), false}, {web("/a.b"), false},
        {web("/maps/"), false}, {web("/-maps"), false}, {web("/maps-"), true}, {web("/xn--a"), true},
        {web("/maps?x=1"), false}, {web("/maps#f"), false}, {"http://halvorin.example/maps", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_page_url(c.url), c.ok) << c.url;
}

TEST(CommandHelpers, ServiceOriginsOnlyByTheirSerialisation) {
    const std::string api(build::api_origin());
    struct Case { std::string url; bool ok; };
    const Case cases[] = {
        {web("/x?y=1"), true}, {api + "/v1/apps", true}, {std::string(build::dev_web_origin()) + "/", true},
        {std::string(build::dev_api_origin()) + "/a", true}, {web(":443/a"), true}, {web(":8443/a"), false},
        {"http://" + std::string(build::web_origin()).substr(8) + "/", false}, {"about:blank", false},
        {"data:text/plain,x", false}, {"https://other.example/", false},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(is_service_origin(*url), c.ok) << c.url;
    }
}

TEST(CommandHelpers, FetchTimeoutByPathAndGrant) {
    struct Case { std::string url; std::optional<std::string_view> body; int seconds; };
    // The 12 seconds need a whole grant_type=refresh_token pair, at any place in the body.
    // "refresh_token2" and the escaped "%5F" get the usual 30, a query does not matter, and a
    // trailing slash loses the 120 of delete-account.
    const Case cases[] = {
        {web("/api/auth/oauth2/token"), "client_id=x&grant_type=refresh_token", 12},
        {web("/api/auth/oauth2/token"), "grant_type=refresh_token&client_id=x", 12},
        {web("/api/auth/oauth2/token"), "grant_type=refresh_token", 12},
        {web("/api/auth/oauth2/token"), "grant_type=refresh_token2", 30},
        {web("/api/auth/oauth2/token"), "grant_type=authorization_code", 30},
        {web("/api/auth/oauth2/token"), "grant_type=refresh%5Ftoken", 30},
        {web("/api/auth/oauth2/token"), std::nullopt, 30},
        {web("/api/auth/oauth2/token?x=1"), "grant_type=refresh_token", 12},
        {web("/api/shell/delete-account"), "anything", 120},
        {web("/api/shell/delete-account/"), std::nullopt, 30},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(fetch_timeout(*url, c.body), c.seconds) << c.url;
    }
}

TEST(CommandHelpers, SystemVersionFromPlist) {
    // ProductBuildVersion comes first so that a loose key match would return the wrong string.
    const std::string plist =
        "<dict><key>ProductBuildVersion</key><string>23C71</string>"
        "<key>ProductVersion</key>\n\t<string>14.2.1</string><key>Other</key><string>x</string></dict>";
    EXPECT_EQ(macos_version_from_plist(plist), "14.2.1");
    // A value that is not a version gives an empty string, while a missing key, a missing value or
    // invalid UTF-8 gives nullopt.
    EXPECT_EQ(macos_version_from_plist("<key>ProductVersion</key><string>beta</string>"), "");
    EXPECT_EQ(macos_version_from_plist("<key>ProductName</key><string>macOS</string>"), std::nullopt);
    EXPECT_EQ(macos_version_from_plist("<key>ProductVersion</key>"), std::nullopt);
    EXPECT_EQ(macos_version_from_plist("\xff<key>ProductVersion</key><string>1</string>"), std::nullopt);
    // No such file on this system.
    EXPECT_EQ(macos_version(), std::nullopt);
}

TEST(CommandHelpers, StoreIdsAndClock) {
    // 60 letters plus "_1.b" make 64 characters, the longest id accepted.
    EXPECT_TRUE(is_store_id(std::string(60, 'a') + "_1.b"));
    EXPECT_FALSE(is_store_id(std::string(65, 'a')));
    EXPECT_FALSE(is_store_id(""));
    EXPECT_FALSE(is_store_id("Pro"));
    using namespace std::chrono;
    // Times before the epoch become 0 and do not wrap to a huge unsigned number. The 999
    // microseconds below are cut off, not rounded up.
    EXPECT_EQ(millis_since_epoch(system_clock::time_point(milliseconds(-5))), 0u);
    EXPECT_EQ(millis_since_epoch(system_clock::time_point(microseconds(1'700'000'000'000'999))),
              1'700'000'000'000u);
    EXPECT_GT(now_millis(), 1'700'000'000'000u);
}

TEST(CommandHelpers, ShortcutScriptOpensTheDeepLink) {
    EXPECT_EQ(shortcut_script("notes"),
              "#!/bin/sh\nexec /usr/bin/open -b " + std::string(build::application_id()) + " halvorin://open/notes\n");
    // The name ends up in a shell script, so one with spaces or a semicolon yields no script at
    // all.
    EXPECT_EQ(shortcut_script("a b; rm -rf ~"), std::nullopt);
}

}  // namespace
}  // namespace halvorin::app_host
