/*
 * Tests serve_bridge_request without a real window. Fixture supplies the callbacks the endpoint
 * needs: admission runs the real admit_for_window on records held in the fixture, while
 * confirmation and notification are stubs that log their calls. The checks run in layers: window
 * and origin first, then the method, the body's encoding, admission, and at last the capability.
 * The layer that stops a request decides its status and whether it gets CORS headers or a reply
 * body.
 */
#include "halvorin/app_host/bridge_endpoint.hpp"

#include <gtest/gtest.h>

namespace halvorin::app_host {
namespace {

constexpr std::string_view kApps = "apps.halvorin.example";
const std::string kOrigin = "https://maps.apps.halvorin.example";
const std::string kPage = kOrigin + "/?from=shell";

// A shell with one app window "maps" that declares notify.ask and share.
struct Fixture {
    // Admission takes these mutexes together with the maps they guard. The records and grants live
    // here and not in the endpoint, so they carry over from one send to the next.
    std::mutex windows_mutex;
    BridgeWindows windows;
    std::mutex grants_mutex;
    GrantsMap grants;
    std::string page_url = kPage;
    std::vector<ConfirmPrompt> prompts;
    bool confirm_answer = true;
    std::vector<std::string> notify_calls;
    // A clock moved by hand. It stands still unless a test adds to it, which makes the rate window
    // exact.
    std::uint64_t now_ms = 20'000;

    Fixture() {
        windows.emplace("maps", declared_device_capabilities(std::string(kApps), "halvorin.example", "maps",
                                                             {0, 3, 4}, Platform::macos,
                                                             {"device:notify.ask", "device:share"}));
    }

    // The callbacks capture this, so the endpoint must not outlive the fixture. They read its
    // fields at call time, so changing page_url or clearing windows affects the next send.
    BridgeEndpoint endpoint() {
        BridgeEndpoint e;
        e.apps_domain = std::string(kApps);
        e.page_url = [this](std::string_view) { return page_url; };
        e.admit = [this](std::string_view label, std::string_view body, std::string_view page) {
            return admit_for_window(windows_mutex, windows, grants_mutex, grants, label, body, page, now_ms);
        };
        e.confirm = [this](const ConfirmPrompt& prompt) {
            prompts.push_back(prompt);
            return confirm_answer;
        };
        e.display_name = [](std::string_view slug) { return slug == "maps" ? std::string("Maps") : std::string(slug); };
        e.notify = [this](std::string_view method, const std::optional<json::Json>&) {
            notify_calls.emplace_back(method);
            return std::string("pending");
        };
        return e;
    }

    // The origin header name is in lower case on purpose, so the tests pass only if the lookup
    // ignores case. A nullopt origin leaves the header out altogether.
    BridgeResponse send(std::string method, std::string body, std::optional<std::string> origin = kOrigin,
                        std::string label = "maps") {
        BridgeRequest request{std::move(label), std::move(method), {}, std::move(body)};
        request.headers.emplace_back("Content-Type", "text/plain;charset=UTF-8");
        if (origin) request.headers.emplace_back("origin", *origin);
        return serve_bridge_request(endpoint(), request);
    }
};

// Compared as a whole list, so an extra, missing or reordered header fails the test.
BridgeHeaders cors(const std::string& origin) {
    return {{"Access-Control-Allow-Origin", origin}, {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "content-type"}, {"Vary", "Origin"}, {"Cache-Control", "no-store"},
            {"X-Content-Type-Options", "nosniff"}};
}

BridgeHeaders reply_headers() {
    auto headers = cors(kOrigin);
    headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return headers;
}

const BridgeHeaders kNoStoreOnly = {{"Cache-Control", "no-store"}};

// The first two labels are not app windows, so even the right origin is refused. For "maps" the
// origin must match exactly: a trailing slash, an upper-case scheme or one stray byte is enough
// for 403. Without CORS headers the calling page cannot read the answer.
TEST(BridgeEndpoint, ForbiddenWithoutCorsForOtherWindowsAndOrigins) {
    Fixture f;
    struct Case { std::string label; std::optional<std::string> origin; };
    const Case cases[] = {
        {"_launcher", kOrigin}, {"_tool-maps", kOrigin}, {"maps", std::nullopt},
        {"maps", "https://other.apps.halvorin.example"}, {"maps", kOrigin + "/"}, {"maps", "HTTPS://maps.apps.halvorin.example"},
        {"maps", kOrigin + "\x7f"}, {"maps", "null"},
    };
    for (const auto& c : cases) {
        auto response = f.send("POST", R"([1,"a1","notify.ask","state"])", c.origin, c.label);
        EXPECT_EQ(response.status, 403) << c.label;
        EXPECT_EQ(response.headers, kNoStoreOnly);
        EXPECT_TRUE(response.body.empty());
    }
    EXPECT_TRUE(f.notify_calls.empty());
}

// Methods are case-sensitive, so "post" gets 405. These failures come after the origin check, so
// they carry the CORS headers, unlike the 403.
TEST(BridgeEndpoint, PreflightMethodsAndBodies) {
    Fixture f;
    auto options = f.send("OPTIONS", "");
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.headers, cors(kOrigin));
    EXPECT_TRUE(options.body.empty());

    for (auto* method : {"PUT", "GET", "post"}) {
        auto response = f.send(method, R"([1,"a1","notify.ask","state"])");
        EXPECT_EQ(response.status, 405) << method;
        EXPECT_EQ(response.headers, cors(kOrigin));
    }
    auto bad_utf8 = f.send("POST", "[1,\"a1\",\"notify.ask\",\"\xff\"]");
    EXPECT_EQ(bad_utf8.status, 400);
    EXPECT_EQ(bad_utf8.headers, cors(kOrigin));

    // A window whose record is gone, and messages admission drops, get 204.
    f.windows.clear();
    EXPECT_EQ(f.send("POST", R"([1,"a1","notify.ask","state"])").status, 204);
}

// A dropped message gets an empty 204 with CORS headers, so the page learns nothing about the
// reason.
TEST(BridgeEndpoint, DroppedMessagesGetNoReply) {
    Fixture f;
    std::string at_cap = R"([1,"a1","notify.ask","state"])";
    // Trailing spaces are legal around JSON, so the padding reaches the limit exactly without
    // changing the message. One more space is over it.
    at_cap.append(kMaxBridgeBodyBytes - at_cap.size(), ' ');
    auto kept = f.send("POST", at_cap);
    EXPECT_EQ(kept.status, 200);

    auto over = f.send("POST", at_cap + " ");
    EXPECT_EQ(over.status, 204);
    EXPECT_EQ(over.headers, cors(kOrigin));
    EXPECT_TRUE(over.body.empty());

    // The dot makes the id unacceptable, and without a usable id there is nothing to address a
    // reply to. The cases after it show that the window's current page is checked as well as the
    // Origin header, and that an empty page URL fails.
    EXPECT_EQ(f.send("POST", R"([1,"a.1","notify.ask","state"])").status, 204);
    f.page_url = "https://other.apps.halvorin.example/";
    EXPECT_EQ(f.send("POST", R"([1,"a1","notify.ask","state"])").status, 204);
    f.page_url = "";
    EXPECT_EQ(f.send("POST", R"([1,"a1","notify.ask","state"])").status, 204);
}

// The object form is accepted as well as the array form used elsewhere. The reply's keys come out
// in alphabetical order, so its text can be compared exactly.
TEST(BridgeEndpoint, NotifyAskAnsweredWithItsState) {
    Fixture f;
    auto response = f.send("POST", R"({"v":1,"id":"a1","cap":"notify.ask","method":"state"})");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers, reply_headers());
    EXPECT_EQ(response.body, R"({"id":"a1","ok":true,"result":{"state":"pending"},"v":1})");
    EXPECT_EQ(f.notify_calls, std::vector<std::string>{"state"});
    EXPECT_TRUE(f.prompts.empty());
}

// Once a request has a usable id, its refusal is a normal reply with the error in the body. The
// version sent is echoed, hence "v":2 in the first answer. One unknown key is enough to make the
// object form malformed.
TEST(BridgeEndpoint, RefusalsAreRepliesWithStatus200) {
    Fixture f;
    auto response = f.send("POST", R"([2,"a1","notify.ask","state"])");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body,
              R"({"error":{"code":"unsupported","message":"unsupported bridge protocol"},"id":"a1","ok":false,"v":2})");
    auto malformed = f.send("POST", R"({"v":1,"id":"a1","cap":"notify.ask","method":"state","x":1})");
    EXPECT_EQ(malformed.body,
              R"({"error":{"code":"invalid_argument","message":"malformed request"},"id":"a1","ok":false,"v":1})");
}

// All 300 requests share one time and pass; number 301 is refused as busy. Ten seconds later the
// window has moved on and requests are answered again.
TEST(BridgeEndpoint, RateWindowCountsAcrossRequests) {
    Fixture f;
    for (int i = 0; i < 300; ++i) ASSERT_EQ(f.send("POST", R"([1,"a1","notify.ask","state"])").status, 200);
    auto busy = f.send("POST", R"([1,"a1","notify.ask","state"])");
    EXPECT_EQ(busy.body, R"({"error":{"code":"busy","message":"too many requests"},"id":"a1","ok":false,"v":1})");
    f.now_ms += 10'000;
    EXPECT_NE(f.send("POST", R"([1,"a1","notify.ask","state"])").body.find("\"ok\":true"), std::string::npos);
}

}  // namespace
}  // namespace halvorin::app_host
