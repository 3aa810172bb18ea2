// The sample service over real TLS through its own tunnel, as the shell's
// client and web views reach it, with an injected clock.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "halvorin/core/catalog_cache.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/tool_session.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/sample/service.hpp"
#include "test_files.hpp"

namespace halvorin::sample {
namespace {

using Clock = std::chrono::system_clock;

TEST(SampleCatalog, EveryEntryPassesTheCatalogueCheckAndNoneIsDropped) {
    auto sanitized = sanitize_catalog(sample_catalog(), build::apps_domain());
    ASSERT_TRUE(sanitized) << to_string(sanitized.error());
    EXPECT_EQ(sanitized->dropped, 0u);
    auto catalog = json::parse_strict(sanitized->text);
    ASSERT_TRUE(catalog);
    std::vector<std::string> shapes;
    for (const auto& entry : (*catalog)["entries"]) {
        shapes.push_back(entry["slug"].get<std::string>() + " " + entry["installable"].get<std::string>() + " " +
                         entry.value("opens", "-") + " " + (entry.contains("device") ? entry["device"].dump() : "-"));
    }
    EXPECT_EQ(shapes, (std::vector<std::string>{"notes standalone - [\"device:notify.ask\"]",
                                                "timer standalone - [\"device:notify.ask\"]",
                                                "convert web - -", "maps standalone update []"}));
}

// The source tree's test apps as catalogue apps: listed after the sample
// apps, each entry passing the catalogue check, each served on its own origin
// with its own files and the npm files mapped onto it, and nothing outside them.
TEST(SampleTestApps, AreListedAndServedWithTheirPackageFiles) {
    std::string failure;
    auto apps = source_tree_test_apps(&failure);
    ASSERT_TRUE(apps) << failure;
    auto terminal = std::find_if(apps->begin(), apps->end(), [](const auto& app) { return app.slug == "terminal"; });
    ASSERT_NE(terminal, apps->end());

    auto sanitized = sanitize_catalog(sample_catalog(*apps), build::apps_domain());
    ASSERT_TRUE(sanitized) << to_string(sanitized.error());
    EXPECT_EQ(sanitized->dropped, 0u);
    EXPECT_EQ((*json::parse_strict(sanitized->text))["entries"].size(), 4 + apps->size());

    SampleServiceOptions options;
    options.test_apps = *apps;
    options.log = [](const std::string&) {};
    auto service = SampleService::start(std::move(options), &failure);
    ASSERT_TRUE(service) << failure;
    httplib::SSLClient web("terminal." + std::string(build::apps_domain()), 443);
    web.set_proxy("127.0.0.1", service->tunnel_port());
    web.set_ca_cert_path(service->ca_file().c_str());
    web.enable_server_certificate_verification(true);
    const std::string mapped = test::read_file(terminal->mapped.at("/xterm.mjs"));
    struct Case {
        std::string path;
        int status;
        std::string type;
    };
    for (const auto& c : std::vector<Case>{{"/", 200, "text/html; charset=utf-8"},
                                           {"/app.js", 200, "text/javascript; charset=utf-8"},
                                           {"/xterm.mjs", 200, "text/javascript; charset=utf-8"},
                                           {"/icon-192.png", 200, "image/png"},
                                           {"/app.json/../app.json", 404, ""},
                                           {"/%2e%2e/notes/app.json", 404, ""},
                                           {"/missing.js", 404, ""}}) {
        auto answer = web.Get(c.path.c_str());
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(answer->get_header_value("Content-Type"), c.type) << c.path;
        }
        if (c.path == "/xterm.mjs") {
            EXPECT_EQ(answer->body, mapped);
        }
    }
}

std::string base64url(std::string_view bytes) {
    std::string text = base64_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string challenge_of(const std::string& verifier) {
    auto digest = sha256(verifier);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string ask_tunnel(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[256];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) answer.assign(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

constexpr const char* kProof = "eyJhbGciOiJFUzI1NiJ9.eyJodG0iOiJQT1NUIn0.c2lnbmF0dXJl";
const std::string kVerifier(64, 'v');

struct SampleServiceTest : ::testing::Test {
    Clock::time_point now = Clock::time_point(std::chrono::seconds(1'800'000'000));  // 2027-01-15T08:00:00Z
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<SampleService> service;
    SampleHosts hosts = sample_hosts();
    std::optional<std::filesystem::path> state_file;

    void SetUp() override { start(); }

    void start() {
        SampleServiceOptions options;
        options.state_file = state_file;
        options.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
        options.now = [this] { return now; };
        std::string failure;
        service = SampleService::start(std::move(options), &failure);
        ASSERT_TRUE(service) << failure;
    }

    std::unique_ptr<httplib::SSLClient> client(const std::string& host) {
        auto made = std::make_unique<httplib::SSLClient>(host, 443);
        made->set_proxy("127.0.0.1", service->tunnel_port());
        made->set_ca_cert_path(service->ca_file().c_str());
        made->enable_server_certificate_verification(true);
        return made;
    }

    std::vector<std::string> log_lines() {
        std::lock_guard lock(mutex);
        return lines;
    }

    // The launcher's sign-in: authorize, then the code exchanged with its verifier.
    httplib::Result exchange(const std::string& verifier) {
        auto web = client(hosts.web);
        auto redirect = web->Get("/api/auth/oauth2/authorize?response_type=code&client_id=home&redirect_uri=" +
                                 form_encode_component("halvorin://auth/callback") + "&state=s%201&code_challenge=" +
                                 challenge_of(kVerifier) + "&code_challenge_method=S256&scope=openid");
        EXPECT_TRUE(redirect);
        EXPECT_EQ(redirect->status, 302);
        auto callback = Url::parse(redirect->get_header_value("Location"));
        EXPECT_TRUE(callback);
        std::string code, state;
        for (const auto& [name, value] : callback->query_pairs()) (name == "code" ? code : state) = value;
        EXPECT_EQ(state, "s 1");
        EXPECT_EQ(redirect->get_header_value("Location").rfind("halvorin://auth/callback?code=", 0), 0u);
        return web->Post("/api/auth/oauth2/token", {{"DPoP", kProof}},
                         form_encode({{"grant_type", "authorization_code"},
                                      {"code", code},
                                      {"code_verifier", verifier},
                                      {"redirect_uri", "halvorin://auth/callback"},
                                      {"client_id", "home"}}),
                         "application/x-www-form-urlencoded");
    }

    httplib::Headers signed_in(const std::string& token) { return {{"Authorization", "DPoP " + token}, {"DPoP", kProof}}; }
};

TEST_F(SampleServiceTest, SignInWithItsVerifierGivesTheTokenAndTheReminderTwoMinutesLater) {
    auto refused = exchange(std::string(64, 'w'));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, R"({"error":"invalid_grant"})");

    now += std::chrono::seconds(30);  // signed in at 08:00:30
    auto answer = exchange(kVerifier);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    auto token = json::parse_strict(answer->body);
    ASSERT_TRUE(token);
    EXPECT_EQ((*token)["token_type"], "DPoP");
    EXPECT_EQ((*token)["user"], (json::Json{{"id", kSampleUserId}, {"email", sample_email()}, {"name", kSampleName}}));
    const std::string access = (*token)["access_token"];

    auto api = client(hosts.api);
    for (const char* path : {"/v1/me/shell-schedules", "/v1/me/apps", "/v1/me/shell-pins"}) {
        auto anonymous = api->Get(path);
        ASSERT_TRUE(anonymous);
        EXPECT_EQ(anonymous->status, 401) << path;
        auto without_proof = api->Get(path, {{"Authorization", "DPoP " + access}});
        EXPECT_EQ(without_proof->status, 401) << path;
    }
    auto schedules = api->Get("/v1/me/shell-schedules", signed_in(access));
    ASSERT_TRUE(schedules);
    EXPECT_EQ(schedules->body,
              R"({"apps":[{"app":"timer","schedules":[{"id":"sample","rule":{"kind":"once","at":"2027-01-15T08:03"},)"
              R"("tz":"UTC","payload":{"title":"Sample reminder","body":"Two minutes after you signed in.","path":"/"}}]}]})");
    EXPECT_EQ(api->Get("/v1/me/apps", signed_in(access))->body, R"({"apps":[]})");

    auto pinned = api->Put("/v1/me/shell-pins", signed_in(access), R"({"pins":["timer"]})", "application/json");
    EXPECT_EQ(pinned->body, R"({"pins":["timer"]})");
    EXPECT_EQ(api->Put("/v1/me/shell-pins", signed_in(access), R"({"pins":[1]})", "application/json")->status, 400);
    EXPECT_EQ(api->Get("/v1/me/shell-pins", signed_in(access))->body, R"({"pins":["timer"]})");

    // A refresh token is good once; the access token lasts an hour.
    auto refresh = form_encode({{"grant_type", "refresh_token"}, {"refresh_token", (*token)["refresh_token"]}});
    auto web = client(hosts.web);
    EXPECT_EQ(web->Post("/api/auth/oauth2/token", {{"DPoP", kProof}}, refresh, "application/x-www-form-urlencoded")->status,
              200);
    EXPECT_EQ(web->Post("/api/auth/oauth2/token", {{"DPoP", kProof}}, refresh, "application/x-www-form-urlencoded")->status,
              400);
    EXPECT_EQ(web->Post("/api/auth/oauth2/token", refresh, "application/x-www-form-urlencoded")->status, 400);
    now += std::chrono::hours(1);
    EXPECT_EQ(api->Get("/v1/me/apps", signed_in(access))->status, 401);
}

TEST_F(SampleServiceTest, AToolSessionCookieShowsThePersonOnTheToolPageUntilItEnds) {
    auto answer = exchange(kVerifier);
    ASSERT_TRUE(answer);
    const std::string access = (*json::parse_strict(answer->body))["access_token"];
    auto web = client(hosts.web);

    EXPECT_EQ(web->Post("/api/shell/tool-session", "{}", "application/json")->status, 401);
    auto session = web->Post("/api/shell/tool-session", signed_in(access), "{}", "application/json");
    ASSERT_TRUE(session);
    auto now_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    auto parsed = parse_session_answer(session->body, now_ms);
    ASSERT_TRUE(parsed) << session->body;
    EXPECT_EQ(parsed->name, "__Iuvkkk-viftnuzq.wkunmia_cjcoa");

    auto page = [&](const std::string& cookie) {
        auto got = cookie.empty() ? web->Get("/convert") : web->Get("/convert", {{"Cookie", cookie}});
        return got->body.find("Signed in as Sample Person") != std::string::npos ? "in" : "out";
    };
    const std::string pair = parsed->name + "=" + parsed->value;
    EXPECT_STREQ(page(""), "out");
    EXPECT_STREQ(page(pair), "in");
    EXPECT_STREQ(page("theme=dark; " + pair), "in");
    EXPECT_STREQ(page(pair + "x"), "out");
    EXPECT_STREQ(page(parsed->name + "=wrong"), "out");
    EXPECT_STREQ(page("x" + pair), "out");
    EXPECT_STREQ(page("a=b;" + pair + ";c=d"), "in");

    auto ended = web->Delete("/api/shell/tool-session", signed_in(access),
                             json::dump_compact(json::Json{{"sessionId", parsed->sessionId}}), "application/json");
    EXPECT_EQ(ended->status, 204);
    EXPECT_STREQ(page(pair), "out");

    // The app sign-in broker gets a code only for a sample app's own callback.
    auto app_request = [&](const std::string& client_id, const std::string& redirect) {
        json::Json body = {{"response_type", "code"}, {"client_id", client_id}, {"redirect_uri", redirect},
                           {"state", "st"},           {"code_challenge", "abc"}, {"code_challenge_method", "S256"}};
        return web->Post("/api/shell/authorize", signed_in(access), json::dump_compact(body), "application/json")->status;
    };
    const std::string notes = "https://notes." + std::string(build::apps_domain()) + "/auth/callback";
    EXPECT_EQ(app_request("notes", notes), 200);
    EXPECT_EQ(app_request("timer", notes), 400);
    EXPECT_EQ(app_request("home", notes), 400);
}

TEST_F(SampleServiceTest, EachRequestIsOneLogLineWithItsHeadersAndSecretsOnlyByLength) {
    auto api = client(hosts.api);
    api->set_default_headers({{"User-Agent", "Halvorin/0.3.4 (macos)"}});
    auto catalog = api->Get("/v1/catalog?shell=0.3.4&platform=macos&store=direct");
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->status, 200);
    EXPECT_EQ(catalog->body, sample_catalog());
    EXPECT_EQ(catalog->get_header_value("Cache-Control"), "max-age=60");
    const std::string etag = catalog->get_header_value("ETag");
    EXPECT_TRUE(is_valid_etag(etag)) << etag;
    EXPECT_EQ(api->Get("/v1/catalog", {{"If-None-Match", etag}})->status, 304);
    api->Get("/v1/me/apps", {{"Authorization", "DPoP secret-token-value"}});

    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    const std::string& first = lines[0];
    EXPECT_EQ(first.rfind("service: GET https://" + hosts.api + "/v1/catalog?shell=0.3.4&platform=macos&store=direct -> 200",
                          0),
              0u)
        << first;
    EXPECT_NE(first.find("| User-Agent: Halvorin/0.3.4 (macos)"), std::string::npos) << first;
    EXPECT_EQ(first.find("Cookie"), std::string::npos);
    EXPECT_EQ(first.find("Origin"), std::string::npos);
    EXPECT_EQ(first.find("REMOTE_ADDR"), std::string::npos);
    EXPECT_NE(lines[2].find("| Authorization: (23 bytes)"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find("secret-token-value"), std::string::npos);
}

TEST_F(SampleServiceTest, PathsTheSampleDoesNotOfferAnswer404AndOtherHostsAreRefusedByTheTunnel) {
    struct Case {
        std::string host, method, path;
        int status;
    };
    const std::vector<Case> cases = {
        {hosts.web, "POST", "/i/v0/e/", 404},
        {hosts.api, "PUT", "/v1/push/subscription", 404},
        {hosts.api, "DELETE", "/v1/push/subscription", 204},
        {hosts.api, "POST", "/v1/store-purchases", 404},
        {hosts.web, "GET", "/terms", 200},
        {hosts.web, "GET", "/nowhere", 404},
        {hosts.downloads, "GET", "/updates/latest.json", 200},
        {hosts.apps[0], "GET", "/", 200},
        {hosts.apps[0], "GET", "/auth/callback", 200},
        {hosts.apps[0], "GET", "/icons/notes-192.png", 200},
        {hosts.apps[0], "GET", "/icons/timer-192.png", 404},
    };
    for (const auto& c : cases) {
        auto web = client(c.host);
        auto answer = c.method == "GET"    ? web->Get(c.path.c_str())
                      : c.method == "PUT"  ? web->Put(c.path.c_str(), "{}", "application/json")
                      : c.method == "POST" ? web->Post(c.path.c_str(), "{}", "application/json")
                                           : web->Delete(c.path.c_str());
        ASSERT_TRUE(answer) << c.host << c.path;
        EXPECT_EQ(answer->status, c.status) << c.method << " " << c.host << c.path;
    }
    auto latest = client(hosts.downloads)->Get("/updates/latest.json");
    EXPECT_EQ((*json::parse_strict(latest->body))["version"], std::string(build::kVersion));

    // An app's icon and manifest as the launcher's icon command reads them.
    auto notes = client(hosts.apps[0]);
    auto icon = notes->Get("/icon-192.png");
    EXPECT_EQ(icon->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto manifest = json::parse_strict(notes->Get("/manifest.webmanifest")->body);
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["icons"][0]["src"], "/icons/notes-192.png");
    EXPECT_EQ((*manifest)["icons"][0]["sizes"], "192x192");

    // (httplib's client locks itself up on a refused CONNECT, so the ask is made by hand.)
    EXPECT_EQ(ask_tunnel(service->tunnel_port(), "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n"),
              "HTTP/1.1 403 Forbidden");
    auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "tunnel refused CONNECT example.org:443"), lines.end());
}

// A scratch folder removed with the test.
struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sample-service-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

TEST_F(SampleServiceTest, ARestartKeepsTheSessionsAndPinsUntilEverySessionIsRevoked) {
    ScratchFolder folder;
    state_file = folder.path / "run" / "service-sessions.json";
    service.reset();
    start();
    {
        auto lines = log_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("no sessions kept at"), std::string::npos) << lines[0];
    }

    auto answer = exchange(kVerifier);
    ASSERT_EQ(answer->status, 200) << answer->body;
    auto token = *json::parse_strict(answer->body);
    const std::string access = token["access_token"];
    const std::string refresh = form_encode({{"grant_type", "refresh_token"}, {"refresh_token", token["refresh_token"]}});
    client(hosts.api)->Put("/v1/me/shell-pins", signed_in(access), R"({"pins":["timer"]})", "application/json");
    auto tool = client(hosts.web)->Post("/api/shell/tool-session", signed_in(access), "{}", "application/json");
    auto cookie = *json::parse_strict(tool->body);
    const std::string pair = cookie["name"].get<std::string>() + "=" + cookie["value"].get<std::string>();

    // What a signed-in launcher and tool window ask after the service restarts.
    struct Seen {
        int apps, refresh;
        bool tool_page;
        std::string pins;
    };
    auto ask = [&] {
        auto api = client(hosts.api);
        auto web = client(hosts.web);
        Seen seen;
        seen.apps = api->Get("/v1/me/apps", signed_in(access))->status;
        seen.pins = api->Put("/v1/me/shell-pins", signed_in(access), R"({"pins":["timer"]})", "application/json")->body;
        seen.tool_page = web->Get("/convert", {{"Cookie", pair}})->body.find("Signed in as") != std::string::npos;
        seen.refresh =
            web->Post("/api/auth/oauth2/token", {{"DPoP", kProof}}, refresh, "application/x-www-form-urlencoded")->status;
        return seen;
    };
    service.reset();
    lines.clear();
    start();
    EXPECT_TRUE(log_lines().empty()) << "a kept file loads without a word";
    auto kept = ask();
    EXPECT_EQ(kept.apps, 200);
    EXPECT_EQ(kept.pins, R"({"pins":["timer"]})");
    EXPECT_TRUE(kept.tool_page);
    EXPECT_EQ(kept.refresh, 200);

    // Revoked sessions stay revoked across a restart; the pins are the person's.
    service->revoke_all_sessions();
    service.reset();
    start();
    auto revoked = ask();
    EXPECT_EQ(revoked.apps, 401);
    EXPECT_EQ(revoked.pins, R"({"error":"unauthorized"})");
    EXPECT_FALSE(revoked.tool_page);
    EXPECT_EQ(revoked.refresh, 400);
    auto again = exchange(kVerifier);
    const std::string access2 = (*json::parse_strict(again->body))["access_token"];
    EXPECT_EQ(client(hosts.api)->Get("/v1/me/shell-pins", signed_in(access2))->body, R"({"pins":["timer"]})");

    // A damaged file starts empty with one line, and is written whole again.
    std::ofstream(*state_file, std::ios::trunc) << "{\"format\":1,";
    service.reset();
    lines.clear();
    start();
    auto damaged = log_lines();
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_NE(damaged[0].find("are damaged; starting with none"), std::string::npos) << damaged[0];
    EXPECT_EQ(client(hosts.api)->Get("/v1/me/apps", signed_in(access2))->status, 401);
    ASSERT_EQ(exchange(kVerifier)->status, 200);
    EXPECT_FALSE(std::filesystem::exists(state_file->string() + ".tmp"));
    auto rewritten = json::parse_strict(read_small_file(state_file->parent_path(), "service-sessions.json", 65536).value());
    ASSERT_TRUE(rewritten);
    EXPECT_EQ((*rewritten)["accessTokens"].size(), 1u);
}

TEST_F(SampleServiceTest, IconsAreCacheableAndRevalidatedByTheirETag) {
    for (const char* path : {"/icon-192.png", "/icons/notes-192.png"}) {
        auto notes = client(hosts.apps[0]);
        auto icon = notes->Get(path);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->status, 200) << path;
        EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(icon->get_header_value("Cache-Control"), "public, max-age=86400");
        const std::string etag = icon->get_header_value("ETag");
        EXPECT_TRUE(is_valid_etag(etag)) << etag;
        auto again = notes->Get(path, {{"If-None-Match", etag}});
        EXPECT_EQ(again->status, 304) << path;
        EXPECT_TRUE(again->body.empty());
        EXPECT_EQ(notes->Get(path, {{"If-None-Match", "\"other\""}})->status, 200);
    }
}

// A held deletion gets no answer until it is let go; then it deletes as
// usual. The service stops even with one still held.
TEST_F(SampleServiceTest, HeldDeletionsWaitUnansweredUntilLetGoAndDeleteThen) {
    auto answer = exchange(kVerifier);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const std::string access = (*json::parse_strict(answer->body))["access_token"];
    service->hold_deletions(true);
    auto deleting = std::async(std::launch::async, [&] {
        auto result = client(hosts.web)->Post("/api/shell/delete-account", signed_in(access), R"({"confirm":"delete"})",
                                              "application/json");
        return result ? std::to_string(result->status) + " " + result->body : std::string("no answer");
    });
    for (int i = 0; i < 500 && service->held_deletions() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(service->held_deletions(), 1);
    EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Meanwhile everything else is answered.
    EXPECT_EQ(client(hosts.api)->Get("/v1/me/apps", signed_in(access))->status, 200);
    service->hold_deletions(false);
    EXPECT_EQ(deleting.get(), R"(200 {"result":"deleted"})");
    EXPECT_EQ(service->held_deletions(), 0);
    EXPECT_EQ(client(hosts.api)->Get("/v1/me/apps", signed_in(access))->status, 401);

    const std::string again = (*json::parse_strict(exchange(kVerifier)->body))["access_token"];
    service->hold_deletions(true);
    auto left = std::async(std::launch::async, [&] {
        return !!client(hosts.web)->Post("/api/shell/delete-account", signed_in(again), R"({"confirm":"delete"})",
                                         "application/json");
    });
    for (int i = 0; i < 500 && service->held_deletions() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(service->held_deletions(), 1);
    service.reset();
    left.get();
}

TEST_F(SampleServiceTest, AnUnreachableServiceRefusesConnectionsAndComesBackOnItsPort) {
    const int port = service->port();
    auto accepts = [port] {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    };
    ASSERT_TRUE(service->set_reachable(false));
    EXPECT_FALSE(accepts());
    ASSERT_TRUE(service->set_reachable(true));
    EXPECT_TRUE(accepts());
    EXPECT_EQ(service->port(), port);
    auto back = client(hosts.api)->Get("/v1/catalog");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, 200);
}

}  // namespace
}  // namespace halvorin::sample
