// The loopback test network: certificates from a test CA, the HTTPS server and
// the tunnel that keeps every request on this machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "halvorin/framework/testing/sites.hpp"
#include "harness.hpp"

namespace halvorin::framework::gtk {
namespace {

using framework::testing::TestSites;
using testing_support::GtkTest;
using testing_support::Harness;
using testing_support::open_at_setup;
using testing_support::report_js;
using testing_support::window;

// Sends one raw request to the proxy on loopback and gives the first line of what a single read
// returns. An answer such as "HTTP/1.1 403 Forbidden" followed by headers is cut at the first line
// break, text without one is returned whole, and a closed or failed read gives an empty string.
std::string ask_proxy(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // Zeroed first so that no field is left unset; address and port are then stored in network
    // byte order.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[256];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    std::string answer = got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "";
    return answer.substr(0, answer.find("\r\n"));
}

// Runs one window on the test network until its page's first report.
int run_until_first_report(GtkTest& test, const TestSites& sites, WindowDesc desc) {
    // The first report ends the run with code 0, which is what the callers check before they
    // compare the collected reports.
    test.harness.on_report = [](App& a, const std::string&) { a.exit(0); };
    Builder builder(AppConfig{});
    builder.plugin(test.harness.plugin());
    open_at_setup(builder, std::move(desc));
    GtkOptions options;
    // This setting sends the web views' requests to the test network, so it has to be in the
    // options before the run starts.
    options.test_network = sites.network();
    return test.run(std::move(builder), options);
}

// Checks the tunnel from both sides: raw requests that must be refused, then a full HTTPS request
// that must get through, and last the same kind of request without the CA.
TEST(TestNetwork, TheTunnelOnlyReachesTheTestServerAndTheCertificateVerifiesAgainstTheTestCa) {
    std::string failure;
    auto sites = TestSites::start({"maps.apps.test", "halvorin.test"}, &failure);
    ASSERT_TRUE(sites) << failure;
    sites->server->server().Get("/hello", [](const httplib::Request& r, httplib::Response& res) {
        res.set_content("hello " + r.get_header_value("Host"), "text/plain");
    });
    int port = sites->tunnel->port();
    // Three refusals with one cause each: a host that is not among the started sites, a known host
    // asked with GET instead of CONNECT, and a known host on port 80 instead of 443.
    EXPECT_EQ(ask_proxy(port, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n"),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(ask_proxy(port, "GET http://maps.apps.test/ HTTP/1.1\r\nHost: maps.apps.test\r\n\r\n"),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(ask_proxy(port, "CONNECT maps.apps.test:80 HTTP/1.1\r\n\r\n"), "HTTP/1.1 403 Forbidden");

    // Name and port are not looked up or dialled here. The client puts them in its CONNECT line to
    // the proxy set below, and checks the certificate against the name.
    httplib::SSLClient client("maps.apps.test", 443);
    client.set_proxy("127.0.0.1", port);
    client.set_ca_cert_path(sites->certificates.ca_pem().c_str());
    client.enable_server_certificate_verification(true);
    auto answer = client.Get("/hello");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    // The Host header carries no port because 443 is the default for HTTPS. The body shows that
    // the name came through the tunnel unchanged.
    EXPECT_EQ(answer->body, "hello maps.apps.test");

    // Without the test CA the same server is not trusted.
    httplib::SSLClient untrusted("halvorin.test", 443);
    // The host is one of the started sites on port 443, so the tunnel is no reason for a refusal
    // and the failure comes from the missing CA.
    untrusted.set_proxy("127.0.0.1", port);
    untrusted.set_ca_cert_path("/nonexistent.pem");
    untrusted.enable_server_certificate_verification(true);
    EXPECT_FALSE(untrusted.Get("/hello"));
}

// Web views accept compressed bodies; over loopback compressing is all cost
// (seconds a megabyte with brotli), so bodies go as the route made them.
TEST(TestNetwork, TextBodiesGoAsTheRouteMadeThemWhateverTheClientAccepts) {
    std::string failure;
    auto sites = TestSites::start({"editor.apps.test"}, &failure);
    ASSERT_TRUE(sites) << failure;
    // The 11 characters of the first line and 262144 spaces make 262155 bytes, a text body that
    // any compressor would shrink, so an encoded answer could not pass for the plain one.
    const std::string script = "let x = 1;\n" + std::string(256 * 1024, ' ');
    sites->server->server().Get("/app.js", [&script](const httplib::Request&, httplib::Response& res) {
        res.set_content(script, "text/javascript");
    });
    httplib::SSLClient client("editor.apps.test", 443);
    client.set_proxy("127.0.0.1", sites->tunnel->port());
    client.set_ca_cert_path(sites->certificates.ca_pem().c_str());
    // The client would otherwise unpack an encoded body itself, and the comparison below could not
    // tell it from a plain one.
    client.set_decompress(false);
    // One client makes all three requests. Naming the header replaces the one httplib would send
    // by itself, so each offer reaches the server exactly as written.
    for (const char* accepted : {"gzip, deflate, br", "br", "gzip"}) {
        auto answer = client.Get("/app.js", httplib::Headers{{"Accept-Encoding", accepted}});
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_FALSE(answer->has_header("Content-Encoding"))
            << accepted << ": " << answer->get_header_value("Content-Encoding");
        EXPECT_EQ(answer->body, script) << accepted;
    }
}

// Web views keep several connections a host open, and every host reaches this
// one server: a new connection is served at once however many others stay
// open, not once one of them has been idle for seconds.
TEST(TestNetwork, ANewConnectionIsServedWhileManyOthersStayOpen) {
    std::string failure;
    auto sites = TestSites::start({"notes.apps.test"}, &failure);
    ASSERT_TRUE(sites) << failure;
    sites->server->server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("pong", "text/plain");
    });
    // Connections idle for a minute stay open, so none of them ends while
    // this test runs.
    sites->server->server().set_keep_alive_timeout(60);
    // More than a pool of httplib's own size serves at once; each one kept
    // alive after its answer, as a web view keeps it.
    const unsigned open = std::max(8u, std::thread::hardware_concurrency()) + 4;
    // The clients live until the test ends, so every earlier connection is still open when the
    // next one asks. With 4 hardware threads there are max(8, 4) + 4 = 12 of them, with 16 there
    // are 20, and an unknown count, reported as 0, also gives 12.
    std::vector<std::unique_ptr<httplib::SSLClient>> clients;
    for (unsigned i = 0; i < open; ++i) {
        auto& client = clients.emplace_back(std::make_unique<httplib::SSLClient>("notes.apps.test", 443));
        client->set_proxy("127.0.0.1", sites->tunnel->port());
        client->set_ca_cert_path(sites->certificates.ca_pem().c_str());
        // By default the client closes its connection after each answer, and then no connections
        // would pile up.
        client->set_keep_alive(true);
        // Well below the minute the others stay open for.
        client->set_connection_timeout(20);
        // A connection that is accepted but left waiting fails after 20 seconds here, instead of
        // passing late when an idle one ends at 60.
        client->set_read_timeout(20);
        auto answer = client->Get("/ping");
        ASSERT_TRUE(answer) << "connection " << i + 1 << ": " << httplib::to_string(answer.error());
        EXPECT_EQ(answer->body, "pong");
    }
}

TEST(TestNetwork, CertificatesMadeInANamedFolderAreRemovedWithItAndAFolderInUseIsRefused) {
    std::string base = (std::filesystem::temp_directory_path() / "halvorin-ca-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string, so base holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    // Neither of these two levels exists yet, so the start below has to create both.
    const std::filesystem::path folder = std::filesystem::path(base) / "ca" / "123";
    std::vector<std::string> refusals;
    {
        // The inner block ends the life of the sites, which lets the lines after it check what
        // their destruction left behind.
        std::string failure;
        // The list of refusals is declared outside the block because the callback writes to it for
        // as long as the sites exist. It is compared only after they are gone.
        auto sites = TestSites::start({"halvorin.test"}, &failure, folder,
                                      [&](const std::string& line) { refusals.push_back(line); });
        ASSERT_TRUE(sites) << failure;
        EXPECT_EQ(sites->certificates.ca_pem(), folder / "ca.pem");
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "server.key"));
        // The second start names the folder the first one still uses. It must fail without harming
        // the first, whose tunnel still answers in the next check.
        EXPECT_FALSE(TestSites::start({"halvorin.test"}, &failure, folder));
        EXPECT_EQ(ask_proxy(sites->tunnel->port(), "CONNECT example.org:443 HTTP/1.1\r\n\r\n"), "HTTP/1.1 403 Forbidden");
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The callback gets the method and target without the HTTP version, unlike the entries of
    // refused(), which keep the whole request line. The refused second start adds nothing to the
    // list.
    EXPECT_EQ(refusals, std::vector<std::string>{"CONNECT example.org:443"});
    // Only the named folder went with the sites; the temporary folder above it is the test's own
    // to remove.
    std::filesystem::remove_all(base);
}

TEST_F(GtkTest, APageOnItsHttpsOriginLoadsThroughTheTestNetworkAndNothingElseLeaves) {
    std::string failure;
    auto sites = TestSites::start({"maps.apps.test", "halvorin.test"}, &failure);
    ASSERT_TRUE(sites) << failure;
    // The second fetch turns both outcomes into text, so its failure does not reject Promise.all
    // and the page reports once in either case. The parts are joined as origin, data and outcome.
    std::string page = "<html><body><script>"
                       "Promise.all([fetch('/data').then(function(r){return r.text()}),"
                       "fetch('https://elsewhere.example/').then(function(){return 'reached'},"
                       "function(){return 'blocked'})]).then(function(v){" +
                       report_js("location.origin+'|'+v[0]+'|'+v[1]") + "})</script></body></html>";
    sites->server->server().Get("/", [page](const httplib::Request& r, httplib::Response& res) {
        // All hosts reach the same server, so the route tells them apart by the Host header and
        // gives the page to one of them only.
        if (r.get_header_value("Host") != "maps.apps.test") {
            res.status = 404;
            return;
        }
        res.set_content(page, "text/html");
    });
    sites->server->server().Get("/data", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("data-ok", "text/plain");
    });
    ASSERT_EQ(run_until_first_report(*this, *sites, window("maps", "https://maps.apps.test/")), 0);
    EXPECT_EQ(harness.reports, (std::vector<std::string>{"https://maps.apps.test|data-ok|blocked"}));
    auto refused = sites->tunnel->refused();
    // "blocked" alone would not prove much, since a fetch from another origin also fails when the
    // answer lacks the CORS headers. The tunnel's record shows that the connection was asked for
    // and turned away there. The entry is searched for, so other refused requests do not matter.
    EXPECT_NE(std::find(refused.begin(), refused.end(), "CONNECT elsewhere.example:443 HTTP/1.1"), refused.end());
}

// An app page on maps.apps.test whose script goes to `target`; the window's
// handler lets only maps.apps.test by, and once it has refused a load the page
// reports where it is.
struct NavigationProbe {
    std::vector<std::string> handler;  // every URL the window handler was asked about
    std::vector<std::string> handed_on;  // what it refused, to be opened elsewhere
    std::vector<std::string> served;     // host and path of every request the server answered
    // Guards served alone, which the server's route fills and was_served reads.
    std::mutex mutex;

    // Sets up a chain for the page to run into: /go redirects to halvorin.test/away, which
    // redirects to maps.apps.test/back. Any address outside the chain and the start page, /back
    // included, answers with a page that reports "reached" and its URL, so a load that should have
    // been stopped shows up in the reports.
    void serve(framework::testing::TestSites& sites, const std::string& target) {
        // The script waits 200 ms before it navigates, which keeps its navigation apart from the
        // page's own load.
        std::string page =
            "<html><body><script>setTimeout(function(){location.href='" + target + "'},200)</script></body></html>";
        auto& server = sites.server->server();
        // One pattern takes every GET, whatever the host. The request is noted before an answer is
        // chosen, so was_served also sees requests that end in a redirect.
        server.Get(".*", [this, page](const httplib::Request& r, httplib::Response& res) {
            const std::string host = r.get_header_value("Host");
            {
                std::lock_guard lock(mutex);
                served.push_back(host + r.path);
            }
            if (host == "maps.apps.test" && r.path == "/") {
                res.set_content(page, "text/html");
            } else if (host == "maps.apps.test" && r.path == "/go") {
                res.set_redirect("https://halvorin.test/away");
            } else if (host == "halvorin.test" && r.path == "/away") {
                res.set_redirect("https://maps.apps.test/back");
            } else {
                res.set_content("<html><body><script>" + report_js("'reached '+location.href") + "</script></body></html>",
                                "text/html");
            }
        });
    }
    // Compares the whole text, host and path without a query, as in "maps.apps.test/go".
    bool was_served(const std::string& host_and_path) {
        std::lock_guard lock(mutex);
        return std::find(served.begin(), served.end(), host_and_path) != served.end();
    }
    WindowDesc desc() {
        auto s = window("maps", "https://maps.apps.test/");
        s.handlers.navigation = [this](App& app, const NavigationRequest& r) {
            handler.push_back(r.url);
            // Searching backwards from position 0 can only match at the start, so this asks
            // whether the URL begins with the prefix. The closing slash matters: without it a host
            // like maps.apps.test.example would pass too.
            if (r.url.rfind("https://maps.apps.test/", 0) == 0) return true;
            handed_on.push_back(r.url);
            // The script is posted and not run inside the handler, so the refusal is returned
            // first and the report tells where the page is afterwards. The app is captured by
            // value because the task runs after this call has ended, and the window is looked up
            // again in case it is gone.
            app.post([app] {
                if (auto window = app.window("maps")) (void)window->eval(report_js("'still '+location.href"));
            });
            return false;
        };
        return s;
    }
};

// The page goes to /go, which the handler lets by, so that request is sent and answered with a
// redirect. The next hop is halvorin.test/away, which the handler refuses, so neither it nor the
// /back behind it may reach the server.
TEST_F(GtkTest, EveryMainFrameRedirectHopPassesTheWindowHandlerBeforeItIsSent) {
    std::string failure;
    auto sites = TestSites::start({"maps.apps.test", "halvorin.test"}, &failure);
    ASSERT_TRUE(sites) << failure;
    NavigationProbe probe;
    probe.serve(*sites, "/go");
    ASSERT_EQ(run_until_first_report(*this, *sites, probe.desc()), 0);
    // The only report is the one posted after the refusal, and it shows the page still at its
    // first address.
    EXPECT_EQ(harness.reports, std::vector<std::string>{"still https://maps.apps.test/"});
    // The order matters: the window's first load, the script's navigation, then the redirect hop
    // as a question of its own.
    EXPECT_EQ(probe.handler, (std::vector<std::string>{"https://maps.apps.test/", "https://maps.apps.test/go",
                                                       "https://halvorin.test/away"}));
    EXPECT_EQ(probe.handed_on, std::vector<std::string>{"https://halvorin.test/away"});
    // This shows that the chain really began, so the two missing requests below are due to the
    // refusal and not to a script that never ran.
    EXPECT_TRUE(probe.was_served("maps.apps.test/go"));
    EXPECT_FALSE(probe.was_served("halvorin.test/away"));
    EXPECT_FALSE(probe.was_served("maps.apps.test/back"));
}

// Here the script names the other site directly, with no redirect between, so the handler is asked
// twice in all: for the first load and for the target.
TEST_F(GtkTest, AScriptDrivenLoadOfAnotherSiteIsRefusedBeforeItsRequestIsSent) {
    std::string failure;
    auto sites = TestSites::start({"maps.apps.test", "halvorin.test"}, &failure);
    ASSERT_TRUE(sites) << failure;
    NavigationProbe probe;
    probe.serve(*sites, "https://halvorin.test/other");
    ASSERT_EQ(run_until_first_report(*this, *sites, probe.desc()), 0);
    EXPECT_EQ(harness.reports, std::vector<std::string>{"still https://maps.apps.test/"});
    EXPECT_EQ(probe.handler,
              (std::vector<std::string>{"https://maps.apps.test/", "https://halvorin.test/other"}));
    EXPECT_EQ(probe.handed_on, std::vector<std::string>{"https://halvorin.test/other"});
    // Had the request gone out, the route would have noted it before answering, so its absence
    // shows that the refusal came first.
    EXPECT_FALSE(probe.was_served("halvorin.test/other"));
}

}  // namespace
}  // namespace halvorin::framework::gtk
