// The sample service: one HTTPS server for every sample host, routed by the
// Host header, with the sign-in, the person's data and the pages in memory
// (and the sessions and pins also in a file, when one is given).

#include "halvorin/sample/service.hpp"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>

#include "halvorin/core/config.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/testing/sites.hpp"
#include "launcher_release.hpp"
#include "saved_sessions.hpp"
#include "site_files.hpp"

namespace halvorin::sample {

namespace {

using Clock = std::chrono::system_clock;
using httplib::Request;
using httplib::Response;

// `tool_session` gives this name to the client and `session_cookies` looks for it in requests, so
// both must use the same constant.
constexpr std::string_view kCookieName = "__Iuvkkk-viftnuzq.wkunmia_cjcoa";
// `authorize` accepts only this target and redirects to it, and `token` demands it again in the
// exchange.
constexpr std::string_view kLauncherRedirect = "halvorin://auth/callback";
// Used for both the stored expiry and the `expires_in` sent to the client, so the two agree.
constexpr std::int64_t kAccessLifetimeS = 3600;
// 30 days are 2,592,000,000 ms, more than a 32-bit int holds; the LL makes the whole product 64
// bits wide.
constexpr std::int64_t kToolSessionLifetimeMs = 30LL * 24 * 3600 * 1000;
constexpr std::size_t kBodyLimit = 1024 * 1024;
// Icons change only with a new app version: a day, as an icon host allows.
constexpr const char* kIconCaching = "public, max-age=86400";

// The text is twice as long as `bytes`: 32 random bytes give 64 hex digits. `start` runs
// `sodium_init` before any request can get here.
std::string random_hex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return hex_lower(raw);
}

// base64url without padding, as PKCE's S256 writes the challenge.
std::string base64url(std::string_view bytes) {
    // A 32-byte SHA-256 digest becomes 44 characters ending in one '='; without it 43 remain, the
    // length of an S256 challenge.
    std::string text = base64_encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

bool is_base64url(std::string_view text) {
    // The unsigned parameter matters: `isalnum` is undefined for the negative values a plain char
    // can have. An empty text is refused.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

// A DPoP proof is a compact JWS: three base64url parts. Only the shape is checked.
bool is_proof_shaped(std::string_view proof) {
    // "a.b.c" passes. "a..c" fails on its empty middle part, and "a.b.c.d" fails because the third
    // part would contain a dot, which is not in the alphabet.
    auto first = proof.find('.');
    if (first == std::string_view::npos) return false;
    auto second = proof.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    return is_base64url(proof.substr(0, first)) && is_base64url(proof.substr(first + 1, second - first - 1)) &&
           is_base64url(proof.substr(second + 1));
}

std::string without_port(std::string host) {
    auto colon = host.rfind(':');
    // "host:8443" becomes "host". A bracketed IPv6 host is left whole, since its last colon may
    // belong to the address.
    if (colon != std::string::npos && host.find(']') == std::string::npos) host.erase(colon);
    return host;
}

std::string content_type_of(std::string_view path) {
    auto ends = [&](std::string_view suffix) {
        return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    // ".mjs" needs its own test because it does not end in ".js".
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".wasm")) return "application/wasm";
    if (ends(".webmanifest")) return "application/manifest+json";
    return "application/octet-stream";
}

const SiteFile* find_site_file(std::string_view path) {
    for (const auto& file : site_files()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

// On false the response is untouched, so a caller can go on to its other routes and finally to its
// 404.
bool serve_file(Response& response, std::string_view path) {
    const SiteFile* file = find_site_file(path);
    if (!file) return false;
    response.set_content(std::string(file->bytes), content_type_of(path).c_str());
    return true;
}

void send_json(Response& response, int status, const json::OrderedJson& body) {
    response.status = status;
    response.set_content(json::dump_compact(body), "application/json");
}

void send_error(Response& response, int status, std::string_view code) {
    send_json(response, status, json::OrderedJson{{"error", code}});
}

std::optional<std::string> form_value(const QueryPairs& pairs, std::string_view name) {
    std::optional<std::string> value;
    for (const auto& [key, text] : pairs) {
        // There is no early exit, so the last of several equal names wins: "a=1&a=2" gives "2" for
        // a.
        if (key == name) value = text;
    }
    return value;
}

// Anything that parses but is not an object, such as a list or a bare string, counts as no body,
// so callers can look up members at once.
std::optional<json::Json> json_body(const Request& request) {
    auto parsed = json::parse_strict(request.body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return std::move(*parsed);
}

// A missing member and one that is not a string both give nothing, while an empty string is
// returned as it is.
std::optional<std::string> text_member(const json::Json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The values of every session cookie in a Cookie header ("a=1; b=2").
std::vector<std::string> session_cookies(std::string_view header) {
    std::vector<std::string> values;
    while (!header.empty()) {
        auto end = header.find(';');
        std::string_view pair = header.substr(0, end);
        // Each round cuts one pair off the front. For "a=1; b=2" the first leaves " b=2", whose
        // leading space is stripped next time; after the last pair the view is empty and the loop
        // ends.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        // Only the first '=' separates name and value, so a value may contain more of them.
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == kCookieName) {
            values.emplace_back(pair.substr(equals + 1));
        }
    }
    return values;
}

// "YYYY-MM-DDTHH:MM" in UTC, at least `ahead` after `from` on a whole minute.
std::string utc_minute_after(Clock::time_point from, std::chrono::seconds ahead) {
    // Rounding up comes after adding: 10:00:20 plus two minutes is 10:02:20 and gives 10:03, while
    // 10:00:00 gives 10:02. Rounding down would fall short of `ahead`.
    auto at = std::chrono::ceil<std::chrono::minutes>(from + ahead);
    std::time_t seconds = Clock::to_time_t(std::chrono::time_point_cast<Clock::duration>(at));
    std::tm parts{};
    // `gmtime_r` writes into a local, whereas `gmtime` shares one buffer among the server's
    // threads.
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &parts);
    return text;
}

// Fractions of a millisecond are cut off, so a time that was saved and restored can be slightly
// earlier than the original.
std::int64_t epoch_ms(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

Clock::time_point from_epoch_ms(std::int64_t ms) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

// Log lines carry outside text: anything but printable ASCII becomes "?".
std::string printable(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    }
    return out;
}

}  // namespace

// Holds everything the request threads share. `mutex` guards the sign-in state, the pins, the tool
// sessions and the hold flags with their counters. The options, hosts, catalog and launcher are
// settled in `start` and only read afterwards, so handlers use them without the lock.
struct SampleService::Impl {
    SampleServiceOptions options;
    SampleHosts hosts = sample_hosts();
    std::unique_ptr<framework::testing::TestSites> sites;
    std::string catalog = sample_catalog();
    // An entity tag must be quoted; inside are the first 16 hex digits of the hash. `start`
    // computes it again after replacing the catalog, as the tag has to change with the content.
    std::string catalog_etag = "\"" + sha256_hex(catalog).substr(0, 16) + "\"";

    std::mutex mutex;
    // Codes are not part of the saved state, so a sign-in that has not been exchanged when the
    // service stops must begin again.
    std::map<std::string, std::string> codes;          // launcher code → PKCE challenge
    std::map<std::string, Clock::time_point> tokens;   // access token → expiry
    std::set<std::string> refresh_tokens;
    std::optional<Clock::time_point> signed_in_at;
    // Must stay an array of strings: `save` and `pins_answer` read every element as a string
    // without checking.
    json::Json pins = json::Json::array();
    std::map<std::string, std::string> tool_sessions;  // session id → cookie value
    std::optional<LauncherPublication> launcher;       // the published launcher update
    // Deletions held unanswered (tests), and the end of the hold.
    bool deletions_held = false;
    // Set only by the destructor and never cleared; both waits give up when they see it.
    bool stopping = false;
    // Counts the requests inside the wait. The count changes under the lock, and a request that
    // need not wait keeps the lock throughout, so `held_deletions` never sees it.
    int deletions_waiting = 0;
    std::condition_variable deletions_let_go;
    // Test apps' pages held busy (tests): their "/held" requests wait.
    bool pages_held = false;
    int pages_waiting = 0;
    std::condition_variable pages_let_go;

    // The server goes first: its threads use everything below, and a held
    // deletion lets its thread go.
    ~Impl() {
        {
            // Setting the flag under the lock means a request cannot test its condition, miss the
            // change and then sleep. The lock has to be free again before `sites.reset()`, as
            // woken requests need it to finish.
            std::lock_guard lock(mutex);
            stopping = true;
        }
        deletions_let_go.notify_all();
        pages_let_go.notify_all();
        // Members are destroyed in reverse order of declaration, so without this the mutex and the
        // maps would go before `sites`, while server threads could still be using them.
        sites.reset();
    }

    // Expiry, the sign-in time and the saved state all use this clock, so a test that sets
    // `options.now` moves them together. Some callers hold the lock, so the callback must not call
    // back into a service method that takes it.
    Clock::time_point now() const { return options.now ? options.now() : Clock::now(); }
    // `save` and `revoke_all_sessions` log with the lock held, so `options.log` must not call a
    // service method that locks; the mutex is not recursive.
    void log(const std::string& line) const {
        if (options.log) {
            options.log(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    void handle(const Request& request, Response& response);
    void web(const Request& request, Response& response);
    void api(const Request& request, Response& response);
    void app(std::string_view slug, const Request& request, Response& response);
    void test_app(const SampleTestApp& app, const Request& request, Response& response);
    void test_app_file(const std::filesystem::path& folder, const std::map<std::string, std::filesystem::path>& mapped,
                       const Request& request, Response& response);

    // Sign-in.
    void authorize(const Request& request, Response& response);
    void token(const Request& request, Response& response);
    json::OrderedJson issue_tokens(Clock::time_point at);  // under the lock
    bool signed_in(const Request& request);
    bool require_sign_in(const Request& request, Response& response);

    // The person's things.
    void shell_authorize(const Request& request, Response& response);
    void tool_session(const Request& request, Response& response);
    void delete_account(const Request& request, Response& response);
    void convert_page(const Request& request, Response& response);
    void pins_answer(const Request& request, Response& response);
    void schedules(Response& response);
    void icon(std::string_view file, const Request& request, Response& response);

    // The kept state (under the lock).
    void restore(const SavedSessions& saved);
    void save();
    void end_sessions();
};

// Called from `start` before the server exists, which is why no lock is taken there. Tokens that
// expired in the meantime may come back, but `signed_in` compares the expiry on every request.
void SampleService::Impl::restore(const SavedSessions& saved) {
    for (const auto& [token, expires] : saved.access_tokens) tokens[token] = from_epoch_ms(expires);
    refresh_tokens = saved.refresh_tokens;
    tool_sessions = saved.tool_sessions;
    if (saved.signed_in_at) signed_in_at = from_epoch_ms(*saved.signed_in_at);
    pins = json::Json::array();
    for (const auto& pin : saved.pins) pins.push_back(pin);
}

// The caller holds the lock, so this must not take it. Without a state file nothing happens. A
// failed write is only logged: the request that caused it still succeeds and the state in memory
// stays in force.
void SampleService::Impl::save() {
    if (!options.state_file) return;
    SavedSessions saved;
    for (const auto& [token, expires] : tokens) saved.access_tokens[token] = epoch_ms(expires);
    saved.refresh_tokens = refresh_tokens;
    saved.tool_sessions = tool_sessions;
    if (signed_in_at) saved.signed_in_at = epoch_ms(*signed_in_at);
    for (const auto& pin : pins) saved.pins.push_back(pin.get<std::string>());
    if (auto failure = store_saved_sessions(*options.state_file, saved, epoch_ms(now()))) {
        log("service: the sessions could not be kept: " + *failure);
    }
}

// Leaves the pins alone and does not write the file; a caller that wants the change to survive a
// restart must call `save` afterwards.
void SampleService::Impl::end_sessions() {
    tokens.clear();
    refresh_tokens.clear();
    tool_sessions.clear();
    signed_in_at.reset();
}

// Routes by exact host name first; the chosen method then routes by path and HTTP method. A host
// that matches none of the lists gets a 404.
void SampleService::Impl::handle(const Request& request, Response& response) {
    const std::string host = without_port(request.get_header_value("Host"));
    if (host == hosts.web) return web(request, response);
    if (host == hosts.api) return api(request, response);
    if (host == hosts.downloads) {
        // The running version, so no update is offered.
        if (request.method == "GET" && request.path == "/updates/latest.json") {
            return send_json(response, 200,
                             json::OrderedJson{{"version", build::kVersion}, {"platforms", json::OrderedJson::object()}});
        }
        if (launcher && request.method == "GET" && request.path.starts_with("/launcher/")) {
            // "/launcher/" has 10 characters, so "/launcher/manifest.json" asks for
            // "manifest.json". A name the publication does not know falls through to the 404
            // below.
            if (auto bytes = published_launcher_file(*launcher, request.path.substr(10))) {
                return response.set_content(std::move(*bytes), "application/octet-stream");
            }
        }
        response.status = 404;
        return;
    }
    for (const auto& app_host : hosts.apps) {
        // The first label of the host is the app's slug: "timer.<apps domain>" gives "timer". The
        // view points into the local `host`, which lives until the call returns.
        if (host == app_host) return app(std::string_view(host).substr(0, host.find('.')), request, response);
    }
    for (const auto& test : options.test_apps) {
        // Frame hosts serve the "frames" subfolder of their test app, without its mapped files. An
        // empty frame host means the app has none and must not match a request with an empty Host.
        if (!test.frame_host.empty() && host == test.frame_host) {
            return test_app_file(test.folder / "frames", {}, request, response);
        }
    }
    response.status = 404;
}

void SampleService::Impl::web(const Request& request, Response& response) {
    const std::string& path = request.path;
    const std::string& method = request.method;
    if (path == "/api/auth/oauth2/authorize" && method == "GET") return authorize(request, response);
    if (path == "/api/auth/oauth2/token" && method == "POST") return token(request, response);
    if (path == "/api/shell/authorize" && method == "POST") return shell_authorize(request, response);
    if (path == "/api/shell/tool-session" && (method == "POST" || method == "DELETE")) {
        return tool_session(request, response);
    }
    if (path == "/api/shell/delete-account" && (method == "GET" || method == "POST")) {
        return delete_account(request, response);
    }
    if (method == "GET" && path == "/convert") return convert_page(request, response);
    if (method == "GET") {
        for (const char* page : {"account", "pricing", "terms", "privacy"}) {
            // If the site files lack a page, `serve_file` returns false and the request ends in
            // the 404 below.
            if (path == std::string("/") + page && serve_file(response, std::string("web/") + page + ".html")) return;
        }
        if (path == "/site.css" && serve_file(response, "web/site.css")) return;
    }
    // The beacon, store purchases and anything else the sample does not offer.
    response.status = 404;
}

void SampleService::Impl::api(const Request& request, Response& response) {
    const std::string& path = request.path;
    const std::string& method = request.method;
    if (path == "/v1/catalog" && method == "GET") {
        // A client that already has this catalog gets a 304 without a body. The tag and the
        // caching header are set after the branch, so both answers carry them.
        if (request.get_header_value("If-None-Match") == catalog_etag) {
            response.status = 304;
        } else {
            response.set_content(catalog, "application/json");
        }
        response.set_header("ETag", catalog_etag);
        response.set_header("Cache-Control", "max-age=60");
        return;
    }
    if (path == "/v1/push/subscription" && method == "DELETE") {
        response.status = 204;
        return;
    }
    if (path.rfind("/v1/me/", 0) == 0) {
        // The sign-in check comes before the path is looked at, so an unknown path below /v1/me/
        // answers 401 to a signed-out client and 404 to a signed-in one.
        if (!require_sign_in(request, response)) return;
        if (path == "/v1/me/shell-pins" && (method == "GET" || method == "PUT")) return pins_answer(request, response);
        if (path == "/v1/me/recommendations" && method == "GET") {
            return send_json(response, 200, json::OrderedJson{{"slugs", {"notes", "timer"}}});
        }
        if (path == "/v1/me/apps" && method == "GET") {
            return send_json(response, 200, json::OrderedJson{{"apps", json::OrderedJson::array()}});
        }
        if (path == "/v1/me/shell-schedules" && method == "GET") return schedules(response);
    }
    // PUT /v1/push/subscription (no push token on this system), store purchases…
    response.status = 404;
}

void SampleService::Impl::app(std::string_view slug, const Request& request, Response& response) {
    // Test apps are tried first, so one with the slug of a built-in app takes its place.
    for (const auto& test : options.test_apps) {
        if (test.slug == slug) return test_app(test, request, response);
    }
    const std::string& path = request.path;
    const std::string folder = "apps/" + std::string(slug) + "/";
    if (request.method == "GET") {
        if (path == "/" && serve_file(response, folder + "index.html")) return;
        if ((path == "/app.js" || path == "/manifest.webmanifest") &&
            serve_file(response, folder + path.substr(1))) {
            return;
        }
        // The same icon is available under two paths; for the slug "timer" the second is
        // "/icons/timer-192.png".
        if (path == "/icon-192.png" || path == "/icons/" + std::string(slug) + "-192.png") {
            return icon(folder + "icon-192.png", request, response);
        }
        if (path == "/app.css" && serve_file(response, "apps/shared/app.css")) return;
        if (path == "/auth/callback" && serve_file(response, "apps/shared/callback.html")) return;
    }
    response.status = 404;
}

// A test app's files, read when asked for: its mapped package files, then its
// own folder's (no hidden names, no way out of the folder).
// "/held" answers once no hold is on: a page that asks for it synchronously is
// busy until the test lets it go. "/no-content" answers 204: a navigation to it
// leaves the page where it is.
void SampleService::Impl::test_app(const SampleTestApp& test, const Request& request, Response& response) {
    if (request.path == "/no-content") {
        response.status = 204;
        return;
    }
    if (request.path == "/held") {
        std::unique_lock lock(mutex);
        ++pages_waiting;
        // Waiting releases the mutex, so other requests go on and `hold_pages` can end the hold.
        // With no hold on, the condition is true at once and the answer goes straight out.
        pages_let_go.wait(lock, [this] { return !pages_held || stopping; });
        --pages_waiting;
        response.status = 200;
        response.set_header("Cache-Control", "no-store");
        response.set_content("released", "text/plain");
        return;
    }
    test_app_file(test.folder, test.mapped, request, response);
}

void SampleService::Impl::test_app_file(const std::filesystem::path& folder,
                                        const std::map<std::string, std::filesystem::path>& mapped_files,
                                        const Request& request, Response& response) {
    // The answer is a 404 until the file has been read, so each early return below needs no status
    // of its own.
    response.status = 404;
    if (request.method != "GET") return;
    const std::string path = request.path == "/" ? "/index.html" : request.path;
    std::filesystem::path file;
    // Mapped files are matched by their exact request path and come before the folder, so a
    // mapping can replace a file of the same name.
    if (auto mapped = mapped_files.find(path); mapped != mapped_files.end()) {
        file = mapped->second;
    } else if (path.find("/.") == std::string::npos && path.find('\\') == std::string::npos) {
        file = folder / path.substr(1);
    } else {
        return;
    }
    std::ifstream in(file, std::ios::binary);
    // On Linux a directory can be opened like a file, so a successful open is not enough and the
    // kind is checked too.
    if (!in || !std::filesystem::is_regular_file(file)) return;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    response.status = 200;
    // The type follows the requested path, not the file on disk, so a mapped file is sent as what
    // its public name says.
    response.set_content(bytes.str(), content_type_of(path).c_str());
}

// Icons as an icon host sends them: cacheable for a day and revalidated by
// their ETag, so a page that shows them again asks for nothing.
void SampleService::Impl::icon(std::string_view file, const Request& request, Response& response) {
    const SiteFile* found = find_site_file(file);
    if (!found) {
        response.status = 404;
        return;
    }
    const std::string etag = "\"" + sha256_hex(found->bytes).substr(0, 16) + "\"";
    // Both headers are set before the comparison, so a 304 also renews the day of caching.
    response.set_header("Cache-Control", kIconCaching);
    response.set_header("ETag", etag);
    if (request.get_header_value("If-None-Match") == etag) {
        response.status = 304;
        return;
    }
    response.set_content(std::string(found->bytes), "image/png");
}

// There is no sign-in page: a well-formed request is granted at once with a redirect that carries
// a code. A missing parameter reads as "" and fails its comparison; `state` has to be present but
// may be empty, as it is only handed back.
void SampleService::Impl::authorize(const Request& request, Response& response) {
    auto param = [&](const char* name) { return request.get_param_value(name); };
    if (param("response_type") != "code" || param("client_id") != "home" || param("redirect_uri") != kLauncherRedirect ||
        param("code_challenge_method") != "S256" || !is_base64url(param("code_challenge")) ||
        !request.has_param("state")) {
        response.status = 400;
        response.set_content("This sign-in request is not one the sample service takes.", "text/plain");
        return;
    }
    std::string code = random_hex(16);
    {
        std::lock_guard lock(mutex);
        // The challenge waits under its code until `token` compares it with the hash of the
        // verifier.
        codes[code] = param("code_challenge");
    }
    // The state comes from the client, so it is form-encoded again to keep characters such as '&'
    // from splitting the redirect's query.
    response.set_redirect(std::string(kLauncherRedirect) + "?" +
                          form_encode({{"code", code}, {"state", param("state")}}));
}

// Changes the token maps but does not save them; both callers call `save` before they answer. Each
// call issues a new access token and a new refresh token together.
json::OrderedJson SampleService::Impl::issue_tokens(Clock::time_point at) {
    std::string access = random_hex(32);
    std::string refresh = random_hex(32);
    tokens[access] = at + std::chrono::seconds(kAccessLifetimeS);
    refresh_tokens.insert(refresh);
    return json::OrderedJson{{"access_token", access},
                             {"token_type", "DPoP"},
                             {"expires_in", kAccessLifetimeS},
                             {"refresh_token", refresh},
                             {"user", {{"id", kSampleUserId}, {"email", sample_email()}, {"name", kSampleName}}}};
}

void SampleService::Impl::token(const Request& request, Response& response) {
    if (!is_proof_shaped(request.get_header_value("DPoP"))) return send_error(response, 400, "invalid_dpop_proof");
    const QueryPairs form = form_decode(request.body);
    const auto grant = form_value(form, "grant_type");
    const auto at = now();
    // Held from the lookup to the saved result, so two requests with the same code or refresh
    // token cannot both find it.
    std::lock_guard lock(mutex);
    // `grant` is an optional: a form without a grant type equals neither text and ends at
    // "unsupported_grant_type".
    if (grant == "authorization_code") {
        auto code = form_value(form, "code").value_or("");
        auto verifier = form_value(form, "code_verifier").value_or("");
        auto found = codes.find(code);
        if (found == codes.end()) return send_error(response, 400, "invalid_grant");
        // A code is good for one exchange, whether it succeeds or not.
        std::string challenge = found->second;
        // The challenge was copied out first, since erasing invalidates `found`.
        codes.erase(found);
        auto digest = sha256(verifier);
        // The view covers the raw digest bytes, not hex, because S256 encodes the bytes
        // themselves. `digest` has to outlive it.
        std::string_view digest_bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
        // PKCE allows verifiers of 43 to 128 characters; a missing one has become "" and fails
        // here. The hash of the verifier must equal the challenge given to `authorize`, which ties
        // the exchange to the client that began the sign-in.
        if (verifier.size() < 43 || verifier.size() > 128 || base64url(digest_bytes) != challenge ||
            form_value(form, "redirect_uri") != std::string(kLauncherRedirect)) {
            return send_error(response, 400, "invalid_grant");
        }
        // Set only by a code exchange. A refresh leaves it as it is, so the reminder from
        // `schedules` keeps its time for the whole sign-in.
        signed_in_at = at;
        auto issued = issue_tokens(at);
        save();
        return send_json(response, 200, issued);
    }
    if (grant == "refresh_token") {
        auto refresh = form_value(form, "refresh_token").value_or("");
        // Erasing is the check and the use in one step: 0 means the token was unknown or already
        // spent. The client must go on with the new refresh token from the answer.
        if (refresh_tokens.erase(refresh) == 0) return send_error(response, 400, "invalid_grant");
        auto issued = issue_tokens(at);
        save();
        return send_json(response, 200, issued);
    }
    send_error(response, 400, "unsupported_grant_type");
}

// Takes the lock itself, so it must not be called with the lock held; the handlers therefore check
// the sign-in before they lock.
bool SampleService::Impl::signed_in(const Request& request) {
    const std::string authorization = request.get_header_value("Authorization");
    constexpr std::string_view kPrefix = "DPoP ";
    // `rfind` with position 0 only tests the start of the text, so "DPoP " must come first and in
    // this exact case.
    if (authorization.rfind(kPrefix, 0) != 0 || !is_proof_shaped(request.get_header_value("DPoP"))) return false;
    std::lock_guard lock(mutex);
    auto found = tokens.find(authorization.substr(kPrefix.size()));
    // A token is no longer good at the very moment of its expiry.
    return found != tokens.end() && now() < found->second;
}

// When this returns false the 401 is already complete, and the caller must return without touching
// the response.
bool SampleService::Impl::require_sign_in(const Request& request, Response& response) {
    if (signed_in(request)) return true;
    response.set_header("WWW-Authenticate", "DPoP");
    send_error(response, 401, "unauthorized");
    return false;
}

void SampleService::Impl::shell_authorize(const Request& request, Response& response) {
    if (!require_sign_in(request, response)) return;
    auto body = json_body(request);
    if (!body) return send_error(response, 400, "invalid_request");
    auto client = text_member(*body, "client_id").value_or("");
    // The client id must be the first label of an app host. `start` adds the test apps to that
    // list, so they can sign in the same way.
    bool known = std::any_of(hosts.apps.begin(), hosts.apps.end(),
                             [&](const std::string& host) { return host.substr(0, host.find('.')) == client; });
    // The callback is built from the client id and must match exactly: "timer" may only return to
    // its own host's /auth/callback, not to another app's.
    std::string callback = "https://" + client + "." + std::string(build::apps_domain()) + "/auth/callback";
    if (!known || text_member(*body, "response_type") != "code" || text_member(*body, "redirect_uri") != callback ||
        text_member(*body, "code_challenge_method") != "S256" || !text_member(*body, "state")) {
        return send_error(response, 400, "invalid_request");
    }
    // This code is not entered in `codes`, so the launcher's `token` route would refuse it.
    send_json(response, 200, json::OrderedJson{{"code", random_hex(16)}});
}

void SampleService::Impl::tool_session(const Request& request, Response& response) {
    if (!require_sign_in(request, response)) return;
    auto body = json_body(request);
    if (!body) return send_error(response, 400, "invalid_request");
    std::lock_guard lock(mutex);
    if (request.method == "DELETE") {
        // An unknown or missing session id is no error: the answer is 204 either way, so a client
        // can repeat the request.
        if (auto id = text_member(*body, "sessionId")) tool_sessions.erase(*id);
        save();
        response.status = 204;
        return;
    }
    // The old session ends under the same lock that adds the new one, so no other request sees
    // both or neither.
    if (auto replaces = text_member(*body, "replaces")) tool_sessions.erase(*replaces);
    std::string id = "ts-" + random_hex(8);
    std::string value = random_hex(32);
    // The value is the cookie's content, which `convert_page` looks for; the id only names the
    // session for a later replacement or deletion.
    tool_sessions[id] = value;
    save();
    auto expires = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count() +
                   kToolSessionLifetimeMs;
    send_json(response, 200,
              json::OrderedJson{{"name", kCookieName}, {"value", value}, {"sessionId", id}, {"expiresAt", expires}});
}

void SampleService::Impl::delete_account(const Request& request, Response& response) {
    if (!require_sign_in(request, response)) return;
    if (request.method == "GET") return send_json(response, 200, json::OrderedJson{{"plan", "none"}});
    auto body = json_body(request);
    if (!body || text_member(*body, "confirm") != "delete") return send_error(response, 400, "invalid_request");
    // The sample account is not deleted; its sessions end, as they would.
    std::unique_lock lock(mutex);
    // A test can watch this count through `held_deletions` to know that the request has arrived
    // before it lets go.
    ++deletions_waiting;
    // The mutex is free during the wait, so other requests still see the sessions alive. It is
    // held again on return, so the changes below happen as one step.
    deletions_let_go.wait(lock, [this] { return !deletions_held || stopping; });
    --deletions_waiting;
    // A service that stops deletes nothing more.
    if (stopping) return send_error(response, 503, "unavailable");
    end_sessions();
    // `end_sessions` keeps the pins, so they are cleared here, before `save` writes the state
    // once.
    pins = json::Json::array();
    save();
    send_json(response, 200, json::OrderedJson{{"result", "deleted"}});
}

void SampleService::Impl::convert_page(const Request& request, Response& response) {
    const SiteFile* file = find_site_file("web/convert.html");
    if (!file) {
        response.status = 404;
        return;
    }
    bool known = false;
    {
        // The header may hold several cookies of this name, so all their values are collected, and
        // one that matches a current tool session is enough.
        const auto sent = session_cookies(request.get_header_value("Cookie"));
        std::lock_guard lock(mutex);
        for (const auto& [id, value] : tool_sessions) {
            known = known || std::find(sent.begin(), sent.end(), value) != sent.end();
        }
    }
    // A copy is filled in, as the site file's own bytes serve every later request.
    std::string page(file->bytes);
    const std::string marker = "{{account}}";
    page.replace(page.find(marker), marker.size(),
                 known ? std::string("Signed in as ") + kSampleName : std::string("Not signed in"));
    // The page says who is signed in, so a stored copy could be wrong after the session changes.
    response.set_header("Cache-Control", "no-store");
    response.set_content(page, "text/html; charset=utf-8");
}

void SampleService::Impl::pins_answer(const Request& request, Response& response) {
    std::lock_guard lock(mutex);
    if (request.method == "PUT") {
        auto parsed = json::parse_strict(request.body);
        // `list` points into `parsed`, which therefore has to live until the pins are copied.
        const json::Json* list = parsed && parsed->is_object() && parsed->contains("pins") ? &(*parsed)["pins"] : nullptr;
        // These limits, 100 pins of at most 64 bytes, match those of `parse_saved_sessions`. If
        // more were let in here, the saved file would be rejected as a whole at the next start,
        // sessions included.
        bool good = list && list->is_array() && list->size() <= 100 &&
                    std::all_of(list->begin(), list->end(),
                                [](const json::Json& pin) {
                                    return pin.is_string() && pin.get_ref<const std::string&>().size() <= 64;
                                });
        if (!good) return send_error(response, 400, "invalid_request");
        // A PUT replaces the whole list, and an empty list clears it. The code below then answers
        // with the list as stored, the same as for a GET.
        pins = *list;
        save();
    }
    json::OrderedJson answer = json::OrderedJson::array();
    for (const auto& pin : pins) answer.push_back(pin.get<std::string>());
    send_json(response, 200, json::OrderedJson{{"pins", answer}});
}

void SampleService::Impl::schedules(Response& response) {
    std::optional<Clock::time_point> since;
    {
        // Only the copy needs the lock; building the answer works on `since`.
        std::lock_guard lock(mutex);
        since = signed_in_at;
    }
    json::OrderedJson apps = json::OrderedJson::array();
    // The sign-in time can be missing although the request was signed in, if the sessions ended
    // after the check; the list is then empty.
    if (since) {
        json::OrderedJson reminder = {
            {"id", "sample"},
            {"rule", {{"kind", "once"}, {"at", utc_minute_after(*since, std::chrono::minutes(2))}}},
            {"tz", "UTC"},
            {"payload", {{"title", "Sample reminder"}, {"body", "Two minutes after you signed in."}, {"path", "/"}}}};
        apps.push_back({{"app", "timer"}, {"schedules", {reminder}}});
    }
    send_json(response, 200, json::OrderedJson{{"apps", apps}});
}

// The order matters: libsodium first, then the hosts and the catalog, the launcher update and the
// kept sessions, and the server last, so that requests meet a complete state. A null result means
// failure.
std::unique_ptr<SampleService> SampleService::start(SampleServiceOptions options, std::string* failure) {
    // A negative result is a failure; 1 only means that libsodium was already started.
    if (sodium_init() < 0) {
        if (failure) *failure = "libsodium did not start";
        return nullptr;
    }
    std::unique_ptr<SampleService> service(new SampleService());
    service->impl_ = std::make_unique<Impl>();
    Impl& impl = *service->impl_;
    impl.options = std::move(options);
    for (const auto& test : impl.options.test_apps) {
        // The test apps' hosts must be in the list before `hosts.all()` is passed to the sites
        // below, and `handle` finds them there too.
        impl.hosts.apps.push_back(test.slug + "." + std::string(build::apps_domain()));
        if (!test.frame_host.empty()) impl.hosts.frames.push_back(test.frame_host);
    }
    impl.catalog = sample_catalog(impl.options.test_apps);
    impl.catalog_etag = "\"" + sha256_hex(impl.catalog).substr(0, 16) + "\"";
    if (impl.options.launcher_updates) {
        // `publish_sample_launcher` counts in seconds, unlike the saved sessions, which use
        // milliseconds. A test clock also moves the manifest's dates.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(impl.now().time_since_epoch()).count();
        auto published = publish_sample_launcher(*impl.options.launcher_updates, static_cast<std::uint64_t>(now));
        if (!published) {
            if (failure) *failure = "the launcher update: " + published.error();
            return nullptr;
        }
        impl.launcher = std::move(*published);
    }
    if (impl.options.state_file) {
        auto loaded = load_saved_sessions(*impl.options.state_file);
        // A problem with the file does not stop the service; `saved` is then empty and the start
        // goes on.
        if (loaded.problem) impl.log("service: " + *loaded.problem);
        impl.restore(loaded.saved);
    }
    // The callbacks keep a reference to `impl`, which stays valid because the Impl is on the heap
    // and its destructor ends the server first.
    auto refused = [&impl](const std::string& line) { impl.log("tunnel refused " + printable(line)); };
    impl.sites = framework::testing::TestSites::start(impl.hosts.all(), failure, impl.options.ca_folder, refused);
    if (!impl.sites) return nullptr;

    auto& server = impl.sites->server->server();
    server.set_payload_max_length(kBodyLimit);
    // One handler takes every path and method, and `handle` does the routing, since the library's
    // own patterns do not look at the Host header.
    auto handler = [&impl](const Request& request, Response& response) { impl.handle(request, response); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
    server.Options(".*", handler);
    // One line per request: what came, what went, and the headers it carried
    // (secrets by their length only).
    server.set_logger([&impl](const Request& request, const Response& response) {
        std::string line = "service: " + printable(request.method) + " https://" +
                           printable(without_port(request.get_header_value("Host"))) + printable(request.target) +
                           " -> " + std::to_string(response.status);
        for (const auto& [name, value] : request.headers) {
            // The HTTP library adds these four entries itself; the client did not send them.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
            std::string lower = name;
            // Header names ignore case, so they are compared in lower case, while the line shows
            // the name as it came.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            bool secret = lower == "authorization" || lower == "dpop" || lower == "cookie";
            line += " | " + printable(name) + ": " +
                    (secret ? "(" + std::to_string(value.size()) + " bytes)" : printable(value));
        }
        impl.log(line);
    });
    return service;
}

SampleService::~SampleService() = default;

void SampleService::revoke_all_sessions() {
    std::lock_guard lock(impl_->mutex);
    impl_->end_sessions();
    // Without this the revoked sessions would come back from the state file at the next start. The
    // pins are kept.
    impl_->save();
    impl_->log("service: every session revoked");
}

bool SampleService::set_reachable(bool reachable) {
    auto& server = *impl_->sites->server;
    // Only the listening changes; sessions and pins stay in memory. Stopping always reports true,
    // while starting again reports what `listen_again` returns.
    return reachable ? server.listen_again() : (server.stop_listening(), true);
}

void SampleService::hold_deletions(bool held) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->deletions_held = held;
    }
    // Also called when a hold begins, which does no harm: a woken request checks its condition
    // again and goes back to waiting.
    impl_->deletions_let_go.notify_all();
}

void SampleService::hold_pages(bool held) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pages_held = held;
    }
    // Every waiting page is woken, since one release ends the hold for all of them.
    impl_->pages_let_go.notify_all();
}

int SampleService::held_pages() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pages_waiting;
}

int SampleService::held_deletions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->deletions_waiting;
}

// These accessors use `sites` without a check, as `start` returns a service only when the sites
// are running.
int SampleService::port() const { return impl_->sites->server->port(); }
int SampleService::tunnel_port() const { return impl_->sites->tunnel->port(); }
std::filesystem::path SampleService::ca_file() const { return impl_->sites->certificates.ca_pem(); }
framework::gtk::TestNetwork SampleService::web_network() const { return impl_->sites->network(); }

std::optional<SampleLauncherKeys> SampleService::launcher_keys() const {
    // No lock is needed, since `launcher` is set in `start` and does not change afterwards.
    if (!impl_->launcher) return std::nullopt;
    return impl_->launcher->keys;
}

std::vector<std::string> SampleService::connect_to() const {
    std::vector<std::string> entries;
    // The entries have the form of curl's `--connect-to`, host:port:target:port. A connection
    // meant for port 443 of any sample host goes to this server's port on the loopback address,
    // while the URL and the Host header keep the sample name.
    for (const auto& host : impl_->hosts.all()) entries.push_back(host + ":443:127.0.0.1:" + std::to_string(port()));
    return entries;
}

}  // namespace halvorin::sample
