// The sample opener: sign-in without a browser, through the shell's own client
// routed to the sample service, and nothing else opened.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "halvorin/app_host/http.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/headless/backend.hpp"
#include "halvorin/framework/services.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"

namespace halvorin::sample {
namespace {

// Each test gets its own running service and a headless application whose deep-link listener
// collects payloads in links. The mutex covers links, and the condition variable wakes a test
// waiting for one.
struct SampleOpenerTest : ::testing::Test {
    std::unique_ptr<SampleService> service;
    std::optional<framework::App> app;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> links;

    void SetUp() override {
        SampleServiceOptions options;
        options.log = [](const std::string&) {};
        std::string failure;
        service = SampleService::start(std::move(options), &failure);
        ASSERT_TRUE(service) << failure;
        // The opener builds its HTTP client itself, so the route to the local service is set
        // globally, and before any URL is opened.
        app_host::set_http_test_routing(app_host::HttpTestRouting{service->connect_to(), service->ca_file().string()});
        framework::Builder builder(framework::AppConfig{});
        auto built = builder.build(std::make_unique<framework::headless::HeadlessBackend>());
        ASSERT_TRUE(built);
        app = *built;
        app->listen(std::string(framework::kDeepLinkEvent), [this](framework::App&, const std::string& payload) {
            std::lock_guard lock(mutex);
            links.push_back(payload);
            arrived.notify_all();
        });
    }
    // Clears the global routing so that it does not outlast the service it points to.
    void TearDown() override { app_host::set_http_test_routing(std::nullopt); }
};

TEST_F(SampleOpenerTest, TheAuthorizePageComesBackAsTheDeepLinkABrowserWouldHandOver) {
    auto opener = std::make_shared<SampleOpener>();
    opener->attach(*app);
    // The redirect address is encoded because it sits inside a query value: its "://" becomes
    // "%3A%2F%2F".
    const std::string authorize = "https://" + sample_hosts().web +
                                  "/api/auth/oauth2/authorize?response_type=code&client_id=home&redirect_uri=" +
                                  form_encode_component("halvorin://auth/callback") +
                                  "&state=st-1&code_challenge=abc&code_challenge_method=S256";
    ASSERT_TRUE(opener->open_url(authorize));
    std::unique_lock lock(mutex);
    // The fetch runs on another thread, so the link may arrive before or during the wait. The
    // predicate covers both, and the time limit turns a lost link into a failure instead of a
    // hang.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !links.empty(); }));
    // The payload is a JSON array of URLs, here with exactly one.
    auto payload = json::parse_strict(links[0]);
    ASSERT_TRUE(payload && payload->is_array() && payload->size() == 1u) << links[0];
    auto callback = Url::parse((*payload)[0].get<std::string>());
    ASSERT_TRUE(callback);
    // A prefix test, since the code's value is the service's own choice. The state must come back
    // unchanged as the last query pair.
    EXPECT_EQ(callback->href().rfind("halvorin://auth/callback?code=", 0), 0u) << callback->href();
    EXPECT_EQ(callback->query_pairs().back(), (std::pair<std::string, std::string>{"state", "st-1"}));
}

TEST_F(SampleOpenerTest, AnyOtherPageIsOnlyNamed) {
    auto opener = std::make_shared<SampleOpener>();
    opener->attach(*app);
    // Each URL fails one half of the authorize check: the first has the service's host but another
    // path, the second the right path on a foreign host.
    for (const std::string& url : {"https://" + sample_hosts().web + "/terms",
                                  std::string("https://example.org/api/auth/oauth2/authorize?client_id=home")}) {
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(opener->open_url(url));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "local service: would open " + url + "\n");
    }
    // No wait is needed before this check, because open_url starts no thread for these pages.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(links.empty());
}

}  // namespace
}  // namespace halvorin::sample
