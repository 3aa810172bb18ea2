/*
 * Signs the tool pages in and out by trading a DPoP-authorized request for a session cookie in the
 * framework's cookie store. Sign-in checks the caller, the URL and both headers, sends the
 * request, parses the answer and stores the cookie for the tool origin; sign-out deletes the
 * cookies first and only then tells the service. The commands refuse a caller other than the
 * launcher window. The origin, the cookie domain and the permitted request URL all derive from the
 * configured service domain. Nothing about the session is remembered here: whether one exists is
 * read from the cookie store each time.
 */
#include "halvorin/app_host/tool_session.hpp"

#include <algorithm>
#include <vector>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/http.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/app_host/tool_windows.hpp"
#include "halvorin/core/broker.hpp"
#include "halvorin/core/tool_session.hpp"
#include "halvorin/core/utf8.hpp"
#include "halvorin/framework/cookies.hpp"

namespace halvorin::app_host {

namespace {

constexpr std::string_view kDpopScheme = "DPoP ";
// Both bounds are inclusive. For the authorization value they apply after the scheme is taken off,
// so the shortest header that passes has 5 + 16 = 21 bytes.
constexpr std::size_t kMinTokenBytes = 16;
constexpr std::size_t kMaxTokenBytes = 8192;

constexpr std::string_view kNotInTime = "the site did not answer in time";
constexpr std::string_view kNotReached = "the site could not be reached";
constexpr std::string_view kCutShort = "the site's answer was cut short";
constexpr std::string_view kTooLarge = "the site's answer was too large";
constexpr std::string_view kBadExpiry = "bad expiry";
constexpr std::string_view kNotStored = "the tools' sign-in could not be stored";
constexpr std::string_view kNoCookieStoreMessage = "no cookie store is available";

HostError failure(std::string_view text) { return HostError::failed(std::string(text)); }

bool is_token(std::string_view text) {
    // The search yields something only when it finds a character that does not belong, so its
    // empty result is the one that passes. Testing the size first keeps the scan to at most 8,192
    // bytes.
    return text.size() >= kMinTokenBytes && text.size() <= kMaxTokenBytes && !find_char_outside_token68(text);
}

// "DPoP " (this letter case only) and a token68 of 16 to 8,192 bytes.
bool is_dpop_authorization(std::string_view value) {
    return value.starts_with(kDpopScheme) && is_token(value.substr(kDpopScheme.size()));
}

// A compact JWS: three parts, which may be empty here.
bool is_dpop_proof(std::string_view value) {
    // Two dots part three pieces. Only the form is checked: the pieces are neither decoded nor
    // verified here.
    return is_token(value) && std::count(value.begin(), value.end(), '.') == 2;
}

std::string tool_session_url(const AppHostConfig& config) {
    return "https://" + config.service_domain + std::string(kToolSessionPath);
}

// Before the final status line the request failed to reach the site; after it,
// the answer broke off.
HostError request_error(const HttpError& error) {
    // The order of the tests matters. A timeout while the body is arriving has `status_received`
    // set and must read as a broken-off answer, so that test stands before the one for the timeout
    // kind.
    if (error.kind == HttpErrorKind::Build) return HostError::failed(error.message);
    if (error.status_received) return failure(kCutShort);
    if (error.kind == HttpErrorKind::Timeout) return failure(kNotInTime);
    return failure(kNotReached);
}

// Sends the request as it stands; the URL and the headers must have passed the checks in
// tool_session_request.
Result<ToolSessionAnswer, HostError> send_tool_session_request(const AppHostConfig& config,
                                                               const ToolSessionRequest& request) {
    HttpClient client({shell_user_agent(config.version, config.platform), request.timeout, kMaxSessionAnswerBytes});
    HttpRequest http{request.method,
                     request.url,
                     {{"authorization", request.authorization},
                      {"dpop", request.dpop},
                      {"content-type", "application/json"}},
                     request.body};
    auto answer = client.send(http);
    if (!answer) return err(request_error(answer.error()));
    // The client was given the same limit; testing again makes it hold for the returned body
    // however the client applies it. A body of exactly the limit passes.
    if (answer->body.size() > kMaxSessionAnswerBytes) return err(failure(kTooLarge));
    // Bytes that are not UTF-8 do not fail the request, so the status still reaches the caller and
    // the session parser judges the text.
    return ToolSessionAnswer{static_cast<std::uint16_t>(answer->status), utf8::lossy(answer->body)};
}

// The pointer is borrowed from the app's state and must not be deleted. A missing store becomes an
// error, so a successful result is never null.
Result<framework::Cookies*, HostError> cookie_store(const framework::App& app) {
    auto* cookies = app.state().try_get<framework::Cookies>();
    if (cookies == nullptr) return err(failure(kNoCookieStoreMessage));
    return cookies;
}

// The two empty optionals are left out by to_json, so a refusal with 401 reads {"status":401}.
json::OrderedJson status_reply(std::uint16_t status) { return to_json(ToolSignInReply{status, {}, {}}); }

// `expiresAt` must already be below kCookieExpiryLimitMs, which tool_sign_in tests before calling;
// the cast to a signed number relies on it.
framework::Cookie session_cookie(const ToolSessionTarget& target, const Answer& answer) {
    framework::Cookie cookie;
    cookie.name = answer.name;
    cookie.value = answer.value;
    cookie.domain = target.cookie_domain;
    cookie.path = "/";
    cookie.expires_ms = static_cast<std::int64_t>(answer.expiresAt);
    cookie.secure = target.origin.starts_with("https://");
    // Page scripts cannot read the cookie. With `lax`, it goes along when a link from another site
    // opens the tool page, but not with that site's embedded requests.
    cookie.http_only = true;
    cookie.same_site = framework::SameSite::lax;
    return cookie;
}

// The cookie store and the cookies it holds for the tool origin.
struct ToolOriginCookies {
    framework::Cookies* store;
    std::vector<framework::Cookie> listed;
};

// Looks the cookies up by URL, so the store decides which of them apply to the tool origin. The
// first step that fails supplies the error.
Result<ToolOriginCookies, HostError> tool_origin_cookies(const framework::App& app) {
    auto origin = tool_origin_url(app);
    if (!origin) return err(origin.error());
    auto cookies = cookie_store(app);
    if (!cookies) return err(cookies.error());
    auto listed = (*cookies)->get(origin->href());
    if (!listed) return err(window_error_text(listed.error().text));
    return ToolOriginCookies{*cookies, std::move(*listed)};
}

// Deletes every session cookie of the tool origin, whatever its value.
Result<void, HostError> delete_session_cookies(const framework::App& app) {
    auto cookies = tool_origin_cookies(app);
    if (!cookies) return err(cookies.error());
    for (const auto& cookie : cookies->listed) {
        if (cookie.name != kToolSessionCookieName) continue;
        // The first failure ends the loop. Cookies removed before it stay removed, and a later
        // call lists what is left.
        if (auto removed = cookies->store->remove(cookie); !removed) return err(window_error_text(removed.error().text));
    }
    return Ok{};
}

}  // namespace

Result<ToolSessionAnswer, HostError> tool_session_request(const framework::App& app,
                                                          const ToolSessionRequest& request) {
    const auto& config = app.state().get<AppHostState>().config;
    // The whole string must match, so a query, another path or a trailing slash is refused. This
    // and the header test run before anything is sent, and both give the same error.
    if (request.url != tool_session_url(config)) return err(HostError::not_a_launcher_page());
    if (!is_dpop_authorization(request.authorization) || !is_dpop_proof(request.dpop)) {
        return err(HostError::not_a_launcher_page());
    }
    return send_tool_session_request(config, request);
}

ToolSessionTarget tool_session_target(const framework::App& app) {
    const auto& config = app.state().get<AppHostState>().config;
    ToolSessionTarget target{"https://" + config.service_domain, config.service_domain};
    // Prefers the host as the URL parser gives it. If the origin does not parse or has no host,
    // the configured text set above stays.
    if (auto url = Url::parse(target.origin); url && url->host()) target.cookie_domain = std::string(*url->host());
    return target;
}

Result<Url, HostError> tool_origin_url(const framework::App& app) {
    auto url = Url::parse(tool_session_target(app).origin);
    if (!url) return err(HostError::not_a_launcher_page());
    return *url;
}

Result<bool, HostError> session_cookie_present(const framework::App& app) {
    auto cookies = tool_origin_cookies(app);
    if (!cookies) return err(cookies.error());
    const auto& listed = cookies->listed;
    // A cookie with an empty value does not count as a session, though delete_session_cookies
    // removes it all the same.
    return std::any_of(listed.begin(), listed.end(), [](const framework::Cookie& cookie) {
        return cookie.name == kToolSessionCookieName && !cookie.value.empty();
    });
}

void reload_tool_windows(const framework::App& app) {
    for (const auto& label : app.window_labels()) {
        if (!label.starts_with(kToolLabelPrefix)) continue;
        // A window may have closed since the labels were listed, hence the test. The result of the
        // reload is dropped so that one failure does not keep the other windows from reloading.
        if (auto window = app.window(label)) (void)window->reload();
    }
}

json::OrderedJson to_json(const ToolSignInReply& reply) {
    json::OrderedJson out = json::OrderedJson::object();
    out["status"] = reply.status;
    if (reply.session_id) out["sessionId"] = *reply.session_id;
    if (reply.expires_at) out["expiresAt"] = *reply.expires_at;
    return out;
}

// Reports in two ways: a status object for what the service answered, and an error when the
// request could not be made or the session could not be stored.
Result<json::OrderedJson, HostError> tool_sign_in(const framework::App& app, std::string_view caller,
                                                  const std::string& url, const std::string& authorization,
                                                  const std::string& dpop, const std::optional<std::string>& replaces,
                                                  const WallMillis& now_ms) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    ToolSessionRequest request{tool_sign_in_body(replaces), kToolSignInTimeout, "POST", url, authorization, dpop};
    auto answer = tool_session_request(app, request);
    if (!answer) return err(answer.error());
    // A refusal by the service is a normal reply, and a cookie stored earlier is left as it was.
    if (answer->status != 200) return status_reply(answer->status);
    // The clock is read after the answer has arrived, so the time spent waiting is already counted
    // when the expiry is judged. An empty `now_ms` falls back to the system's clock.
    auto session = parse_session_answer(answer->body, now_ms ? now_ms() : now_millis());
    // A 200 whose body holds no usable session is reported as 502, the status for a bad answer
    // from upstream.
    if (!session) return status_reply(502);

    // Replacing a present session keeps the tool pages as they are; any other
    // stored sign-in reloads them. An unusable `replaces` still counts as given.
    bool present = session_cookie_present(app).value_or(false);
    // `present` has to be read before the new cookie is added, or it would tell of the new one.
    // With `replaces` given and a cookie there, nothing reloads; with `replaces` given but the
    // cookie gone, or the store unreadable, the pages do.
    bool reload = !replaces || !present;

    auto target = tool_session_target(app);
    // Tested before anything is stored, so a bad expiry leaves the old cookie in place.
    if (session->expiresAt >= kCookieExpiryLimitMs) return err(failure(kBadExpiry));
    auto cookies = cookie_store(app);
    if (!cookies) return err(cookies.error());
    if (!(*cookies)->add(session_cookie(target, *session))) return err(failure(kNotStored));
    // Must follow the add, so that the reloaded pages send the new cookie.
    if (reload) reload_tool_windows(app);
    return to_json(ToolSignInReply{200, session->sessionId, session->expiresAt});
}

Result<json::OrderedJson, HostError> tool_sign_out(const framework::App& app, std::string_view caller,
                                                   const std::optional<std::string>& url,
                                                   const std::optional<std::string>& authorization,
                                                   const std::optional<std::string>& dpop,
                                                   const std::optional<std::string>& session_id) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    // Local deletion comes first. If it fails, the command ends here: no window is reloaded and
    // the service is not told.
    if (auto deleted = delete_session_cookies(app); !deleted) return err(deleted.error());
    reload_tool_windows(app);
    // Telling the service is a courtesy: whatever happens, the session is gone here.
    auto body = tool_sign_out_body(session_id);
    // The service is told only when all three request values were given and a body could be made;
    // otherwise the sign-out stays local and still succeeds.
    if (url && authorization && dpop && body) {
        ToolSessionRequest request{std::move(*body), kToolSignOutTimeout, "DELETE", *url, *authorization, *dpop};
        (void)tool_session_request(app, request);
    }
    return json::OrderedJson(nullptr);
}

std::vector<CommandRow> tool_session_command_rows() {
    return {
        command_row(
            "tool_sign_in", CommandMode::blocking,
            [](framework::App& app, std::string_view label, std::string url, std::string authorization,
               std::string dpop, std::optional<std::string> replaces) {
                auto now = [&app] {
                    // A negative time becomes 0. Converted directly, -1 would turn into
                    // 18446744073709551615 and make every expiry look long past.
                    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, command_now_ms(app)));
                };
                return tool_sign_in(app, label, url, authorization, dpop, replaces, now);
            },
            arg::text("url"), arg::text("authorization"), arg::text("dpop"), arg::optional_text("replaces")),
        command_row("tool_sign_out", CommandMode::blocking, tool_sign_out, arg::optional_text("url"),
                    arg::optional_text("authorization"), arg::optional_text("dpop"), arg::optional_text("sessionId")),
        command_row("tool_session_state", CommandMode::async, tool_session_state),
    };
}

// Tells only whether a session cookie exists, not its value. A store that cannot be read is an
// error here, whereas tool_sign_in takes it as no session.
Result<json::OrderedJson, HostError> tool_session_state(const framework::App& app, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto present = session_cookie_present(app);
    if (!present) return err(present.error());
    json::OrderedJson reply = json::OrderedJson::object();
    reply["present"] = *present;
    return reply;
}

}  // namespace halvorin::app_host
