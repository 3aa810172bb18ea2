/*
 * Tests the two launcher commands that reach outside the shell: shell_fetch, which sends a page's
 * request to the service, and open_sign_in, which hands a URL to the browser. The rules are first
 * checked on plain functions such as prepare_fetch and fetch_answer_json, then through the
 * commands themselves. The full fetch test runs a loopback HTTPS server with its own throw-away
 * CA, and a routing override sends the service's host names to it. Handlers are added between
 * start and listen, and the override lasts until the server object is destroyed.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher_call_support.hpp"
#include "halvorin/app_host/net.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;
using testing::start_command_test;

// An absent body is kept apart from an empty one, so the default is nullopt and not an empty
// string.
FetchRequest fetch(std::string url, std::string method = "GET", std::vector<HttpHeader> headers = {},
                   std::optional<std::string> body = std::nullopt) {
    return {std::move(url), std::move(method), std::move(headers), std::move(body)};
}

TEST(PrepareFetch, AdmitsServiceOriginsAndMethodTokens) {
    struct Case {
        std::string url;
        std::string method;
        bool ok;
    };
    // Scheme, host and port must all match a service origin: port 443 is the https default and
    // passes, 8443 does not. App hosts and a host that merely begins with a service name are
    // refused. A method with a space, a line break or no characters is not a valid token.
    const Case cases[] = {
        {"https://api.halvorin.example/x", "GET", true},
        {"https://api.halvorin.example:443/x", "GET", true},
        {"https://halvorin.example/api/me", "POST", true},
        {"https://dev.halvorin.example/x", "get", true},  // sent as its own method
        {"https://api.dev.halvorin.example/x", "PROPFIND", true},
        {"http://api.halvorin.example/x", "GET", false},
        {"https://api.halvorin.example:8443/x", "GET", false},
        {"https://maps.apps.halvorin.example/x", "GET", false},
        {"https://api.halvorin.example.evil.example/x", "GET", false},
        {"/x", "GET", false},
        {"not a url", "GET", false},
        {"https://api.halvorin.example/x", "GE T", false},
        {"https://api.halvorin.example/x", "", false},
        {"https://api.halvorin.example/x", "GET\r\n", false},
    };
    for (const auto& c : cases) {
        auto prepared = prepare_fetch(fetch(c.url, c.method));
        // An assertion, because the branches below read the error or the value and would be wrong
        // on the other outcome.
        ASSERT_EQ(prepared.ok(), c.ok) << c.url << " " << c.method;
        if (!c.ok) {
            EXPECT_EQ(describe_host_error(prepared.error()), "not a page the launcher opens outside itself");
        } else {
            // The method is passed on exactly as given, so get is not turned into GET.
            EXPECT_EQ(prepared->request.method, c.method);
        }
    }
    // The default port is dropped when the URL is written back.
    EXPECT_EQ(prepare_fetch(fetch("https://api.halvorin.example:443/x"))->request.url, "https://api.halvorin.example/x");
}

TEST(PrepareFetch, DropsHeadersThePageMayNotSet) {
    // Names are compared without regard to case, so COOKIE and origin go as well. The headers that
    // remain keep their order and spelling, and a name given twice stays twice.
    auto prepared = prepare_fetch(fetch("https://api.halvorin.example/x", "GET",
                                        {{"Cookie", "a=1"}, {"COOKIE", "b"}, {"Host", "x"}, {"origin", "o"},
                                         {"Referer", "r"}, {"Content-Length", "9"}, {"Authorization", "DPoP x"},
                                         {"content-type", "text/plain"}, {"X-Twice", "1"}, {"x-twice", "2"}}));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->request.headers, (std::vector<HttpHeader>{{"Authorization", "DPoP x"},
                                                                   {"content-type", "text/plain"},
                                                                   {"X-Twice", "1"},
                                                                   {"x-twice", "2"}}));
}

TEST(PrepareFetch, ChoosesTheTimeOut) {
    struct Case {
        std::string url;
        std::optional<std::string> body;
        int seconds;
    };
    // The 12-second limit needs both the token path and a literal grant_type=refresh_token in the
    // body. The match is on raw text: upper case or %5F for the underscore falls back to 30
    // seconds, as does a missing body. Deleting an account gets 120.
    const Case cases[] = {
        {"https://halvorin.example/api/auth/oauth2/token", "grant_type=refresh_token&client_id=home", 12},
        {"https://halvorin.example/api/auth/oauth2/token", "client_id=home&grant_type=authorization_code", 30},
        {"https://halvorin.example/api/auth/oauth2/token", "GRANT_TYPE=refresh_token", 30},
        {"https://halvorin.example/api/auth/oauth2/token", "grant_type=refresh%5Ftoken", 30},
        {"https://halvorin.example/api/other", "grant_type=refresh_token", 30},
        {"https://halvorin.example/api/auth/oauth2/token", std::nullopt, 30},
        {"https://api.halvorin.example/api/shell/delete-account", std::nullopt, 120},
    };
    for (const auto& c : cases) {
        auto prepared = prepare_fetch(fetch(c.url, "POST", {}, c.body));
        ASSERT_TRUE(prepared) << c.url;
        EXPECT_EQ(prepared->timeout, std::chrono::seconds(c.seconds)) << c.url << " " << c.body.value_or("-");
    }
}

TEST(FetchAnswer, FiltersHeadersAndDecodesTheBody) {
    // X-Bad holds bytes outside ASCII and is left out of the answer, while a tab is allowed.
    // Header names come back in lower case, and the stray byte 0xff in the body becomes the
    // replacement character.
    HttpResponse response{404, {{"Content-Type", "text/plain"}, {"X-Bad", "caf\xc3\xa9"}, {"X-Tab", "a\tb"}},
                          "ok \xff!"};
    auto answer = fetch_answer_json(response);
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::dump_compact(*answer),
              R"({"status":404,"headers":[["content-type","text/plain"],["x-tab","a\tb"]],"body":"ok �!"})");
    // One byte past the limit; the answer is refused whole, not cut short.
    response.body = std::string(kMaxFetchBody + 1, 'a');
    EXPECT_EQ(describe_host_error(fetch_answer_json(response).error()), "response too large");
}

// Makes a throw-away CA and a server certificate for the service's hosts.
fs::path make_certificates() {
    // The process id keeps test processes running at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("halvorin-net-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The script is later wrapped in double quotes for bash -c, so it may contain only single
    // quotes itself. With set -e the first failing step ends it with a non-zero status.
    std::string script =
        "set -e; cd '" + dir.string() + "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Net Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=halvorin.example' "
        ">/dev/null 2>&1; "
        "printf 'subjectAltName=DNS:halvorin.example,DNS:api.halvorin.example\\nextendedKeyUsage=serverAuth\\n' "
        "> ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    // An empty path reports the failure; start then returns false and the test stops there.
    if (std::system(("bash -c \"" + script + "\"").c_str()) != 0) return {};
    return dir;
}

// The service's two origins on a loopback HTTPS server, for one test.
struct ServiceServer {
    fs::path dir = make_certificates();
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    // Only creates the server, so that the test can add its handlers before listen accepts
    // requests.
    bool start() {
        if (dir.empty()) return false;
        server = std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(), (dir / "server.key").c_str());
        return true;
    }
    void listen() {
        // Binding comes before the thread starts, so the free port the system picked is already
        // known here.
        port = server->bind_to_any_port("127.0.0.1");
        // The listening call blocks until stop, hence a thread of its own.
        thread = std::thread([this] { server->listen_after_bind(); });
        // Waits at most 500 times 2 ms, about one second, for the server to come up before any
        // request is sent.
        for (int i = 0; i < 500 && !server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Reads as host, port 443, then the loopback address and real port. URLs keep the
        // service's host names, so the certificate's names still match.
        const std::string to = ":443:127.0.0.1:" + std::to_string(port);
        set_http_test_routing(
            HttpTestRouting{{"halvorin.example" + to, "api.halvorin.example" + to}, (dir / "ca.pem").string()});
    }
    // The routing is cleared first so that later tests do not reach for a dead port. The stop must
    // come before the join, because it is what lets the listening thread return, and a thread
    // still joinable at destruction would end the process.
    ~ServiceServer() {
        set_http_test_routing(std::nullopt);
        if (server) server->stop();
        if (thread.joinable()) thread.join();
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// The extra text is pasted in as raw JSON members after the method, which lets a test send
// malformed or missing fields.
std::string fetch_payload(const std::string& url, const std::string& extra = R"("headers":[])") {
    return R"({"req":{"url":")" + url + R"(","method":"GET",)" + extra + "}}";
}

TEST(ShellFetch, SendsThroughTheClientAndAnswersWhole) {
    ServiceServer service;
    ASSERT_TRUE(service.start());
    std::string seen_cookie, seen_authorization, seen_agent;
    std::vector<std::string> seen_bodies;
    // No handler exists for the target /x, so a client that followed the redirect would show 404
    // and not 302.
    service.server->Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "https://halvorin.example/x");
    });
    service.server->Get("/headers", [&](const httplib::Request& req, httplib::Response& res) {
        seen_cookie = req.get_header_value("Cookie");
        seen_authorization = req.get_header_value("Authorization");
        seen_agent = req.get_header_value("User-Agent");
        res.set_header("X-Plain", "yes");
        res.set_header("X-Wide", "caf\xc3\xa9");
        res.set_content("bad \xc3 byte", "text/plain");
    });
    service.server->Get("/size/exact", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(kMaxFetchBody, 'a'), "text/plain");
    });
    service.server->Get("/size/over", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(kMaxFetchBody + 1, 'a'), "text/plain");
    });
    service.server->Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        // Records the length header with the body, so that a request without the header shows as
        // none and differs from an empty body with length 0.
        seen_bodies.push_back(req.has_header("Content-Length") ? req.get_header_value("Content-Length") + ":" + req.body
                                                               : "none");
        res.set_content("ok", "text/plain");
    });
    service.listen();
    auto t = start_command_test();
    ASSERT_TRUE(t);

    // The redirect is handed back to the page as it is, location header included.
    auto moved = t->call("shell_fetch", fetch_payload("https://halvorin.example/moved"));
    ASSERT_EQ(moved.status, 200) << moved.body;
    auto moved_json = json::parse_strict(moved.body);
    ASSERT_TRUE(moved_json);
    EXPECT_EQ((*moved_json)["status"], 302);
    EXPECT_EQ((*moved_json)["body"], "");
    EXPECT_NE(moved.body.find(R"(["location","https://halvorin.example/x"])"), std::string::npos);
    EXPECT_EQ(moved.body.rfind(R"({"status":302,"headers":[)", 0), 0u);  // declared member order

    auto headers = t->call("shell_fetch", fetch_payload("https://api.halvorin.example:443/headers",
                                                        R"("headers":[["Cookie","a=1"],["Authorization","DPoP x"]])"));
    ASSERT_EQ(headers.status, 200) << headers.body;
    // The server sees an empty string for a header that was not sent, so this shows that the
    // page's cookie was dropped on the way.
    EXPECT_EQ(seen_cookie, "");
    EXPECT_EQ(seen_authorization, "DPoP x");
    EXPECT_EQ(seen_agent, "Halvorin/0.3.4 (macos)");
    EXPECT_NE(headers.body.find(R"(["x-plain","yes"])"), std::string::npos);
    EXPECT_EQ(headers.body.find("x-wide"), std::string::npos);
    EXPECT_NE(headers.body.find(R"("body":"bad � byte")"), std::string::npos);

    // A body of exactly the limit passes; one byte more is refused just below.
    auto exact = t->call("shell_fetch", fetch_payload("https://halvorin.example/size/exact"));
    ASSERT_EQ(exact.status, 200);
    EXPECT_NE(exact.body.find(std::string(kMaxFetchBody, 'a')), std::string::npos);
    EXPECT_EQ(t->error("shell_fetch", fetch_payload("https://halvorin.example/size/over")), "response too large");

    // The body member is left out, null, then a string. The first two both reach the server as an
    // empty body with length 0.
    for (const char* body : {"", R"(,"body":null)", R"(,"body":"x=1")"}) {
        auto payload = R"({"req":{"url":"https://halvorin.example/echo","method":"POST","headers":[])" +
                       std::string(body) + "}}";
        ASSERT_EQ(t->call("shell_fetch", payload).status, 200) << body;
    }
    EXPECT_EQ(seen_bodies, (std::vector<std::string>{"0:", "0:", "3:x=1"}));

    // In the raw string the backslash reaches the JSON parser, which turns it into a real line
    // break inside the header value.
    EXPECT_EQ(t->error("shell_fetch", fetch_payload("https://halvorin.example/x", R"("headers":[["X-A","a\nb"]])")),
              "invalid HTTP header value");
    EXPECT_EQ(t->error("shell_fetch", fetch_payload("https://api.halvorin.example:8443/x")),
              "not a page the launcher opens outside itself");
}

TEST(ShellFetch, RefusesUndecodableRequestsAndOtherCallers) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    // The headers member is required, even when there are none to send.
    EXPECT_EQ(t->error("shell_fetch", R"({"req":{"url":"https://halvorin.example/","method":"GET"}})"),
              framework::invalid_argument_text("shell_fetch", "req", "missing field `headers`"));
    EXPECT_EQ(t->error("shell_fetch", fetch_payload("https://halvorin.example/", R"("headers":[["a"]])")),
              framework::invalid_argument_text("shell_fetch", "req", "`headers`: item 0: expected a pair of strings"));
    // Opens a window for maps so that the next call comes from a real app window and is refused
    // for who it is, not for being unknown.
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").status, 200);
    EXPECT_EQ(t->error("shell_fetch", fetch_payload("https://halvorin.example/"), "maps"),
              "only the launcher may do this");
}

TEST(OpenSignIn, OpensOnlyTheLaunchersAuthorizePage) {
    const std::string base = "https://halvorin.example/api/auth/oauth2/authorize";
    // The client_id appears twice and the last one decides, so this counts as home. The redirect
    // address is compared after percent-decoding, and extra parameters such as state do no harm.
    const std::string good = "?client_id=x&client_id=home&redirect_uri=halvorin%3A%2F%2Fauth%2Fcallback&state=s";
    struct Case {
        std::string url;
        bool opened;
    };
    // Even an empty fragment is refused, and a slash at the end of the path or of the redirect
    // address breaks the match. With the two client_id values swapped, x comes last and the URL is
    // refused.
    const Case cases[] = {
        {base + good, true},
        {base + good + "#f", false},
        {base + good + "#", false},
        {"https://api.halvorin.example/api/auth/oauth2/authorize" + good, true},
        {"https://dev.halvorin.example/api/auth/oauth2/authorize" + good, true},
        {"http://halvorin.example/api/auth/oauth2/authorize" + good, false},
        {"https://halvorin.example/api/auth/oauth2/authorize/" + good, false},
        {base + "?client_id=home&client_id=x&redirect_uri=halvorin://auth/callback", false},
        {base + "?client_id=home&redirect_uri=halvorin://auth/callback", true},
        {base + "?client_id=home&redirect_uri=halvorin://auth/callback/", false},
        {base + "?client_id=home", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.url);
        // A URL that does not parse counts as not opened.
        EXPECT_EQ(url && is_launcher_sign_in_url(*url), c.opened) << c.url;
    }

    auto t = start_command_test();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->call("open_sign_in", R"({"url":")" + base + good + "\"}").body, "null");
    EXPECT_EQ(t->error("open_sign_in", R"({"url":")" + base + good + "#f\"}"),
              "not a page the launcher opens outside itself");
    t->w->opener->fail_next("open", "no browser");
    EXPECT_EQ(t->error("open_sign_in", R"({"url":")" + base + good + "\"}"), "no browser");
    // Holds one entry: the refused URL did not reach the opener, and the failed attempt is not
    // recorded.
    EXPECT_EQ(t->w->opener->opened(), (std::vector<std::string>{base + good}));
}

}  // namespace
}  // namespace halvorin::app_host
