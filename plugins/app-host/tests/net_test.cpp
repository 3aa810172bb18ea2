/*
 * Exercises the launcher's commands that fetch app icons, accept icon data and write desktop
 * shortcuts. AppOrigins runs a local HTTPS server and reroutes the apps' hosts to it, so the real
 * client code makes its requests while the tests script the answers and read the recorded order.
 * The NetCommands fixture starts a test application on top of that, with a catalogue placed in its
 * cache. Many tests check what was not requested or written as well as the reply, since refusals
 * must come before any side effect.
 */
#include "halvorin/app_host/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "halvorin/app_host/shortcuts.hpp"
#include "halvorin/framework/testing/test_network.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;
using framework::testing::TestCertificates;
using framework::testing::TlsTestServer;
using testing::start_test_app;
using testing::TempDir;

constexpr std::string_view kLauncher = "_launcher";
const std::string kSignature = "\x89PNG\r\n\x1a\n";
const std::string kRefusedNet = "not a page the launcher opens outside itself";

// Only the first eight bytes are PNG; the rest is filler, which is enough because the code under
// test judges a body by signature and size. Different fill letters let a test tell two icons
// apart.
std::string png_of(std::size_t size, char fill = 'p') {
    std::string png = kSignature;
    png.resize(size, fill);
    return png;
}

struct FetchAnswer {
    // With its defaults this is also the default constructor, which answers_[key] needs. Being
    // implicit, it lets tests write an answer as a braced list such as {200, png}.
    FetchAnswer(int status = 404, std::string body = {}, std::string location = {})
        : status(status), body(std::move(body)), location(std::move(location)) {}
    int status;
    std::string body;
    std::string location;
};

// The apps' origins on one loopback HTTPS server: answers by host and path,
// every request recorded as "host path".
class AppOrigins {
public:
    static constexpr std::string_view kDomain = "apps.halvorin.example";

    // The order matters: the certificates must name the hosts before the server is built from
    // them, and the server must have started before its port can go into the routes.
    AppOrigins() {
        std::vector<std::string> hosts;
        for (auto slug : {"chess", "go", "maps", "dead"}) hosts.push_back(host(slug));
        std::string failure;
        auto made = TestCertificates::make(hosts, &failure);
        if (!made) {
            ADD_FAILURE() << failure;
            return;
        }
        certificates_.emplace(std::move(*made));
        server_ = std::make_unique<TlsTestServer>(*certificates_);
        server_->server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // Routing changes only where the connection goes, so Host still carries the app's own
            // name. A key looks like "chess.apps.halvorin.example /icon-192.png".
            std::string key = req.get_header_value("Host") + " " + req.path;
            std::lock_guard lock(mutex_);
            // Recorded before the lookup, so requests that end in 404 are seen too. The lock is
            // needed because the handler runs on the server's threads while the test reads and
            // changes the same data.
            seen_.push_back(key);
            auto found = answers_.find(key);
            if (found == answers_.end()) {
                res.status = 404;
                return;
            }
            res.status = found->second.status;
            if (!found->second.location.empty()) res.set_header("Location", found->second.location);
            res.set_content(found->second.body, "application/octet-stream");
        });
        if (!server_->start()) ADD_FAILURE() << "the test server did not start";
        const std::string port = std::to_string(server_->port());
        std::vector<std::string> routes;
        // The first host and port are those of the requested address, the second pair is where the
        // connection really goes.
        for (auto slug : {"chess", "go", "maps"}) routes.push_back(host(slug) + ":443:127.0.0.1:" + port);
        // The host "dead" leads to a port that refuses connections, which gives a transport error
        // instead of an HTTP status.
        routes.push_back(host("dead") + ":443:127.0.0.1:" + std::to_string(closed_port()));
        // The routing is a global setting of the HTTP client. The certificate authority goes with
        // it, so that the client accepts the server's certificates.
        set_http_test_routing(HttpTestRouting{routes, certificates_->ca_pem().string()});
    }
    ~AppOrigins() {
        // Cleared while the server still exists, so later requests in this process are not sent to
        // a port that is gone.
        set_http_test_routing(std::nullopt);
        if (refusing_ >= 0) ::close(refusing_);
    }

    static std::string host(std::string_view slug) { return std::string(slug) + "." + std::string(kDomain); }

    void answer(std::string_view slug, std::string_view path, FetchAnswer answer) {
        std::lock_guard lock(mutex_);
        answers_[host(slug) + " " + std::string(path)] = std::move(answer);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Drops the scripted answers along with the record, so a loop can start each round clean;
    // afterwards every path answers 404 until answer() is called again.
    void forget() {
        std::lock_guard lock(mutex_);
        seen_.clear();
        answers_.clear();
    }

private:
    // A port bound and never listened on: connections are refused, and no
    // other test can take the port meanwhile.
    int closed_port() {
        refusing_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which makes bind choose a free one; getsockname
        // then reads back which port it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(refusing_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(refusing_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }

    int refusing_ = -1;
    std::optional<TestCertificates> certificates_;
    std::unique_ptr<TlsTestServer> server_;
    std::mutex mutex_;
    std::map<std::string, FetchAnswer> answers_;
    std::vector<std::string> seen_;
};

// "maps" is marked as installable from the web, which makes pinning skip the icon download. "dead"
// is listed so that it passes the catalogue check and fails only at the connection.
constexpr std::string_view kCatalogue =
    R"({"entries":[{"slug":"chess","name":"Chess"},{"slug":"go","name":"Go"},)"
    R"({"slug":"maps","name":"Maps","installable":"web"},{"slug":"dead","name":"Dead"}]})";

// Filling the cache directly lets slugs be checked without a catalogue request, which would
// otherwise show up among the recorded ones.
void keep_catalogue(framework::App& app) {
    auto& state = app.state().get<AppHostState>();
    std::lock_guard lock(state.catalog.mutex);
    state.catalog.value = CatalogCache{std::string(kCatalogue), std::nullopt, 0, 60, 0};
}

// Success becomes compact JSON and failure the bare error text, so one string comparison covers
// both: true reads "true", a refused slug "not an app slug".
std::string net_text_of(const Result<json::OrderedJson, HostError>& result) {
    return result ? json::dump_compact(*result) : describe_host_error(result.error());
}

class NetCommands : public ::testing::Test {
protected:
    NetCommands() {
        testing::TestAppOptions options;
        options.applications_dir = apps_dir.path() / "applications";
        options.executable = "/opt/h/halvorin";
        test = start_test_app(options);
        keep_catalogue(*test->app);
    }

    // The icon bytes of an app_icon answer; nothing for null or an error.
    std::optional<std::string> icon(std::string_view slug) {
        auto answer = app_icon(*test->app, kLauncher, std::string(slug));
        if (!answer) {
            ADD_FAILURE() << describe_host_error(answer.error());
            return std::nullopt;
        }
        if (answer->is_null()) return std::nullopt;
        std::string bytes;
        // The answer is a JSON array of byte values, so 137 turns back into the byte 0x89 that
        // starts a PNG.
        for (const auto& number : *answer) bytes += static_cast<char>(number.get<unsigned>());
        return bytes;
    }

    AppOrigins origins;
    TempDir apps_dir;
    // Declared last, so the application is built after the routing is in place and destroyed
    // before the origins and the directory it uses.
    std::unique_ptr<testing::TestApp> test;
};

TEST_F(NetCommands, IconFromTheOriginsFixedPath) {
    // The two ends of the accepted range: a body of exactly kMaxIconBytes and the bare signature.
    // The single recorded request shows that a good icon makes the manifest unnecessary.
    for (const std::string& png : {png_of(kMaxIconBytes), kSignature}) {
        origins.forget();
        origins.answer("chess", "/icon-192.png", {200, png});
        EXPECT_EQ(icon("chess"), png);
        EXPECT_EQ(origins.seen(), std::vector<std::string>{"chess.apps.halvorin.example /icon-192.png"});
    }
}

TEST_F(NetCommands, AnythingButAnIconAsksTheManifest) {
    // In turn: one byte too many, a JPEG, an empty body, seven of the eight signature bytes, a
    // redirect, and a PNG sent with status 404.
    const std::vector<FetchAnswer> not_icons = {
        {200, png_of(kMaxIconBytes + 1)}, {200, "\xff\xd8\xff\xe0 a JPEG"}, {200, ""},
        {200, kSignature.substr(0, 7)},   {301, "", "https://go.apps.halvorin.example/icon-192.png"},
        {404, png_of(100)},
    };
    for (const auto& answer : not_icons) {
        origins.forget();
        origins.answer("chess", "/icon-192.png", answer);
        // The redirect's target holds a valid icon, so following it would show up both in the
        // result and as a request to "go".
        origins.answer("go", "/icon-192.png", {200, png_of(100)});
        EXPECT_EQ(icon("chess"), std::nullopt);
        EXPECT_EQ(origins.seen(), (std::vector<std::string>{"chess.apps.halvorin.example /icon-192.png",
                                                            "chess.apps.halvorin.example /manifest.webmanifest"}))
            << answer.status << " " << answer.body.size();
    }
}

TEST_F(NetCommands, ManifestPickIsFetched) {
    // The first icon is only maskable and is passed over; the second lists "any" among its
    // purposes and is picked. Their bodies differ, so the result proves which one was fetched.
    origins.answer("chess", "/manifest.webmanifest",
                   {200, R"({"icons":[{"src":"/icons/a.png","sizes":"192x192","purpose":"maskable"},)"
                         R"({"src":"/icons/b.png","sizes":"192x192","purpose":"maskable any"}]})"});
    origins.answer("chess", "/icons/a.png", {200, png_of(50, 'a')});
    origins.answer("chess", "/icons/b.png", {200, png_of(50, 'b')});
    EXPECT_EQ(icon("chess"), png_of(50, 'b'));
    EXPECT_EQ(origins.seen().back(), "chess.apps.halvorin.example /icons/b.png");

    // The pick answering 404, or with no icon, ends in null after three requests.
    for (const FetchAnswer& picked : {FetchAnswer{404, png_of(50)}, FetchAnswer{200, "not a png"}}) {
        // Without this the requests of the round before would be counted too. The three are the
        // fixed path, the manifest and the picked icon.
        origins.forget();
        origins.answer("chess", "/manifest.webmanifest", {200, R"({"icons":[{"src":"/icons/b.png","sizes":"192x192"}]})"});
        origins.answer("chess", "/icons/b.png", picked);
        EXPECT_EQ(icon("chess"), std::nullopt);
        EXPECT_EQ(origins.seen().size(), 3u);
    }
}

TEST(ManifestIconPick, FirstFittingEntry) {
    auto pick = [](std::string_view icons) {
        return pick_manifest_icon(R"({"name":"x","icons":[)" + std::string(icons) + "]}");
    };
    // Placed after an unfit entry, this one shows that the search skips that entry and goes on,
    // rather than giving up on the manifest.
    const std::string good = R"({"src":"/icons/good.png","sizes":"192x192"})";
    struct Case { std::string icons; std::optional<std::string> expected; };
    // The name between /icons/ and .png may be empty or up to 80 characters long; 81 are refused.
    // Sizes must be exactly 192x192. A purpose must contain the whole word "any", so "anything"
    // fails, while a missing purpose or one that is not a string counts as fitting.
    const std::vector<Case> cases = {
        {good, "/icons/good.png"},
        {R"({"src":"/icons/.png","sizes":"192x192"})", "/icons/.png"},
        {R"({"src":"/icons/)" + std::string(80, 'a') + R"(.png","sizes":"192x192"})",
         "/icons/" + std::string(80, 'a') + ".png"},
        {R"({"src":"/icons/)" + std::string(81, 'a') + R"(.png","sizes":"192x192"})", std::nullopt},
        {R"({"src":"/icons/a b.png","sizes":"192x192"},)" + good, "/icons/good.png"},
        {R"({"src":"/x/a.png","sizes":"192x192"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/a.PNG","sizes":"192x192"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/a_b.png","sizes":"192x192"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/../a.png","sizes":"192x192"},)" + good, "/icons/good.png"},
        {R"({"src":"https://chess.apps.halvorin.example/icons/a.png","sizes":"192x192"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/a.png","sizes":"192x192 512x512"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/a.png","sizes":"512x512"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/a.png"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/a.png","sizes":"192x192","purpose":"maskable  any"})", "/icons/a.png"},
        {R"({"src":"/icons/a.png","sizes":"192x192","purpose":"any maskable"})", "/icons/a.png"},
        {R"({"src":"/icons/a.png","sizes":"192x192","purpose":"anything"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/a.png","sizes":"192x192","purpose":3})", "/icons/a.png"},
        {R"("/icons/a.png",{"src":5,"sizes":"192x192"},)" + good, "/icons/good.png"},
        {R"({"src":"/icons/a.png","sizes":"512x512"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pick(c.icons), c.expected) << c.icons;

    // An array at the top, a missing list, an object in its place and broken JSON give no icon.
    // Neither does a repeated "icons" key whose last value is empty.
    for (std::string_view unusable : {R"([{"src":"/icons/a.png","sizes":"192x192"}])", R"({"name":"x"})",
                                      R"({"icons":{}})", "not json",
                                      R"({"icons":[{"src":"/icons/a.png","sizes":"192x192"}],"icons":[]})"}) {
        EXPECT_EQ(pick_manifest_icon(unusable), std::nullopt) << unusable;
    }
    std::string padded = R"({"icons":[{"src":"/icons/a.png","sizes":"192x192"}]})";
    // Trailing spaces keep the JSON valid, so the size alone decides: exactly kMaxManifestBytes is
    // read, one byte more is refused.
    padded.resize(kMaxManifestBytes, ' ');
    EXPECT_EQ(pick_manifest_icon(padded), "/icons/a.png");
    padded += ' ';
    EXPECT_EQ(pick_manifest_icon(padded), std::nullopt);
}

TEST_F(NetCommands, AppIconErrors) {
    auto text = [&](std::string_view caller, std::string slug) { return net_text_of(app_icon(*test->app, caller, slug)); };
    // A failed connection is reported as an error, unlike a 404, which ends in null. It leaves no
    // record either, because it does not reach the test server.
    EXPECT_EQ(text(kLauncher, "dead"), "Couldn't connect to server");
    EXPECT_EQ(text(kLauncher, "Notes"), "not an app slug");
    EXPECT_EQ(text(kLauncher, "xn--chess"), "not an app slug");
    EXPECT_EQ(text(kLauncher, "unknown"), "unknown app");
    // An app may not even ask for its own icon; the caller is what counts.
    EXPECT_EQ(text("chess", "chess"), "only the launcher may do this");
    EXPECT_TRUE(origins.seen().empty());
}

TEST_F(NetCommands, KeepIconChecksAndKeepsNothing) {
    auto text = [&](std::string slug, std::string png) { return net_text_of(keep_icon(*test->app, kLauncher, slug, png)); };
    const std::string alphabet = "ABCXYZabcxyz0189+/=";
    EXPECT_EQ(text("chess", std::string(kMaxIconBytes, 'A')), "false");
    // These 19 characters are not a whole number of base64 groups, so being accepted shows that
    // the alphabet is checked but not the padding or length.
    EXPECT_EQ(text("chess", alphabet), "false");
    EXPECT_EQ(text("chess", ""), "false");
    EXPECT_EQ(text("chess", std::string(kMaxIconBytes + 1, 'A')), kRefusedNet);
    EXPECT_EQ(text("chess", "AA\nAA"), kRefusedNet);
    EXPECT_EQ(text("chess", "AA-A"), kRefusedNet);
    EXPECT_EQ(text("chess", "AA_A"), kRefusedNet);
    EXPECT_EQ(text("Chess", "AAAA"), "not an app slug");
    // This and the "nope" pair below fix the order of the checks: slug form first, then the icon
    // text, then the catalogue. With two faults at once, the earlier check gives the error.
    EXPECT_EQ(text("Chess", "AA-A"), "not an app slug");
    EXPECT_EQ(text("nope", "AAAA"), "unknown app");
    EXPECT_EQ(text("nope", "AA-A"), kRefusedNet);
    EXPECT_EQ(net_text_of(keep_icon(*test->app, "chess", "chess", "AAAA")), "only the launcher may do this");
    EXPECT_FALSE(fs::exists(test->dir / "shortcut-icons"));
    EXPECT_FALSE(fs::exists(apps_dir / "applications"));
}

// Pins

class PinShortcut : public NetCommands {
protected:
    std::string pin(std::string slug, std::string name, std::string_view caller = kLauncher) {
        return net_text_of(pin_shortcut(*test->app, caller, slug, name));
    }
    fs::path applications() const { return apps_dir / "applications"; }
    // A file that can't be opened reads as an empty string, so a missing entry shows up as a
    // failed comparison.
    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path icon_path(std::string_view slug) const {
        return test->dir / "shortcut-icons" / (std::string(slug) + ".png");
    }
};

TEST_F(PinShortcut, WritesTheEntryWithTheDownloadedIcon) {
    origins.answer("chess", "/icon-192.png", {200, png_of(300, 'c')});
    EXPECT_EQ(pin("chess", "Chess: Pro/2"), "true");
    // The colon and the slash are kept out of the file name, while the Name line inside keeps the
    // title as given.
    EXPECT_EQ(read(applications() / "Chess Pro 2.desktop"),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Chess: Pro/2\n"
              "Exec=/opt/h/halvorin halvorin://open/chess\nIcon=" +
                  icon_path("chess").string() + "\nTerminal=false\n");
    EXPECT_EQ(read(icon_path("chess")), png_of(300, 'c'));

    EXPECT_EQ(pin("chess", "Salt & Pepper"), "true");
    EXPECT_NE(read(applications() / "Salt & Pepper.desktop").find("\nName=Salt & Pepper\n"), std::string::npos);
}

// An installed copy's shortcut starts the install tree's stable path, which
// outlives the version the running program came from.
TEST_F(PinShortcut, StartsTheStableProgramWhenOneIsGiven) {
    // Must be managed before the pin. Exec then names this program instead of the fixture's
    // /opt/h/halvorin.
    test->app->state().manage(std::make_shared<ShortcutProgram>(ShortcutProgram{"/opt/h/current/bin/halvorin-shell"}));
    EXPECT_EQ(pin("maps", "Maps"), "true");
    const std::string entry = read(applications() / "Maps.desktop");
    EXPECT_NE(entry.find("\nExec=/opt/h/current/bin/halvorin-shell halvorin://open/maps\n"), std::string::npos) << entry;
}

TEST_F(PinShortcut, DefaultIconWithoutADownloadedOne) {
    // Obtained through an app that needs no download, then used as the reference for the two
    // failed downloads below.
    const std::string default_icon = [&] {
        EXPECT_EQ(pin("maps", "Maps"), "true");  // a web-installable app: no download
        return read(icon_path("maps"));
    }();
    EXPECT_TRUE(origins.seen().empty());
    EXPECT_TRUE(default_icon.starts_with(kSignature));
    // IHDR: 192 by 192, 8 bits, RGBA.
    EXPECT_EQ(default_icon.substr(16, 10), std::string("\0\0\0\xc0\0\0\0\xc0\x08\x06", 10));

    origins.answer("chess", "/icon-192.png", {200, png_of(kMaxIconBytes + 1)});  // falls to the manifest: 404
    EXPECT_EQ(pin("chess", "Chess"), "true");
    EXPECT_EQ(read(icon_path("chess")), default_icon);
    // The connection error that app_icon reports does not stop a pin; the shortcut is still
    // written, with the default icon.
    EXPECT_EQ(pin("dead", "Dead"), "true");  // unreachable
    EXPECT_EQ(read(icon_path("dead")), default_icon);
}

TEST_F(PinShortcut, RefusalsBeforeAnythingIsFetchedOrWritten) {
    struct Case { std::string caller; std::string slug; std::string name; std::string expected; };
    // The name limit is 60 characters, so 61 fail, as do blank names and control characters. The
    // bytes c2 85 are U+0085, a control character in UTF-8; the literal is split there so that the
    // b is not read as part of the hex escape.
    const Case cases[] = {
        {"chess", "chess", "Chess", "only the launcher may do this"},
        {"_launcher", "Chess", "Chess", "not an app slug"},
        {"_launcher", "chess", std::string(61, 'a'), kRefusedNet},
        {"_launcher", "chess", "   ", kRefusedNet},
        {"_launcher", "chess", "", kRefusedNet},
        {"_launcher", "chess", "a\tb", kRefusedNet},
        {"_launcher", "chess", "a\xc2\x85" "b", kRefusedNet},
        {"_launcher", "nope", "Nope", "unknown app"},
    };
    for (const auto& c : cases) EXPECT_EQ(pin(c.slug, c.name, c.caller), c.expected) << c.name;
    EXPECT_TRUE(origins.seen().empty());
    EXPECT_FALSE(fs::exists(applications()));

    // Exactly 60 characters pass, which also shows that the refusals above were not caused by the
    // set-up.
    EXPECT_EQ(pin("chess", std::string(60, 'a')), "true");
    EXPECT_TRUE(fs::exists(applications() / (std::string(60, 'a') + ".desktop")));
}

TEST(PinShortcutStore, AppStoreBuildWritesNothing) {
    TempDir apps;
    testing::TestAppOptions options;
    options.config = testing::test_config(Platform::macos, StoreChannel::appstore);
    options.applications_dir = apps.path() / "applications";
    options.executable = "/opt/h/halvorin";
    auto test = start_test_app(options);
    keep_catalogue(*test->app);
    EXPECT_EQ(net_text_of(pin_shortcut(*test->app, kLauncher, "chess", "Chess")), "false");
    // The catalogue is consulted before the store channel matters, so an unknown slug is still an
    // error, while a known one gets a plain false.
    EXPECT_EQ(net_text_of(pin_shortcut(*test->app, kLauncher, "nope", "Nope")), "unknown app");
    EXPECT_FALSE(fs::exists(apps.path() / "applications"));
    EXPECT_FALSE(fs::exists(test->dir / "shortcut-icons"));
}

}  // namespace
}  // namespace halvorin::app_host
