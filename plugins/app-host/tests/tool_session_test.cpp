/*
 * Exercises the tools' sign-in and sign-out from the launcher's call to the bytes on the wire and
 * back. A typical test scripts an answer for a loopback TLS server, makes the call, and then looks
 * at the text returned, the requests recorded, the cookie store and the windows' reload counts.
 * The fixture routes the service's host name to that server and must undo this afterwards. Time is
 * passed in, so expiries can be checked to the millisecond.
 */
#include "halvorin/app_host/tool_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "halvorin/app_host/http.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/tool_session.hpp"
#include "halvorin/framework/headless/cookies.hpp"
#include "tls_support.hpp"
#include "window_support.hpp"

namespace halvorin::app_host {
namespace {

using namespace std::chrono_literals;
using testing::RawAnswer;
using testing::RawRequest;

constexpr std::uint64_t kSessionNow = 1'700'000'000'000;
const std::string kUrl = "https://halvorin.example/api/shell/tool-session";
// Sixteen characters is the shortest token that passes.
const std::string kAuthorization = "DPoP " + std::string(16, 'T');
// Also the shortest form: 16 characters with exactly two dots, which may stand at the very ends.
const std::string kProof = ".aaaaaaaaaaaaaa.";
constexpr const char* kRefusedTool = "not a page the launcher opens outside itself";
// expiresAt is kSessionNow plus 730 days, more than is granted, so the tests expect a smaller
// number back.
constexpr const char* kGoodAnswer =
    R"({"name":"__Iuvkkk-viftnuzq.wkunmia_cjcoa","value":"v1","sessionId":"s1","expiresAt":1763072000000})";

std::string tool_text_of(const Result<json::OrderedJson, HostError>& answer) {
    return answer ? json::dump_compact(*answer) : describe_host_error(answer.error());
}

// Name and domain match those of a session stored by a sign-in; path, expiry and flags keep their
// defaults.
framework::Cookie session_cookie(std::string value) {
    framework::Cookie cookie;
    cookie.name = std::string(kToolSessionCookieName);
    cookie.value = std::move(value);
    cookie.domain = "halvorin.example";
    return cookie;
}

// Member order matters at the end: server is declared last, so it is destroyed first, and its
// thread has finished before the answer and the mutex that its script uses go away.
struct ToolSession : ::testing::Test {
    std::unique_ptr<testing::WindowTest> w = testing::start_window_test();
    // The store's clock is held at kSessionNow, the same time that sign_in passes by default.
    std::shared_ptr<framework::headless::HeadlessCookies> cookies =
        std::make_shared<framework::headless::HeadlessCookies>([] { return std::int64_t{kSessionNow}; });
    std::optional<framework::testing::TestCertificates> certificates =
        framework::testing::TestCertificates::make({"halvorin.example"});
    // Set by the test, read on the server's thread.
    std::mutex answer_mutex;
    // What a test gets if it scripts nothing: a refusal, which stores no session.
    RawAnswer answer{testing::http_answer(401, "")};
    std::unique_ptr<testing::RawTlsServer> server;

    void SetUp() override {
        // The certificates are dereferenced below, and a fatal failure here also keeps the test
        // body from running.
        ASSERT_TRUE(certificates);
        w->app().state().manage<framework::Cookies>(cookies);
        server = std::make_unique<testing::RawTlsServer>(*certificates, [this](const RawRequest&) {
            // Copies the answer and leaves it in place, so it serves further requests until a test
            // replaces it.
            std::lock_guard lock(answer_mutex);
            return answer;
        });
        route_to(server->port());
        // Two tool windows that should react to a session change, and two others that should not.
        for (const char* label : {"_launcher", "_tool-maps", "_tool-calc", "notes"}) {
            framework::WindowDesc desc;
            desc.label = label;
            desc.url = "https://halvorin.example/";
            ASSERT_TRUE(w->app().create_window(desc));
        }
    }
    // The routing outlives the fixture, so left in place it would send a later test's requests to
    // a port that nobody serves.
    void TearDown() override { set_http_test_routing(std::nullopt); }

    void route_to(int port) {
        // Connections to the service's host on port 443 go to the loopback port instead. The URL
        // keeps the host name for which the certificate was made, and the test CA is supplied
        // along with the route.
        set_http_test_routing(
            HttpTestRouting{{"halvorin.example:443:127.0.0.1:" + std::to_string(port)}, certificates->ca_pem().string()});
    }
    void answer_with(RawAnswer next) {
        std::lock_guard lock(answer_mutex);
        answer = std::move(next);
    }
    int reloads(const std::string& label) const { return w->window(label)->reloads; }
    // The defaults form a valid request, so a test names only what it varies. The time goes in as
    // a function that returns a fixed value.
    std::string sign_in(std::optional<std::string> replaces = std::nullopt, std::uint64_t now = kSessionNow,
                        const std::string& authorization = kAuthorization, const std::string& proof = kProof,
                        const std::string& url = kUrl) {
        return tool_text_of(tool_sign_in(w->app(), "_launcher", url, authorization, proof, replaces, [now] { return now; }));
    }
};

TEST_F(ToolSession, MalformedRequestsAreRefusedUnsent) {
    struct Case {
        std::string url, authorization, proof;
    };
    // The URL must match down to its scheme, trailing slash and query. A token is DPoP in that
    // spelling, one space and 16 to 8192 permitted characters. A proof is 16 to 8192 characters
    // with exactly two dots: the refused ones have one dot, three dots, 15 characters, 8193
    // characters and an inner space.
    const Case cases[] = {
        {kUrl + "/", kAuthorization, kProof},
        {kUrl + "?a=1", kAuthorization, kProof},
        {"http://halvorin.example/api/shell/tool-session", kAuthorization, kProof},
        {kUrl, "Bearer " + std::string(16, 'T'), kProof},
        {kUrl, "dpop " + std::string(16, 'T'), kProof},
        {kUrl, "DPoP " + std::string(15, 'T'), kProof},
        {kUrl, "DPoP " + std::string(8193, 'T'), kProof},
        {kUrl, "DPoP " + std::string(15, 'T') + "!", kProof},
        {kUrl, "DPoP  " + std::string(16, 'T'), kProof},
        {kUrl, kAuthorization, ".aaaaaaaaaaaaaaa"},
        {kUrl, kAuthorization, ".aaaaaaaaaaaaa.."},
        {kUrl, kAuthorization, ".aaaaaaaaaaaaa."},
        {kUrl, kAuthorization, "." + std::string(8191, 'a') + "."},
        {kUrl, kAuthorization, ".aaaaaa aaaaaaa."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign_in(std::nullopt, kSessionNow, c.authorization, c.proof, c.url), kRefusedTool)
            << c.url << " " << c.authorization.substr(0, 24) << " " << c.proof.substr(0, 24);
    }
    // The refusal text alone would not show that nothing was sent.
    EXPECT_TRUE(server->requests().empty());
    // The shortest forms pass and are sent.
    EXPECT_EQ(sign_in(), R"({"status":401})");
    // 8190 letters and two dots make 8192, the longest proof that passes.
    EXPECT_EQ(sign_in(std::nullopt, kSessionNow, kAuthorization, "." + std::string(8190, 'a') + "."), R"({"status":401})");
    EXPECT_EQ(server->requests().size(), 2u);
    EXPECT_EQ(tool_text_of(tool_sign_in(w->app(), "_tool-maps", kUrl, kAuthorization, kProof, std::nullopt)),
              "only the launcher may do this");
}

TEST_F(ToolSession, StoredSessionSetsTheCookieAndReloadsTheToolWindows) {
    answer_with({testing::http_answer(200, kGoodAnswer)});
    // The lifetime is cut to 400 days, although the service offered 730: 1700000000000 +
    // 34560000000 = 1734560000000. The reply and the cookie must carry the same shortened time.
    EXPECT_EQ(sign_in(), R"({"status":200,"sessionId":"s1","expiresAt":1734560000000})");

    auto sent = server->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request_line, "POST /api/shell/tool-session HTTP/1.1");
    // Picks out three headers in the order they arrived. Names are lower-cased only to choose
    // them; the comparison uses the lines as sent, so it pins spelling and order too.
    std::vector<std::string> ours;
    for (const auto& line : sent[0].header_lines) {
        auto name = ascii_lower(line.substr(0, line.find(':')));
        if (name == "authorization" || name == "dpop" || name == "content-type") ours.push_back(line);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"authorization: " + kAuthorization, "dpop: " + kProof,
                                              "content-type: application/json"}));
    // The version and platform are those in test_config.
    EXPECT_NE(std::find(sent[0].header_lines.begin(), sent[0].header_lines.end(), "User-Agent: Halvorin/0.3.4 (macos)"),
              sent[0].header_lines.end());
    EXPECT_EQ(sent[0].body, "{}");

    auto stored = cookies->all();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "__Iuvkkk-viftnuzq.wkunmia_cjcoa");
    EXPECT_EQ(stored[0].value, "v1");
    EXPECT_EQ(stored[0].domain, "halvorin.example");
    EXPECT_EQ(stored[0].path, "/");
    EXPECT_EQ(stored[0].expires_ms, 1'734'560'000'000);
    EXPECT_TRUE(stored[0].secure);
    EXPECT_TRUE(stored[0].http_only);
    EXPECT_EQ(stored[0].same_site, framework::SameSite::lax);
    // The tool pages were opened without a session and have to reload to pick it up; the other
    // windows are left alone.
    EXPECT_EQ(reloads("_tool-maps"), 1);
    EXPECT_EQ(reloads("_tool-calc"), 1);
    EXPECT_EQ(reloads("_launcher"), 0);
    EXPECT_EQ(reloads("notes"), 0);
    EXPECT_EQ(tool_text_of(tool_session_state(w->app(), "_launcher")), R"({"present":true})");
}

TEST_F(ToolSession, ReplacingAPresentSessionKeepsTheToolPages) {
    answer_with({testing::http_answer(200, kGoodAnswer)});
    // With a session already in the store, the new one takes its place and open tool pages are not
    // interrupted.
    ASSERT_TRUE(cookies->add(session_cookie("old")));
    EXPECT_EQ(sign_in("s0"), R"({"status":200,"sessionId":"s1","expiresAt":1734560000000})");
    // An old id of 65 characters, or one with a space, is left out of the body rather than
    // refused, so the sign-in still succeeds.
    EXPECT_EQ(sign_in(std::string(65, 'r')), R"({"status":200,"sessionId":"s1","expiresAt":1734560000000})");
    EXPECT_EQ(sign_in("a b"), R"({"status":200,"sessionId":"s1","expiresAt":1734560000000})");
    auto sent = server->requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].body, R"({"replaces":"s0"})");
    EXPECT_EQ(sent[1].body, "{}");
    EXPECT_EQ(sent[2].body, "{}");
    // Three sign-ins and no reload: whether the old id was sent makes no difference to that.
    EXPECT_EQ(reloads("_tool-maps"), 0);
    EXPECT_EQ(cookies->all().at(0).value, "v1");

    // Nothing to replace: the pages reload.
    cookies->fail_next("get", "store busy");
    // The store does hold a session, but the lookup fails. That counts as having none and does not
    // stop the sign-in.
    EXPECT_EQ(sign_in("s0"), R"({"status":200,"sessionId":"s1","expiresAt":1734560000000})");
    EXPECT_EQ(reloads("_tool-maps"), 1);
}

TEST_F(ToolSession, ServiceAnswersThatStoreNothing) {
    struct Case {
        std::string bytes;
        std::string reply;
    };
    // A 500 gives just its status, even with a good session in the body. A 200 whose body is no
    // session, or names another cookie, is reported as 502. The size limit of 16384 bytes applies
    // whatever the status, so a 404 with one byte more becomes an error instead of a status.
    const Case cases[] = {
        {testing::http_answer(401, "no"), R"({"status":401})"},
        {testing::http_answer(500, kGoodAnswer), R"({"status":500})"},
        {testing::http_answer(200, "oops"), R"({"status":502})"},
        {testing::http_answer(200, std::string(R"({"name":"other","value":"v","sessionId":"s","expiresAt":1763072000000})")),
         R"({"status":502})"},
        {testing::http_answer(200, std::string(20'000, ' ')), "the site's answer was too large"},
        {testing::http_answer(404, std::string(16'385, ' ')), "the site's answer was too large"},
    };
    for (const auto& c : cases) {
        answer_with({c.bytes});
        EXPECT_EQ(sign_in(), c.reply);
    }
    EXPECT_TRUE(cookies->all().empty());
    EXPECT_EQ(reloads("_tool-maps"), 0);
    // The largest answer the service may give is read.
    answer_with({testing::http_answer(200, std::string(kGoodAnswer) + std::string(16'384 - std::strlen(kGoodAnswer), ' '))});
    // Padding to exactly 16384 bytes leaves valid JSON, as white space may follow the value.
    EXPECT_EQ(sign_in(), R"({"status":200,"sessionId":"s1","expiresAt":1734560000000})");
}

TEST_F(ToolSession, ExpiryAtTheYearTenThousandIsRefused) {
    // Year 10000 begins at 253402300800000 ms. The clock stands one second before it and the
    // expiry 100 seconds after it, so the two are only 101 seconds apart and the 400-day cap does
    // not lower the expiry first.
    answer_with({testing::http_answer(200, R"({"name":"__Iuvkkk-viftnuzq.wkunmia_cjcoa","value":"v1","sessionId":"s1","expiresAt":253402300900000})")});
    EXPECT_EQ(sign_in(std::nullopt, 253'402'300'799'000), "bad expiry");
    EXPECT_TRUE(cookies->all().empty());
    EXPECT_EQ(reloads("_tool-maps"), 0);
}

TEST_F(ToolSession, CookieThatCannotBeStoredIsTold) {
    answer_with({testing::http_answer(200, kGoodAnswer)});
    // The service has already accepted when the store fails. The caller gets a fixed sentence
    // instead of the store's own text, and no page reloads, as there is no new cookie to pick up.
    cookies->fail_next("add", "the event loop is not running");
    EXPECT_EQ(sign_in(), "the tools' sign-in could not be stored");
    EXPECT_EQ(reloads("_tool-maps"), 0);
}

TEST_F(ToolSession, SendAndReadFailures) {
    // Calls the layer below the sign-in directly, with a time limit short enough to wait out in a
    // test.
    ToolSessionRequest request{"{}", 400ms, "POST", kUrl, kAuthorization, kProof};
    struct Case {
        RawAnswer answer;
        std::string text;
    };
    // Once part of the body has come, here 10 of 100 bytes, silence and a closed connection are
    // both told as cut short. An interim 100 is not an answer, so silence after it is told as a
    // timeout.
    const Case cases[] = {
        {{"", true}, "the site did not answer in time"},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", false}, "the site's answer was cut short"},
        {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true}, "the site's answer was cut short"},
        {{"HTTP/1.1 100 Continue\r\n\r\n", true}, "the site did not answer in time"},
    };
    for (const auto& c : cases) {
        answer_with(c.answer);
        auto sent = tool_session_request(w->app(), request);
        ASSERT_FALSE(sent);
        EXPECT_EQ(describe_host_error(sent.error()), c.text);
    }
    // The route still points to the old port, so this fails while connecting and gets a text of
    // its own.
    server.reset();  // nobody listens there now
    auto unreachable = tool_session_request(w->app(), request);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(describe_host_error(unreachable.error()), "the site could not be reached");
}

TEST_F(ToolSession, SignOutDeletesReloadsAndTellsTheServiceOnlyWhenItCan) {
    // An empty value counts as no session, yet sign-out still removes the cookie.
    ASSERT_TRUE(cookies->add(session_cookie("")));
    EXPECT_EQ(tool_text_of(tool_session_state(w->app(), "_launcher")), R"({"present":false})");
    // With no URL, token or proof, sign-out is purely local.
    EXPECT_EQ(tool_text_of(tool_sign_out(w->app(), "_launcher", std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
              "null");
    EXPECT_TRUE(cookies->all().empty());
    EXPECT_EQ(reloads("_tool-maps"), 1);
    EXPECT_EQ(reloads("_tool-calc"), 1);
    EXPECT_TRUE(server->requests().empty());

    // A session id that breaks the rule, or a missing token: nothing is sent.
    EXPECT_EQ(tool_text_of(tool_sign_out(w->app(), "_launcher", kUrl, kAuthorization, kProof, std::string(65, 's'))),
              "null");
    EXPECT_EQ(tool_text_of(tool_sign_out(w->app(), "_launcher", kUrl, std::nullopt, kProof, "s1")), "null");
    EXPECT_TRUE(server->requests().empty());
    // One reload from each of the three sign-outs, the last two with no cookie left to delete.
    EXPECT_EQ(reloads("_tool-maps"), 3);

    // Everything given: DELETE with the id; the service's refusal changes nothing.
    answer_with({testing::http_answer(500, "")});
    ASSERT_TRUE(cookies->add(session_cookie("v1")));
    EXPECT_EQ(tool_text_of(tool_sign_out(w->app(), "_launcher", kUrl, kAuthorization, kProof, "s1")), "null");
    auto sent = server->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].request_line, "DELETE /api/shell/tool-session HTTP/1.1");
    EXPECT_EQ(sent[0].body, R"({"sessionId":"s1"})");
    EXPECT_TRUE(cookies->all().empty());
    // A refused URL is not sent either, and still answers null.
    EXPECT_EQ(tool_text_of(tool_sign_out(w->app(), "_launcher", kUrl + "/", kAuthorization, kProof, "s1")), "null");
    // Still only the one request from before.
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(ToolSession, CookieStoreFailuresAreTheFrameworksText) {
    ASSERT_TRUE(cookies->add(session_cookie("v1")));
    // A scripted failure is used up by one call, so it is set again before the next attempt.
    cookies->fail_next("get", "list failed");
    EXPECT_EQ(tool_text_of(tool_session_state(w->app(), "_launcher")), "list failed");
    cookies->fail_next("get", "list failed");
    // Sign-out looks the cookies up and then removes them. A failure in either step is passed on
    // word for word and ends the call before the reload.
    EXPECT_EQ(tool_text_of(tool_sign_out(w->app(), "_launcher", std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
              "list failed");
    cookies->fail_next("remove", "remove failed");
    EXPECT_EQ(tool_text_of(tool_sign_out(w->app(), "_launcher", std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
              "remove failed");
    EXPECT_EQ(reloads("_tool-maps"), 0);
    // The failed removal left the cookie in place.
    EXPECT_EQ(tool_text_of(tool_session_state(w->app(), "_launcher")), R"({"present":true})");
    EXPECT_EQ(tool_text_of(tool_session_state(w->app(), "notes")), "only the launcher may do this");
    EXPECT_EQ(tool_text_of(tool_sign_out(w->app(), "notes", std::nullopt, std::nullopt, std::nullopt, std::nullopt)),
              "only the launcher may do this");
}

TEST(ToolSessionTarget, OriginAndCookieDomainFromTheServiceDomain) {
    auto w = testing::start_window_test();
    auto target = tool_session_target(w->app());
    // The origin has no trailing slash, while the parsed URL below has one.
    EXPECT_EQ(target.origin, "https://halvorin.example");
    EXPECT_EQ(target.cookie_domain, "halvorin.example");
    EXPECT_EQ(tool_origin_url(w->app())->href(), "https://halvorin.example/");
    auto config = testing::test_config();
    config.service_domain = "bad domain";
    auto broken = testing::start_window_test(config);
    // The target is put together from the configured text without judging it; the space is caught
    // only when the URL is parsed.
    EXPECT_EQ(tool_session_target(broken->app()).cookie_domain, "bad domain");
    ASSERT_FALSE(tool_origin_url(broken->app()));
    // With no valid URL to look cookies up for, even the launcher is refused.
    EXPECT_EQ(tool_text_of(tool_session_state(broken->app(), "_launcher")), kRefusedTool);
}

}  // namespace
}  // namespace halvorin::app_host
