/*
 * Drives launch_system_browser and open_in_browser on a test app whose Opener is a HeadlessOpener,
 * so a test can see which URLs were handed over and what reached stderr. Each fixture test calls
 * start() first, since that builds the app for one platform and puts the opener into its state.
 * launch() then parses a URL, launches it and returns the captured stderr text. The fixture and
 * the app state share the opener, so a test can still script a failure or hold back an outcome
 * afterwards.
 */
#include "halvorin/app_host/browser.hpp"

#include <gtest/gtest.h>

#include "app_support.hpp"
#include "halvorin/framework/headless/opener.hpp"

namespace halvorin::app_host {
namespace {

using testing::start_test_app;
using testing::TestAppOptions;

class SystemBrowser : public ::testing::Test {
protected:
    // Returns void because ASSERT_NE leaves the function with a bare return.
    void start(Platform platform = Platform::macos) {
        TestAppOptions options;
        options.config = testing::test_config(platform);
        test_ = start_test_app(options);
        ASSERT_NE(test_, nullptr);
        opener_ = std::make_shared<framework::headless::HeadlessOpener>();
        test_->app->state().manage<framework::Opener>(opener_);
    }
    const framework::App& app() const { return *test_->app; }

    // What launch_system_browser printed for a URL.
    std::string launch(std::string_view text) {
        auto url = Url::parse(text);
        EXPECT_TRUE(url) << text;
        ::testing::internal::CaptureStderr();
        // A URL that did not parse has already failed the EXPECT; skipping the launch avoids
        // reading an empty result, and the capture is still closed.
        if (url) launch_system_browser(app(), *url);
        return ::testing::internal::GetCapturedStderr();
    }

    std::unique_ptr<testing::TestApp> test_;
    std::shared_ptr<framework::headless::HeadlessOpener> opener_;
};

TEST_F(SystemBrowser, LaunchOpensOnlyHttpsPages) {
    start();
    EXPECT_EQ(launch("mailto:someone@example.com"), "");
    EXPECT_EQ(launch("http://example.com/"), "");
    EXPECT_EQ(launch("halvorin://open/notes"), "");
    EXPECT_TRUE(opener_->opened().empty());
    EXPECT_EQ(launch("https://example.com/page?q=1"), "");
    EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://example.com/page?q=1"}));
}

TEST_F(SystemBrowser, LaunchPrintsOneLineWhenTheOpenerFails) {
    start();
    opener_->fail_next("open", "no handler for https");
    EXPECT_EQ(launch("https://example.com/"), "app-host: could not open the system browser: no handler for https\n");
}

TEST_F(SystemBrowser, ALaunchThatFailsLaterPrintsOnlyTheShellsLineWithoutTheUrl) {
    start();
    // As on the main thread: the launch is only started, its outcome comes later.
    opener_->hold_outcomes(true);
    opener_->fail_next("open", "Failed to launch the browser");
    EXPECT_EQ(launch("https://example.com/callback?code=secret"), "");
    ::testing::internal::CaptureStderr();
    // launch() has closed its own capture by now, so a second one is needed for what the delivered
    // outcome prints. The expected line holds no part of the URL, whose query carries a code.
    EXPECT_EQ(opener_->deliver_held(), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "app-host: could not open the system browser: Failed to launch the browser\n");

    // Outcomes are still held, but the scripted failure was used up by the first launch, so this
    // one succeeds and prints nothing.
    EXPECT_EQ(launch("https://example.com/fine"), "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(opener_->deliver_held(), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SystemBrowser, PricingPagesStayInsideOffMacos) {
    // Both URLs are https on the same host, so the path alone decides: /pricing is silently not
    // opened, while /help reaches the opener.
    start(Platform::windows);
    EXPECT_EQ(launch("https://halvorin.example/pricing"), "");
    EXPECT_TRUE(opener_->opened().empty());
    EXPECT_EQ(launch("https://halvorin.example/help"), "");
    EXPECT_EQ(opener_->opened().size(), 1u);
}

TEST_F(SystemBrowser, PricingPagesOpenOnMacos) {
    start();
    EXPECT_EQ(launch("https://halvorin.example/pricing"), "");
    EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://halvorin.example/pricing"}));
}

TEST_F(SystemBrowser, OpenInBrowserHandsTheUrlOverOrCarriesTheError) {
    start();
    auto opened = framework::Runtime::block_on(open_in_browser(app(), "https://halvorin.example/account"));
    EXPECT_TRUE(opened.ok());
    EXPECT_EQ(opener_->opened(), (std::vector<std::string>{"https://halvorin.example/account"}));

    opener_->fail_next("open", "the desktop refused");
    auto failed = framework::Runtime::block_on(open_in_browser(app(), "https://halvorin.example/"));
    ASSERT_FALSE(failed.ok());
    // The opener's text comes back as it is, without the prefix that launch_system_browser prints.
    EXPECT_EQ(describe_host_error(failed.error()), "the desktop refused");
}

TEST(SystemBrowserWithoutOpener, OpenInBrowserFails) {
    auto test = start_test_app();
    ASSERT_NE(test, nullptr);
    auto failed = framework::Runtime::block_on(open_in_browser(*test->app, "https://halvorin.example/"));
    EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace halvorin::app_host
