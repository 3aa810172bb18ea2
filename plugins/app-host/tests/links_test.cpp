/*
 * Checks how a link from outside is turned into an action in the app. The first tests take the
 * helpers alone: cleaning a path, asking the cached catalogue whether an app may open, and
 * recognising the product's own hosts. The RouteLink tests then send whole links through
 * route_link and look at what changed: the windows, the missed-link slot or the list of pages
 * handed to the browser. The cached catalogue and a stored handoff token are the shared state that
 * steers the result, so both are set before a link is routed.
 */
#include "halvorin/app_host/links.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "flows_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::start_flow_app;

// The query is cut at "&", and a piece goes if its name is exactly "_zv", with or without a value.
// Empty pieces go too, and so does a "?" with nothing left behind it: "/p?a=1&_zv&&b=2" becomes
// "/p?a=1&b=2".
TEST(LinkPaths, HandoffPiecesAreDroppedOnlyFromTheQuery) {
    const std::pair<const char*, const char*> cases[] = {
        {"/p?_zv=x&a=1#top", "/p?a=1#top"},
        {"/p?a=1&_zv&&b=2", "/p?a=1&b=2"},
        {"/p?_zv=1&_zv=2", "/p"},
        {"/?_zv=x", "/"},
        {"/p#?_zv=x", "/p#?_zv=x"},  // inside the fragment
        {"/p?_zva=1&a_zv=2", "/p?_zva=1&a_zv=2"},
        {"/p?", "/p"},
        {"/p?#f", "/p#f"},
        {"/p", "/p"},
    };
    for (const auto& [path, cleaned] : cases) EXPECT_EQ(strip_handoff_pieces(path), cleaned) << path;

    // The flag asks for cleaning, and no value means there is no path worth loading. "/?_zv=x"
    // cleans to "/" and so gives none, but is kept whole when cleaning is off.
    EXPECT_EQ(app_window_path("/", false), std::nullopt);
    EXPECT_EQ(app_window_path("/?_zv=x", true), std::nullopt);
    EXPECT_EQ(app_window_path("/?_zv=x", false), "/?_zv=x");
    EXPECT_EQ(app_window_path("/p?_zv=x&a=1#top", false), "/p?_zv=x&a=1#top");
    EXPECT_EQ(app_window_path("/p?_zv=x&a=1#top", true), "/p?a=1#top");
}

TEST(LinkGate, OnlyTheFirstMatchingEntryDecides) {
    auto cache = [](std::string body) {
        CatalogCache cached;
        cached.body = std::move(body);
        return std::optional<CatalogCache>(cached);
    };
    struct Case {
        std::optional<CatalogCache> catalog;
        bool opens;
    };
    // The gate is open unless the first entry for the slug clearly closes it with the text
    // "update" or "unsupported". A missing or unreadable catalogue, a value of another type and a
    // first entry without "opens" all let the app open, and entries that are not objects are
    // skipped.
    const Case cases[] = {
        {std::nullopt, true},
        {cache("not json"), true},
        {cache(R"({"entries":{}})"), true},
        {cache(R"({"entries":[{"slug":"maps","opens":"update"}]})"), false},
        {cache(R"({"entries":[{"slug":"maps","opens":"unsupported"}]})"), false},
        {cache(R"({"entries":[{"slug":"maps","opens":"app"}]})"), true},
        {cache(R"({"entries":[{"slug":"maps","opens":["update"]}]})"), true},
        {cache(R"({"entries":[{"slug":"maps"},{"slug":"maps","opens":"update"}]})"), true},
        {cache(R"({"entries":[3,{"slug":"other","opens":"update"},{"slug":"maps","opens":"update"}]})"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catalog_lets_open(c.catalog, "maps"), c.opens) << (c.catalog ? c.catalog->body : "none");
    }
}

TEST(SiteLinks, HttpsOnTheProductsHostsOnly) {
    const AppHostConfig config = testing::test_config();
    const std::pair<const char*, bool> cases[] = {
        {"https://halvorin.example/pricing", true},
        {"https://notes.apps.halvorin.example/x", true},
        {"https://halvorin.example:8443/", false},
        {"https://u@halvorin.example/", false},
        {"http://halvorin.example/", false},
        {"https://example.com/", false},
        {"halvorin://open/notes", false},
    };
    // The parse result is dereferenced at once, so each row has to be a text that parses as a URL.
    // The refused rows differ by port, user, scheme or host.
    for (const auto& [text, site] : cases) EXPECT_EQ(is_site_link(config, *Url::parse(text)), site) << text;
}

struct RouteLink : ::testing::Test {
    testing::FlowApp flow = start_flow_app();

    void SetUp() override {
        flow.cache_catalog();
        flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
    }
    // As the deep-link handler does: on a thread of its own.
    void route(const std::string& link) {
        // The join makes the call synchronous, so a test can read the result on the next line.
        std::thread([&] { route_link(flow.app(), link); }).join();
    }
    std::optional<std::string> missed() {
        auto& inbox = flow.app().state().get<MissedLinkInbox>();
        // The slot is also written from the routing thread. The copy to return is made before the
        // lock is released.
        std::lock_guard lock(inbox.slot.mutex);
        return inbox.slot.value;
    }
    std::vector<std::string> opened() { return flow.opener->opened(); }
    // The last loaded URL of a window, or an empty string if the window does not exist or has
    // loaded nothing.
    std::string current_url(const std::string& label) {
        auto window = flow.backend().window(label);
        return window && !window->history.empty() ? window->history.back() : std::string();
    }
};

TEST_F(RouteLink, TextThatIsNotAUrlChangesNothing) {
    route("two words");
    EXPECT_EQ(flow.app().window_labels(), (std::vector<std::string>{"_launcher"}));
    EXPECT_FALSE(missed());
    EXPECT_TRUE(opened().empty());
}

TEST_F(RouteLink, AnAppMarkedForAnUpdateIsKeptAsAMissedLink) {
    (void)flow.app().window("_launcher")->hide();
    route("halvorin://open/maps");
    EXPECT_FALSE(flow.app().window("maps"));
    EXPECT_EQ(missed(), "maps");
    auto calls = flow.calls("_launcher");
    // Only the last four calls are compared, so the earlier hide() does not matter. Their order
    // does: the window is brought back and focused before the script switches its tab.
    std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"unminimize", "show", "focus", "eval"}));
    EXPECT_EQ(flow.scripts("_launcher"),
              (std::vector<std::string>{
                  "window.dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:'missed'}))"}));
    EXPECT_TRUE(flow.backend().window("_launcher")->visible);

    route("halvorin://open/zebra");  // not listed at all
    // The slot holds one link, so the newer "zebra" replaces "maps".
    EXPECT_EQ(missed(), "zebra");
}

TEST_F(RouteLink, WithoutACachedCatalogueNothingHappens) {
    // The same link is kept as missed when the catalogue is cached. Without one it is dropped and
    // no tab is switched.
    flow.drop_catalog();
    route("halvorin://open/maps");
    EXPECT_FALSE(missed());
    EXPECT_TRUE(flow.scripts("_launcher").empty());
    EXPECT_EQ(flow.app().window_labels().size(), 1u);
}

TEST_F(RouteLink, AMissedLinkWithoutALauncherWaitsInTheInbox) {
    (void)flow.app().window("_launcher")->destroy();
    route("halvorin://open/maps");
    // The slot is filled even though there is no window to show it in.
    EXPECT_EQ(missed(), "maps");
}

TEST_F(RouteLink, AWebToolOpensItsToolWindow) {
    route("halvorin://open/calc?path=%2Fdeep");
    ASSERT_TRUE(flow.app().window("_tool-calc"));
    EXPECT_EQ(current_url("_tool-calc").rfind("https://halvorin.example/calc", 0), 0u);
    // The path in the link is ignored for a web tool.
    EXPECT_EQ(current_url("_tool-calc").find("deep"), std::string::npos);
}

TEST_F(RouteLink, AnAppLinkOpensTheAppWindowAtItsPath) {
    // The path decodes to "/p?_zv=x&a=1#top".
    route("halvorin://open/notes?path=%2Fp%3F_zv%3Dx%26a%3D1%23top");
    auto url = current_url("notes");
    EXPECT_EQ(url.rfind("https://notes.apps.halvorin.example/p?", 0), 0u) << url;
    EXPECT_NE(url.find("_zv=x"), std::string::npos) << url;  // no token: the path stays whole
    EXPECT_NE(url.find("#top"), std::string::npos) << url;
}

TEST_F(RouteLink, AStoredTokenCleansTheHandoffPiecesOfThePath) {
    {
        // The lock ends with this block. Held across route(), which waits for its thread, it could
        // block a read of the token there for good.
        std::lock_guard lock(flow.state().handoff.mutex);
        flow.state().handoff.value = HandoffSlot{"token", 1};
    }
    route("halvorin://open/notes?path=%2Fp%3F_zv%3Dx%26a%3D1%23top");
    auto url = current_url("notes");
    EXPECT_EQ(url.rfind("https://notes.apps.halvorin.example/p?", 0), 0u) << url;
    EXPECT_EQ(url.find("_zv=x"), std::string::npos) << url;
    EXPECT_NE(url.find("a=1"), std::string::npos) << url;

    // "/?_zv=x" is no path: the open window is only brought forward.
    const auto loads = flow.backend().window("notes")->history.size();
    route("https://notes.apps.halvorin.example/?_zv=x");
    EXPECT_EQ(flow.backend().window("notes")->history.size(), loads);
    EXPECT_EQ(flow.calls("notes").back(), "focus");
}

TEST_F(RouteLink, SitePagesThatOpenNothingGoToTheBrowser) {
    route("https://zebra.apps.halvorin.example/page?q=1");
    EXPECT_EQ(opened(), (std::vector<std::string>{"https://zebra.apps.halvorin.example/page?q=1"}));
    EXPECT_FALSE(missed());

    route("https://halvorin.example/pricing");
    EXPECT_EQ(opened().back(), "https://halvorin.example/pricing");
    route("https://example.com/elsewhere");  // not the product's: dropped
    // Still the two earlier pages, so the foreign address was not handed on.
    EXPECT_EQ(opened().size(), 2u);
}

TEST_F(RouteLink, SignInAndShareLinksGoToTheBrowserEvenForAnApp) {
    // "notes" is an app whose links otherwise open its window, but this path goes to the browser
    // first, with its query unchanged.
    route("https://notes.apps.halvorin.example/auth/callback?code=1");
    EXPECT_EQ(opened(), (std::vector<std::string>{"https://notes.apps.halvorin.example/auth/callback?code=1"}));
    EXPECT_FALSE(flow.app().window("notes"));
}

TEST_F(RouteLink, ABrowserFailureIsDropped) {
    // Makes the next open fail. The error is neither printed nor passed on to the caller, and the
    // page does not appear among the opened ones.
    flow.opener->fail_next("open", "no browser");
    ::testing::internal::CaptureStderr();
    route("https://halvorin.example/pricing");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace halvorin::app_host
