/*
 * Exercises the HTTP client against real servers on loopback: what it sends, which requests it
 * refuses, and how it reports answers, limits and failures. Tests register their routes, start the
 * server on a thread of its own through LoopbackServer, then send and compare. RawServer replaces
 * it where the exact header bytes matter. The last test makes its own certificates and routes an
 * https name to loopback.
 */
#include "halvorin/app_host/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;

// A loopback HTTP(S) server run on its own thread for one test.
class LoopbackServer {
public:
    // Binding happens before the thread starts, so the port is known and connections can queue at
    // once. The wait below lasts about a second at most (500 rounds of 2 ms). The server is held
    // by reference: it must outlive this object and have its routes registered beforehand.
    explicit LoopbackServer(httplib::Server& server) : server_(server) {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // This httplib has no readiness wait: poll briefly until it listens.
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~LoopbackServer() {
        // stop() makes listen_after_bind return. Without it the join would wait forever, and
        // without the join the std::thread destructor would end the program.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server& server_;
    int port_ = 0;
    std::thread thread_;
};

// The small default limit of 1024 bytes lets a test cross it with a short answer.
HttpClient client(std::size_t limit = 1024, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return HttpClient({shell_user_agent({0, 3, 4}, Platform::macos), timeout, limit});
}

TEST(HttpClient, UserAgentNamesVersionAndPlatform) {
    EXPECT_EQ(shell_user_agent({0, 3, 4}, Platform::macos), "Halvorin/0.3.4 (macos)");
}

TEST(HttpClient, HeaderChecksRefuseInjection) {
    struct Case { std::string text; bool name_ok; bool value_ok; };
    // Values allow more than names: empty text, spaces, tabs and bytes above ASCII pass only as
    // values. CR, LF, NUL and 0x7f fail in both. The NUL case passes its length, since a plain
    // literal would end at the NUL.
    const Case cases[] = {
        {"content-type", true, true}, {"x-a!#$%&'*+.^_`|~", true, true}, {"", false, true},
        {"a b", false, true}, {"a:b", false, true}, {"a\r\nb: c", false, false}, {"v\tw", false, true},
        {"caf\xc3\xa9", false, true}, {std::string("a\0b", 3), false, false}, {"a\x7f", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_header_name(c.text), c.name_ok) << c.text;
        EXPECT_EQ(is_valid_header_value(c.text), c.value_ok) << c.text;
    }
}

TEST(HttpClient, SendsRequestAndKeepsAnswerHeadersInOrder) {
    httplib::Server server;
    // The handler fills these on the server thread before its answer goes out, so they can be read
    // once send has returned. They are declared before the running server, so they outlive its
    // thread.
    std::string seen_agent, seen_body, seen_custom;
    server.Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        seen_agent = req.get_header_value("User-Agent");
        seen_custom = req.get_header_value("X-Token");
        seen_body = req.body;
        res.status = 201;
        res.set_content("made", "text/plain");
    });
    LoopbackServer running(server);
    auto answer = client().send({"POST", "http://127.0.0.1:" + std::to_string(running.port()) + "/echo",
                                 {{"X-Token", "t"}, {"Content-Type", "text/plain"}}, std::string("hello")});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, "made");
    EXPECT_EQ(seen_agent, "Halvorin/0.3.4 (macos)");
    EXPECT_EQ(seen_custom, "t");
    EXPECT_EQ(seen_body, "hello");
}

// Answers one connection with fixed bytes (httplib sorts the headers it sends).
class RawServer {
public:
    // Port 0 lets the system pick a free port, which getsockname then reads back. Listening starts
    // before the thread does, so a client may connect before accept is reached.
    explicit RawServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            int conn = ::accept(listener_, nullptr, nullptr);
            if (conn < 0) return;
            std::string request;
            char buffer[4096];
            // Reads until the blank line that ends the request headers. The search covers all the
            // text so far, so an end split over two reads is still found; a closed or failed
            // connection leaves the loop.
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto n = ::read(conn, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            auto written = ::write(conn, answer_.data(), answer_.size());
            (void)written;
            ::close(conn);
        });
    }
    ~RawServer() {
        // The thread ends only after accept returns, so a test must make one connection or this
        // join blocks. The listener is closed afterwards because the thread still uses it.
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpClient, KeepsAnswerHeadersInServerOrderWithRepeats) {
    // Alpha carries extra spaces around its value, which the client must strip. The two Set-Cookie
    // lines must stay separate entries and not be merged.
    RawServer server(
        "HTTP/1.1 200 OK\r\nZeta: 1\r\nSet-Cookie: a=1\r\nAlpha:  2 \r\nSet-Cookie: b=2\r\n"
        "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    auto answer = client().send({"GET", "http://127.0.0.1:" + std::to_string(server.port()) + "/", {}, {}});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    const std::vector<HttpHeader> want = {{"Zeta", "1"}, {"Set-Cookie", "a=1"}, {"Alpha", "2"},
                                          {"Set-Cookie", "b=2"}, {"Content-Length", "2"},
                                          {"Connection", "close"}};
    EXPECT_EQ(answer->headers, want);
    EXPECT_EQ(answer->body, "ok");
}

TEST(HttpClient, SendsTheAskedMethodWithOrWithoutBody) {
    httplib::Server server;
    std::vector<std::string> seen;
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        // Records method, body and length with spaces between them. A missing Content-Length reads
        // as empty, so "GET  " means no body and no length, while "POST  0" means an explicit
        // length of zero.
        seen.push_back(req.method + " " + req.body + " " + req.get_header_value("Content-Length"));
        res.set_content("ok", "text/plain");
    };
    server.Get("/m", record);
    server.Post("/m", record);
    server.Put("/m", record);
    server.Delete("/m", record);
    LoopbackServer running(server);
    std::string url = "http://127.0.0.1:" + std::to_string(running.port()) + "/m";
    const std::pair<std::string, std::optional<std::string>> requests[] = {
        {"GET", std::nullopt}, {"GET", "a=1"}, {"POST", std::nullopt}, {"PUT", "p"}, {"DELETE", std::nullopt}};
    for (const auto& [method, body] : requests) {
        auto answer = client().send({method, url, {}, body});
        ASSERT_TRUE(answer.ok()) << method << ": " << answer.error().message;
    }
    // httplib leaves a GET body unread; its length shows it was sent.
    const std::vector<std::string> want = {"GET  ", "GET  3", "POST  0", "PUT p 1", "DELETE  "};
    EXPECT_EQ(seen, want);
    // A space inside the method would break the request line, so it is refused as a Build error.
    auto bad = client().send({"GE T", url, {}, std::nullopt});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, HttpErrorKind::Build);
}

TEST(HttpClient, RefusesBadHeaderBeforeSending) {
    httplib::Server server;
    bool reached = false;
    server.Get("/", [&](const httplib::Request&, httplib::Response&) { reached = true; });
    LoopbackServer running(server);
    // One bad header refuses the whole request, even though X-Ok before it is fine. The CR LF in
    // the value would otherwise start a header of its own.
    auto answer = client().send({"GET", "http://127.0.0.1:" + std::to_string(running.port()) + "/",
                                 {{"X-Ok", "1"}, {"X-Bad", "a\r\nInjected: yes"}}, std::nullopt});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, HttpErrorKind::BadHeader);
    EXPECT_FALSE(reached);
}

TEST(HttpClient, NeverFollowsRedirects) {
    httplib::Server server;
    // The target route exists as well, so a client that followed the redirect would answer 200
    // with "moved" and fail the checks below.
    server.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", 302); });
    server.Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("moved", "text/plain"); });
    LoopbackServer running(server);
    auto answer = client().send({"GET", "http://127.0.0.1:" + std::to_string(running.port()) + "/from", {}, {}});
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->status, 302);
    // Header names ignore case in HTTP, so both spellings are accepted.
    auto location = std::find_if(answer->headers.begin(), answer->headers.end(),
                                 [](const HttpHeader& h) { return h.name == "Location" || h.name == "location"; });
    ASSERT_NE(location, answer->headers.end());
    EXPECT_EQ(location->value, "/to");
}

TEST(HttpClient, StopsReadingOneByteOverTheLimit) {
    httplib::Server server;
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100'000, 'x'), "text/plain");
    });
    server.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1024, 'y'), "text/plain");
    });
    LoopbackServer running(server);
    std::string base = "http://127.0.0.1:" + std::to_string(running.port());
    auto big = client(1024).send({"GET", base + "/big", {}, {}});
    ASSERT_TRUE(big.ok()) << big.error().message;
    // A body over the limit is no error: it is cut at 1024 + 1 bytes. The extra byte lets a caller
    // tell a cut answer from one of exactly 1024, which arrives whole below.
    EXPECT_EQ(big->body.size(), 1025u);
    auto exact = client(1024).send({"GET", base + "/exact", {}, {}});
    ASSERT_TRUE(exact.ok()) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 1024u);

    // Streamed to a sink: the same limit, nothing kept in the answer, and a
    // sink that cannot keep the bytes stops the transfer.
    for (const auto& [path, expected] : {std::pair{"/big", 1025u}, std::pair{"/exact", 1024u}}) {
        std::string streamed;
        auto sent = client(1024).send_to({"GET", base + path, {}, {}}, [&](std::string_view bytes) {
            // Bytes may arrive in several pieces, so the sink appends them; returning true asks
            // for more.
            streamed.append(bytes);
            return true;
        });
        ASSERT_TRUE(sent.ok()) << sent.error().message;
        EXPECT_TRUE(sent->body.empty());
        EXPECT_EQ(streamed.size(), expected) << path;
    }
    // The sink turns down the bytes, so the result is an error although the server answered
    // properly.
    auto refused = client(1024).send_to({"GET", base + "/exact", {}, {}}, [](std::string_view) { return false; });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "the answer could not be kept");
}

TEST(HttpClient, TimeOutAndRefusedConnectionAreTold) {
    httplib::Server server;
    // The answer waits until the client has given up, however slow the machine is.
    std::promise<void> given_up;
    // A shared_future can be copied, which the handler needs because httplib keeps it in a
    // std::function.
    std::shared_future<void> client_done = given_up.get_future().share();
    server.Get("/slow", [client_done](const httplib::Request&, httplib::Response& res) {
        // The bound of 30 seconds keeps the server thread from hanging if the promise is never
        // fulfilled.
        client_done.wait_for(std::chrono::seconds(30));
        res.set_content("late", "text/plain");
    });
    LoopbackServer running(server);
    auto slow = client(1024, std::chrono::milliseconds(200))
                    .send({"GET", "http://127.0.0.1:" + std::to_string(running.port()) + "/slow", {}, {}});
    // Releases the handler before the first assert. A failed assert would leave the test, and the
    // server's shutdown would then wait on a handler that is still blocked.
    given_up.set_value();
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().kind, HttpErrorKind::Timeout);

    // Port 1 on loopback has no listener.
    auto refused = client().send({"GET", "http://127.0.0.1:1/", {}, {}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
    EXPECT_FALSE(refused.error().message.empty());
}

TEST(HttpClient, RefusesSchemesOtherThanHttp) {
    // A client that accepted file URLs would read local files, so the scheme is refused as a Build
    // error before anything is opened.
    auto answer = client().send({"GET", "file:///etc/passwd", {}, {}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, HttpErrorKind::Build);
}

// Makes a throwaway CA and a server certificate for the named host.
fs::path make_test_certificates(const std::string& host) {
    // The process id keeps test runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("halvorin-http-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string d = dir.string();
    // set -e stops at the first failing command, so a partial set of files is reported as failure.
    // The host goes into subjectAltName because TLS clients match names there. The script is
    // wrapped in double quotes below, so it may itself use only single quotes.
    std::string script =
        "set -e; cd '" + d + "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=Halvorin Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=" + host + "' >/dev/null 2>&1; "
        "printf 'subjectAltName=DNS:" + host + "\\nextendedKeyUsage=serverAuth\\n' > ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    // An empty path tells the caller that a step failed, such as when openssl is not installed.
    if (std::system(("bash -c \"" + script + "\"").c_str()) != 0) return {};
    return dir;
}

TEST(HttpClient, ReachesHttpsOriginThroughTestRouting) {
    // The .test ending is reserved, so public DNS does not resolve this name.
    const std::string host = "maps.apps.halvorin.test";
    fs::path dir = make_test_certificates(host);
    ASSERT_FALSE(dir.empty());
    httplib::SSLServer server((dir / "server.pem").c_str(), (dir / "server.key").c_str());
    server.Get("/icon.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("png", "image/png"); });
    LoopbackServer running(server);

    std::string url = "https://" + host + "/icon.png";
    auto untrusted = client().send({"GET", url, {}, {}});
    EXPECT_FALSE(untrusted.ok());  // no routing: the name does not resolve

    // The entry maps the host at port 443, the default for an https URL without a port, to the
    // loopback server's real port. The ca.pem path lets the client accept the certificate signed
    // by the throwaway CA.
    set_http_test_routing(HttpTestRouting{{host + ":443:127.0.0.1:" + std::to_string(running.port())},
                                          (dir / "ca.pem").string()});
    auto answer = client().send({"GET", url, {}, {}});
    // The routing outlives a single client, so it is reset before the asserts. A failed assert
    // returns at once and would leave it set for later tests, and the certificate folder on disk.
    set_http_test_routing(std::nullopt);
    fs::remove_all(dir);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "png");
}

}  // namespace
}  // namespace halvorin::app_host
