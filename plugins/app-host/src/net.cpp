/*
 * Answers the launcher's commands for service requests, app sign-ins, push tokens, account names,
 * app icons and shortcuts. Every command first refuses a caller that is not the launcher, then
 * checks its arguments, and only then touches state, network or files. A sign-in is handed out by
 * take_app_sign_in and must be finished or refused by finish_app_sign_in, both working on the
 * pending list under its mutex. The push commands share MacPush with the event sink, and icon
 * downloads serve both app_icon and pin_shortcut.
 */
#include "halvorin/app_host/net.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/desktop_sign_in.hpp"
#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/mac_push.hpp"
#include "halvorin/app_host/push_state.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/shortcuts.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/broker.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

namespace {

// Both limits are inclusive: push_token answers null for 63 or 201 characters and accepts 64 and
// 200.
constexpr std::size_t kMinPushTokenChars = 64;
constexpr std::size_t kMaxPushTokenChars = 200;

// The pair's value when the key occurs exactly once.
std::optional<std::string> single_query_value(const Url& url, std::string_view key) {
    // The reader keeps its place, so the second lookup continues after the first match.
    // "code=a&code=b" therefore gives no value instead of picking one.
    QueryPairReader reader(url);
    auto value = query_value(reader, key);
    if (!value || query_value(reader, key)) return std::nullopt;
    return value;
}

// Entries and order must change together, so the caller has to hold the sign_ins mutex.
void forget_pending(PendingSignIns& sign_ins, std::string_view slug) {
    sign_ins.entries.erase(std::string(slug));
    std::erase(sign_ins.order, slug);
}

// Answers null whether or not something was refused, so repeating the refusal does no harm.
Result<json::OrderedJson, HostError> refuse_sign_in(const framework::App& app, std::string_view slug) {
    auto& state = app.state().get<AppHostState>();
    std::optional<PendingSignIn> removed;
    {
        // The entry is taken out under the lock, and the app is told after the lock is released.
        std::lock_guard lock(state.sign_ins.mutex);
        auto found = state.sign_ins.value.entries.find(std::string(slug));
        // A sign-in that was not handed out yet stays in place for take_app_sign_in.
        if (found != state.sign_ins.value.entries.end() && found->second.taken) {
            // Moved out before forget_pending erases the entry, because fail_app_sign_in still
            // needs its contents.
            removed = std::move(found->second);
            forget_pending(state.sign_ins.value, slug);
        }
    }
    if (removed) fail_app_sign_in(app, slug, *removed, kSignInRefusedMessage);
    return json::OrderedJson(nullptr);
}

Result<HttpHeader, std::string> read_header_pair(const json::Json& pair) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return err(std::string("expected a pair of strings"));
    }
    return HttpHeader{pair[0].get<std::string>(), pair[1].get<std::string>()};
}

// Headers the page may not set: the client and the shell decide them.
bool is_dropped_header(std::string_view name) {
    constexpr std::array<std::string_view, 5> dropped = {"host", "origin", "cookie", "referer", "content-length"};
    // Header names ignore case, so "Cookie" and "COOKIE" are dropped as well.
    std::string lower = ascii_lower(name);
    return std::find(dropped.begin(), dropped.end(), lower) != dropped.end();
}

// Lets tabs and printable ASCII through; line breaks, other control bytes and anything above 0x7e
// fail. An empty value passes.
bool is_plain_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        // Plain char may be signed; the cast makes bytes from 0x80 up compare as 128 to 255 and so
        // fall above the limit.
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
}

}  // namespace

// Hands out the oldest waiting sign-in, once. The answer is null when none waits.
Result<json::OrderedJson, HostError> take_app_sign_in(const framework::App& app, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto& state = app.state().get<AppHostState>();
    std::lock_guard lock(state.sign_ins.mutex);
    auto& sign_ins = state.sign_ins.value;
    // Each pass removes one slug from the order, so the loop ends even when it skips slugs whose
    // entry is gone.
    while (!sign_ins.order.empty()) {
        std::string slug = std::move(sign_ins.order.front());
        sign_ins.order.pop_front();
        auto found = sign_ins.entries.find(slug);
        if (found == sign_ins.entries.end()) continue;
        // Out of the order but still kept: only a handed-out sign-in can be finished.
        found->second.taken = true;
        json::OrderedJson reply = json::OrderedJson::object();
        reply["slug"] = slug;
        reply["url"] = found->second.url.href();
        return reply;
    }
    return json::OrderedJson(nullptr);
}

// A missing callback means the sign-in was refused. Otherwise the callback must belong to this
// slug and carry one code and one state before the pending list is looked at.
Result<json::OrderedJson, HostError> finish_app_sign_in(const framework::App& app, std::string_view caller,
                                                        std::string_view slug_text,
                                                        const std::optional<std::string>& callback) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto slug = parse_slug(slug_text);
    if (!slug) return err(slug.error());
    if (!callback) return refuse_sign_in(app, *slug);

    auto& state = app.state().get<AppHostState>();
    const std::string& apps_domain = state.config.apps_domain;
    auto url = Url::parse(*callback);
    if (!url || !url->query() || !is_app_auth_callback(apps_domain, *slug, *url)) {
        return err(HostError::not_a_launcher_page());
    }
    // A repeated code or state is refused just like a missing one, so there is no doubt about
    // which value counts.
    auto code = single_query_value(*url, "code");
    auto given_state = single_query_value(*url, "state");
    if (!code || !given_state) return err(HostError::not_a_launcher_page());

    // The URL and the instance number are carried out of the locked block, because the entry is
    // erased before the result is delivered.
    std::optional<Url> result;
    std::uint64_t instance = 0;
    {
        std::lock_guard lock(state.sign_ins.mutex);
        auto found = state.sign_ins.value.entries.find(*slug);
        // Not ours to finish: nothing moves and the sign-in stays as it was.
        if (found == state.sign_ins.value.entries.end() || !found->second.taken ||
            found->second.request.state != *given_state) {
            return json::OrderedJson(nullptr);
        }
        // Only the code travels on; the URL the app sees is rebuilt from its own request.
        auto rebuilt = read_auth_callback(apps_domain, *slug, found->second.request, *code);
        // Returns before forget_pending, so a failed rebuild leaves the sign-in taken and still
        // open to another finish.
        if (!rebuilt) return err(HostError::not_a_launcher_page());
        result = std::move(*rebuilt);
        instance = found->second.instance;
        // Erased in the same locked block that checked the state, so of two calls with the same
        // callback only one delivers.
        forget_pending(state.sign_ins.value, *slug);
    }
    std::fprintf(stderr, "app-host: %s signed in\n", slug->c_str());
    deliver_sign_in_result(app, *slug, instance, *result);
    return json::OrderedJson(nullptr);
}

// Asks for registration and returns the token, blocking for up to the given wait when none is
// stored yet. Null means that push is not installed or no usable token came in time.
Result<json::OrderedJson, HostError> push_token(const framework::App& app, std::string_view caller,
                                                macos_push::PushSystem& system, std::chrono::milliseconds wait) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    // Holds a share of the object, so it stays alive throughout the wait.
    auto push = app.state().shared<MacPush>();
    if (!push || !push->installed) return json::OrderedJson(nullptr);

    // A new registration forgets the error of the last one; a token is kept.
    if (!push->registered.exchange(true)) {
        {
            // The old error has to go before the wait, or wait_for_push_token would return at once
            // because of it.
            std::lock_guard lock(push->slot.mutex);
            push->slot.value.error.reset();
        }
        push->cond.notify_all();
    }
    // Posted on each call, also when a token is already stored.
    if (auto refused = post_push_registration(app, system)) return err(HostError::failed(std::move(*refused)));

    std::optional<std::string> token;
    {
        // The token is copied under the lock, since the event sink may replace it at any moment.
        std::lock_guard lock(push->slot.mutex);
        token = push->slot.value.token;
    }
    if (!token) token = wait_for_push_token(*push, wait);
    if (!token || token->size() < kMinPushTokenChars || token->size() > kMaxPushTokenChars) {
        return json::OrderedJson(nullptr);
    }

    json::OrderedJson reply = json::OrderedJson::object();
    reply["token"] = std::move(*token);
    reply["platform"] = "macos";
    // The environment is an extra: when the executable path or the setting cannot be read, the
    // reply just lacks that field.
    if (auto executable = app.paths().executable_path()) {
        if (auto environment = read_push_environment(*executable)) reply["environment"] = std::move(*environment);
    }
    return reply;
}

// Acts on sign-out only. The user argument is accepted and ignored.
Result<json::OrderedJson, HostError> push_signed_in(const framework::App& app, std::string_view caller,
                                                    bool signed_in, const std::optional<std::string>&,
                                                    macos_push::PushSystem& system) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    if (signed_in) return json::OrderedJson(nullptr);
    auto push = app.state().shared<MacPush>();
    // The exchange lets just one sign-out act: a second one, or one without an earlier
    // registration, answers null.
    if (!push || !push->registered.exchange(false)) return json::OrderedJson(nullptr);
    {
        std::lock_guard lock(push->slot.mutex);
        // Token and error are cleared before the unregistration is posted, so a later push_token
        // waits for a new token instead of returning the old one.
        push->slot.value.token.reset();
        push->slot.value.error.reset();
    }
    push->cond.notify_all();
    if (auto refused = post_push_unregistration(app, system)) return err(HostError::failed(std::move(*refused)));
    return json::OrderedJson(nullptr);
}

// Accepts the launcher's report and uses none of its values; only the caller is checked.
Result<json::OrderedJson, HostError> push_registered(const framework::App&, std::string_view caller, bool, bool,
                                                     std::optional<bool>) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    return json::OrderedJson(nullptr);
}

// The limit counts bytes, not characters, so a name in a non-Latin script reaches it sooner.
bool is_account_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxAccountNameBytes && !utf8::has_control(name);
}

// The name is checked but not stored, and a missing name is valid.
Result<json::OrderedJson, HostError> system_account(const framework::App&, std::string_view caller,
                                                    const std::optional<std::string>& name) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    if (name && !is_account_name(*name)) return err(HostError::not_a_launcher_page());
    return json::OrderedJson(nullptr);
}

// Refused for the launcher too, so neither the slug nor the URL is examined.
Result<json::OrderedJson, HostError> open_dev_app(const framework::App&, std::string_view caller,
                                                  std::string_view, std::string_view) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    return err(HostError::not_a_launcher_page());
}

// Stops at the first problem and names the field. Method and URL are only checked for being text
// here; prepare_fetch judges their contents.
Result<FetchRequest, std::string> read_fetch_request(const json::Json& value) {
    if (auto refused = member::object(value); !refused) return err(refused.error());
    auto url = member::text(value, "url");
    if (!url) return err(url.error());
    auto method = member::text(value, "method");
    if (!method) return err(method.error());
    auto found = value.find("headers");
    if (found == value.end()) return err(std::string("missing field `headers`"));
    if (!found->is_array()) return err("`headers`: expected an array, found " + std::string(member::type_name(*found)));
    std::vector<HttpHeader> headers;
    for (const auto& pair : *found) {
        auto header = read_header_pair(pair);
        // Each good pair was already pushed, so the size is the index of the bad one: for
        // [["a","b"],["c"]] the message names item 1.
        if (!header) return err("`headers`: item " + std::to_string(headers.size()) + ": " + header.error());
        headers.push_back(std::move(*header));
    }
    auto body = member::optional_text(value, "body");
    if (!body) return err(body.error());
    return FetchRequest{std::move(*url), std::move(*method), std::move(headers), std::move(*body)};
}

// Everything the page may ask for is decided here, before a client exists: where the request goes,
// its method, its headers and its time limit.
Result<PreparedFetch, HostError> prepare_fetch(const FetchRequest& fetch) {
    auto url = Url::parse(fetch.url);
    if (!url || !is_service_origin(*url)) return err(HostError::not_a_launcher_page());
    // HTTP methods and header names follow the same token grammar, so one check serves both.
    if (!is_valid_header_name(fetch.method)) return err(HostError::not_a_launcher_page());
    // The request uses the parsed URL's own text, so what is sent is what was checked above, not
    // the page's spelling of it.
    PreparedFetch prepared{HttpRequest{fetch.method, url->href(), {}, fetch.body},
                           std::chrono::seconds(fetch_timeout(*url, fetch.body))};
    for (const auto& header : fetch.headers) {
        // Such headers are left out silently and the request still goes ahead.
        if (!is_dropped_header(header.name)) prepared.request.headers.push_back(header);
    }
    return prepared;
}

// Builds the answer the page sees. Header names are lowercased, so the page can look them up in
// one form.
Result<json::OrderedJson, HostError> fetch_answer_json(HttpResponse response) {
    if (response.body.size() > kMaxFetchBody) return err(HostError::failed("response too large"));
    json::OrderedJson headers = json::OrderedJson::array();
    for (const auto& header : response.headers) {
        // One odd value costs only that header, not the whole answer.
        if (!is_plain_header_value(header.value)) continue;
        headers.push_back(json::OrderedJson::array({ascii_lower(header.name), header.value}));
    }
    json::OrderedJson answer = json::OrderedJson::object();
    answer["status"] = response.status;
    answer["headers"] = std::move(headers);
    // A JSON string must be valid UTF-8, so a binary body is converted with losses and does not
    // come back byte for byte.
    if (!utf8::is_valid(response.body)) response.body = utf8::lossy(response.body);
    answer["body"] = std::move(response.body);
    return answer;
}

// Only a failed exchange becomes an error. A response with status 404, say, reaches the page as a
// normal answer with that status.
Result<json::OrderedJson, HostError> shell_fetch(framework::App& app, std::string_view label,
                                                 const FetchRequest& fetch) {
    if (label != kLauncherLabel) return err(HostError::launcher_only());
    auto prepared = prepare_fetch(fetch);
    if (!prepared) return err(prepared.error());
    const AppHostConfig& config = app.state().get<AppHostState>().config;
    // The client is made for this request alone, because the time limit depends on the URL and the
    // body.
    HttpClient client({shell_user_agent(config.version, config.platform), prepared->timeout, kMaxFetchBody});
    auto response = client.send(prepared->request);
    if (!response) return err(HostError::failed(response.error().message));
    return fetch_answer_json(std::move(*response));
}

// Accepts only the launcher's own authorize request on the service, without a fragment. Other
// query parameters are let through.
bool is_launcher_sign_in_url(const Url& url) {
    if (!is_service_origin(url) || url.path() != "/api/auth/oauth2/authorize" || url.fragment()) return false;
    std::optional<std::string> client_id;
    std::optional<std::string> redirect_uri;
    // When a name occurs twice the last value counts, as each match overwrites the one before.
    for (auto& [name, value] : url.query_pairs()) {
        if (name == "client_id") client_id = value;
        if (name == "redirect_uri") redirect_uri = value;
    }
    // A missing parameter leaves its optional empty, which equals no text, so the check fails.
    return client_id == "home" && redirect_uri == "halvorin://auth/callback";
}

// Hands the parsed form of the URL to the browser, the one that passed the check.
Result<json::OrderedJson, HostError> open_sign_in(framework::App& app, std::string_view label, std::string_view url) {
    if (label != kLauncherLabel) return err(HostError::launcher_only());
    auto parsed = Url::parse(url);
    if (!parsed || !is_launcher_sign_in_url(*parsed)) return err(HostError::not_a_launcher_page());
    auto opened = open_in_browser_here(app, parsed->href());
    if (!opened) return err(opened.error());
    return json::OrderedJson(nullptr);
}

// The "req" record is read by read_fetch_request, so shell_fetch receives a typed request and not
// raw JSON.
std::vector<CommandRow> fetch_command_rows() {
    return {
        command_row("shell_fetch", CommandMode::blocking, shell_fetch, arg::record("req", read_fetch_request)),
        command_row("open_sign_in", CommandMode::blocking, open_sign_in, arg::text("url")),
    };
}


// The callback is optional because leaving it out is how the launcher reports a refusal.
std::vector<CommandRow> app_sign_in_command_rows() {
    return {
        command_row("take_app_sign_in", CommandMode::async, take_app_sign_in),
        command_row("finish_app_sign_in", CommandMode::async, finish_app_sign_in, arg::text("slug"),
                    arg::optional_text("callback")),
    };
}

// The two lambdas are needed because default arguments do not apply through a function pointer:
// the push system, and for push_token the wait, are filled in there.
std::vector<CommandRow> push_command_rows() {
    return {
        command_row("push_token", CommandMode::blocking,
                    [](framework::App& app, std::string_view label) { return push_token(app, label); }),
        command_row(
            "push_signed_in", CommandMode::async,
            [](framework::App& app, std::string_view label, bool signed_in, std::optional<std::string> user) {
                return push_signed_in(app, label, signed_in, user);
            },
            arg::flag("signedIn"), arg::optional_text("user")),
        command_row("push_registered", CommandMode::async, push_registered, arg::flag("registered"),
                    arg::flag("wanted"), arg::optional_flag("refused")),
    };
}

std::vector<CommandRow> account_name_command_rows() {
    return {
        command_row("system_account", CommandMode::async, system_account, arg::optional_text("name")),
        command_row("open_dev_app", CommandMode::async, open_dev_app, arg::text("slug"), arg::text("url")),
    };
}

// App icons and shortcut pins.

namespace fs = std::filesystem;

namespace {

// These eight bytes open every PNG file. There is no zero byte among them, so the view covers the
// whole literal.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kIconsFolder = "/icons/";
constexpr std::string_view kPngExtension = ".png";
// Limits the part between the folder and the extension, not the whole path.
constexpr std::size_t kMaxIconNameBytes = 80;

bool is_success(long status) { return status >= 200 && status <= 299; }

// One client per call; each request reads at most its own kind's limit.
HttpClient icon_client(const AppHostConfig& config, std::size_t body_limit) {
    return HttpClient({shell_user_agent(config.version, config.platform), kIconTimeout, body_limit});
}

std::string app_origin(const AppHostConfig& config, std::string_view slug) {
    return "https://" + std::string(slug) + "." + config.apps_domain;
}

// Limits a manifest to files directly in the icons folder. "/icons/a-1.png" passes with the name
// "a-1"; a further slash, a dot or a query fails.
bool is_icon_src(std::string_view src) {
    // The two fixed parts take 7 and 4 bytes, so anything under 11 is refused and the subtraction
    // below cannot wrap around.
    if (src.size() < kIconsFolder.size() + kPngExtension.size()) return false;
    if (!src.starts_with(kIconsFolder) || !src.ends_with(kPngExtension)) return false;
    std::string_view name = src.substr(kIconsFolder.size(), src.size() - kIconsFolder.size() - kPngExtension.size());
    return name.size() <= kMaxIconNameBytes &&
           std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// A manifest icon without a purpose counts as "any". "maskable any" passes, while "maskable" alone
// does not.
bool is_any_purpose(const json::Json& icon) {
    auto purpose = icon.find("purpose");
    if (purpose == icon.end() || !purpose->is_string()) return true;
    auto words = split(purpose->get_ref<const std::string&>(), ' ');
    return std::find(words.begin(), words.end(), "any") != words.end();
}

// The size must be exactly "192x192"; a list such as "192x192 512x512" does not match.
bool is_usable_manifest_icon(const json::Json& icon) {
    if (!icon.is_object()) return false;
    auto src = icon.find("src");
    auto sizes = icon.find("sizes");
    return src != icon.end() && src->is_string() && is_icon_src(src->get_ref<const std::string&>()) &&
           sizes != icon.end() && sizes->is_string() && sizes->get_ref<const std::string&>() == "192x192" &&
           is_any_purpose(icon);
}

// An error status and a body that is no acceptable PNG are treated alike, so a web page served in
// place of an icon is not passed on.
std::optional<std::string> icon_of(const HttpResponse& response) {
    if (is_success(response.status) && is_icon(response.body)) return response.body;
    return std::nullopt;
}

// Sends the image as an array of numbers from 0 to 255. The loop variable is unsigned, or bytes
// such as 0x89 could come out negative.
json::OrderedJson icon_bytes_json(std::string_view png) {
    json::OrderedJson bytes = json::OrderedJson::array();
    bytes.get_ref<json::OrderedJson::array_t&>().reserve(png.size());
    for (unsigned char byte : png) bytes.push_back(byte);
    return bytes;
}

// Looks at the alphabet only; nothing is decoded.
bool is_base64_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '+' || c == '/' || c == '='; });
}

// Turns a folder lookup into an optional and drops the error, since a missing folder is passed on
// to the shortcut writer as such.
std::optional<fs::path> resolved(framework::Result<fs::path> folder) {
    if (!folder) return std::nullopt;
    return *folder;
}

// The file work never throws on its own paths; an exception (memory) counts as
// a write that did not happen.
bool write_shortcut_quietly(std::string_view slug, std::string_view name, const std::optional<fs::path>& applications,
                            const std::optional<fs::path>& icon_store, const std::optional<std::string>& png,
                            const std::optional<fs::path>& program) {
    try {
        return write_shortcut_bundle(slug, name, applications, icon_store, png, program);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Checks the signature and the size limit, not the image data behind them.
bool is_icon(std::string_view bytes) {
    return bytes.size() >= kPngSignature.size() && bytes.size() <= kMaxIconBytes && bytes.starts_with(kPngSignature);
}

// Takes the first usable icon in the manifest's order. An oversized or malformed manifest gives no
// value, the same as one without a fitting icon.
std::optional<std::string> pick_manifest_icon(std::string_view manifest_text) {
    if (manifest_text.size() > kMaxManifestBytes) return std::nullopt;
    auto manifest = json::parse_strict(manifest_text);
    if (!manifest || !manifest->is_object()) return std::nullopt;
    auto icons = manifest->find("icons");
    if (icons == manifest->end() || !icons->is_array()) return std::nullopt;
    for (const auto& icon : *icons) {
        if (is_usable_manifest_icon(icon)) return icon.at("src").get<std::string>();
    }
    return std::nullopt;
}

// Tries the fixed icon path, then the one the manifest names. An error means a request failed; an
// empty value means the app answered but has no usable icon.
Result<std::optional<std::string>, HttpError> download_app_icon(const AppHostConfig& config, std::string_view slug) {
    const std::string origin = app_origin(config, slug);
    const HttpClient icons = icon_client(config, kMaxIconBytes);

    auto first = icons.send({"GET", origin + "/icon-192.png", {}, {}});
    if (!first) return err(std::move(first).error());
    // Anything but a good PNG falls through to the manifest. A failed request has already returned
    // above, so the manifest is not tried then.
    if (auto icon = icon_of(*first)) return icon;

    auto manifest = icon_client(config, kMaxManifestBytes).send({"GET", origin + "/manifest.webmanifest", {}, {}});
    if (!manifest) return err(std::move(manifest).error());
    if (!is_success(manifest->status)) return std::optional<std::string>();
    auto src = pick_manifest_icon(manifest->body);
    if (!src) return std::optional<std::string>();

    // The picked path starts with "/icons/", so joining it to the origin stays on the app's own
    // host.
    auto picked = icons.send({"GET", origin + *src, {}, {}});
    if (!picked) return err(std::move(picked).error());
    return icon_of(*picked);
}

// Null tells the launcher that the app has no icon, while a failed download is an error.
Result<json::OrderedJson, HostError> app_icon(framework::App& app, std::string_view caller_label,
                                              const std::string& slug_text) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    auto slug = parse_slug(slug_text);
    if (!slug) return err(slug.error());
    const auto& state = app.state().get<AppHostState>();
    // Only known apps get this far, so a valid slug alone does not cause a request.
    if (!find_app(state, *slug)) return err(HostError::unknown_app());
    auto icon = download_app_icon(state.config, *slug);
    if (!icon) return err(HostError::failed(icon.error().message));
    if (!*icon) return json::OrderedJson(nullptr);
    return icon_bytes_json(**icon);
}

// The launcher's copy is checked, never decoded or stored: this platform keeps
// no icons from it.
Result<json::OrderedJson, HostError> keep_icon(framework::App& app, std::string_view caller_label,
                                               const std::string& slug_text, const std::string& png) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    auto slug = parse_slug(slug_text);
    if (!slug) return err(slug.error());
    // The limit applies to the base64 text, which is about a third longer than the image it
    // encodes.
    if (png.size() > kMaxIconBytes || !is_base64_text(png)) return err(HostError::not_a_launcher_page());
    if (!find_app(app.state().get<AppHostState>(), *slug)) return err(HostError::unknown_app());
    // False tells the launcher that nothing was kept.
    return json::OrderedJson(false);
}

// Bad input and unknown apps are errors. Past those checks the answer is true or false for whether
// the shortcut was written.
Result<json::OrderedJson, HostError> pin_shortcut(framework::App& app, std::string_view caller_label,
                                                  const std::string& slug_text, const std::string& name) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    auto slug = parse_slug(slug_text);
    if (!slug) return err(slug.error());
    if (!is_shortcut_name(name)) return err(HostError::not_a_launcher_page());
    const auto& state = app.state().get<AppHostState>();
    auto record = find_app(state, *slug);  // its locks are released on return
    if (!record) return err(HostError::unknown_app());
    // Decided before any download or file work, so the App Store build does neither.
    if (state.config.store == StoreChannel::appstore) return json::OrderedJson(false);

    auto applications = resolved(app.paths().applications_dir());
    auto data_dir = resolved(app.paths().app_data_dir());
    std::optional<fs::path> icon_store;
    if (data_dir) icon_store = *data_dir / kShortcutIconFolder;

    // A failed download is no failure of the pin: the default icon stands in.
    std::optional<std::string> png;
    // A web record gets no download; png stays empty and the shortcut is written without an icon
    // of its own.
    if (!record->web) {
        auto icon = download_app_icon(state.config, *slug);
        if (icon && *icon && is_icon(**icon)) png = std::move(**icon);
    }
    std::optional<fs::path> program;
    // A managed ShortcutProgram takes the place of the running executable's path, which is only
    // the fallback.
    if (const auto* stable = app.state().try_get<ShortcutProgram>()) {
        program = stable->path;
    } else {
        program = resolved(app.paths().executable_path());
    }
    return json::OrderedJson(write_shortcut_quietly(*slug, name, applications, icon_store, png, program));
}

// The two commands that may download are blocking; keep_icon does no network or file work and runs
// as async.
std::vector<CommandRow> icon_command_rows() {
    return {
        command_row("app_icon", CommandMode::blocking, app_icon, arg::text("slug")),
        command_row("keep_icon", CommandMode::async, keep_icon, arg::text("slug"), arg::text("png")),
        command_row("pin_shortcut", CommandMode::blocking, pin_shortcut, arg::text("slug"), arg::text("name")),
    };
}

}  // namespace halvorin::app_host
