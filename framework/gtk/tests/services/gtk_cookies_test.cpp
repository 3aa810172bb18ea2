/*
 * Checks that cookies live in the website data, not in one web view or one cookie object. Each
 * test makes a temporary folder, opens a WebsiteData on it and wraps that in WebKitCookies; web
 * views join in by taking the same web context. What one side writes, through the API or a page's
 * document.cookie, is then read back through the other, or after the data has been closed and
 * reopened.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "gtk_webview.hpp"
#include "halvorin/framework/gtk/cookies.hpp"

namespace halvorin::framework::gtk {
namespace {

using testing::TempFolder;
using testing::TestView;

// Microseconds are cut to whole seconds before the day is added, so the result ends in 000:
// 1700000000900000 µs gives 1700000000 s, then 1700086400000 ms. An expiry with a fraction might
// not come back equal from a store that keeps seconds.
std::int64_t in_a_day() { return (static_cast<std::int64_t>(g_get_real_time() / 1000000) + 86400) * 1000; }

Cookie session_cookie() {
    return {"__session", "v1", "app.test", "/", in_a_day(), true, true, SameSite::lax};
}

TEST(GtkCookies, SharedByTwoWebViews) {
    TempFolder data;
    WebsiteData site_data(data.path() / "data", data.path() / "cache");
    WebKitCookies cookies(site_data);
    ASSERT_TRUE(cookies.add({"visible", "yes", "app.test", "/", in_a_day(), true, false, SameSite::lax}));

    TestView first(site_data.web_context());
    ASSERT_TRUE(first.load_html("<p>first</p>", "https://app.test/"));
    // The trailing 1 is the value eval hands back, so the check proves the script ran through.
    EXPECT_EQ(first.eval("document.cookie = 'from_page=1; path=/; max-age=3600; secure'; 1"), "1");

    TestView second(site_data.web_context());
    ASSERT_TRUE(second.load_html("<p>second</p>", "https://app.test/other"));
    auto seen = second.eval("document.cookie");
    ASSERT_TRUE(seen);
    EXPECT_NE(seen->find("visible=yes"), std::string::npos) << *seen;
    EXPECT_NE(seen->find("from_page=1"), std::string::npos) << *seen;

    auto listed = cookies.get("https://app.test/");
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const auto& c : *listed) names.push_back(c.name);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("visible", "from_page"));
    EXPECT_TRUE(cookies.get("https://other.test/")->empty());
}

TEST(GtkCookies, KeptAcrossARestartOfTheDataManager) {
    TempFolder data;
    // One cookie, so its whole-second expiry is compared with itself, never with a later clock.
    const Cookie written = session_cookie();
    {
        // The inner scope closes the first data manager before a second one opens the same
        // folders.
        WebsiteData site_data(data.path() / "data", data.path() / "cache");
        WebKitCookies cookies(site_data);
        ASSERT_TRUE(cookies.add(written));
        ASSERT_EQ(cookies.get("https://app.test/")->size(), 1u);
    }
    EXPECT_TRUE(std::filesystem::exists(WebsiteData::cookie_file(data.path() / "data")));
    WebsiteData again(data.path() / "data", data.path() / "cache");
    WebKitCookies cookies(again);
    auto listed = cookies.get("https://app.test/");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    const Cookie& kept = (*listed)[0];
    EXPECT_EQ(kept.name, "__session");
    EXPECT_EQ(kept.value, "v1");
    EXPECT_TRUE(kept.secure);
    EXPECT_TRUE(kept.http_only);
    EXPECT_EQ(kept.same_site, SameSite::lax);
    ASSERT_TRUE(kept.expires_ms);
    EXPECT_EQ(*kept.expires_ms, written.expires_ms.value());

    ASSERT_TRUE(cookies.remove(kept));
    EXPECT_TRUE(cookies.get("https://app.test/")->empty());
}

TEST(GtkCookies, ClearRemovesEverything) {
    TempFolder data;
    WebsiteData site_data(data.path() / "data", data.path() / "cache");
    WebKitCookies cookies(site_data);
    ASSERT_TRUE(cookies.add(session_cookie()));
    // A second domain shows that clearing is not tied to one site.
    ASSERT_TRUE(cookies.add({"other", "x", "tools.test", "/", in_a_day(), false, false, SameSite::lax}));
    ASSERT_TRUE(cookies.clear_browsing_data());
    EXPECT_TRUE(cookies.get("https://app.test/")->empty());
    EXPECT_TRUE(cookies.get("https://tools.test/")->empty());
}

}  // namespace
}  // namespace halvorin::framework::gtk
