#pragma once
// Launcher commands that carry the launcher's network-side answers into the
// shell (app sign-ins it brokers, the push registration state, the account
// name and developer apps) and those that reach the network themselves: app
// icons and shortcut pins, the fetch proxy and the browser sign-in.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/http.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/app_host/mac_push.hpp"
#include "halvorin/macos_push/push.hpp"

namespace halvorin::app_host {

// The oldest pending app sign-in not yet handed out, as {slug, url}; null when none.
Result<json::OrderedJson, HostError> take_app_sign_in(const framework::App& app, std::string_view caller);

// The launcher's outcome for a handed-out sign-in: the app's callback URL with a
// code, or none when the launcher could not sign the app in. The app window is
// sent to a callback URL the shell rebuilds itself.
Result<json::OrderedJson, HostError> finish_app_sign_in(const framework::App& app, std::string_view caller,
                                                        std::string_view slug,
                                                        const std::optional<std::string>& callback);

// The device token with the platform and push environment, waiting up to
// `wait` for the system; null when there is none. Blocks the calling thread
// while it waits: run it on the blocking pool.
Result<json::OrderedJson, HostError> push_token(const framework::App& app, std::string_view caller,
                                                macos_push::PushSystem& system = macos_push::system_push(),
                                                std::chrono::milliseconds wait = kPushTokenWait);

// On sign-out the token is forgotten and push notifications are turned off.
Result<json::OrderedJson, HostError> push_signed_in(const framework::App& app, std::string_view caller,
                                                    bool signed_in, const std::optional<std::string>& user,
                                                    macos_push::PushSystem& system = macos_push::system_push());

// The launcher's own registration report; nothing on this platform uses it.
Result<json::OrderedJson, HostError> push_registered(const framework::App& app, std::string_view caller,
                                                     bool registered, bool wanted, std::optional<bool> refused);

inline constexpr std::size_t kMaxAccountNameBytes = 254;

// 1 to 254 bytes without a C0 or C1 control character.
bool is_account_name(std::string_view name);

// The signed-in account's display name: checked, then kept nowhere on this platform.
Result<json::OrderedJson, HostError> system_account(const framework::App& app, std::string_view caller,
                                                    const std::optional<std::string>& name);
// This build opens no developer apps: always an error.
Result<json::OrderedJson, HostError> open_dev_app(const framework::App& app, std::string_view caller,
                                                  std::string_view slug, std::string_view url);

inline constexpr std::size_t kMaxIconBytes = 358'400;
// Real manifests are a few KiB; a larger one is not read as a manifest.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::chrono::seconds kIconTimeout{20};

// A PNG of 8 to 358,400 bytes (the signature counts).
bool is_icon(std::string_view bytes);

// The `src` of the manifest's first 192×192 "any" PNG under /icons/; nothing
// when the text is not a usable manifest or no icon fits.
std::optional<std::string> pick_manifest_icon(std::string_view manifest_text);

// The app's icon from its own origin: "/icon-192.png", else the manifest's
// pick. Nothing when the answers hold no icon; the client's error when a
// request fails below HTTP. Blocks for up to three requests.
Result<std::optional<std::string>, HttpError> download_app_icon(const AppHostConfig& config, std::string_view slug);

// The icon's bytes as an array of numbers, or null. Blocking.
Result<json::OrderedJson, HostError> app_icon(framework::App& app, std::string_view caller_label,
                                              const std::string& slug);
// Checks an icon handed back by the launcher and keeps nothing: false.
Result<json::OrderedJson, HostError> keep_icon(framework::App& app, std::string_view caller_label,
                                               const std::string& slug, const std::string& png);
// Writes the app's shortcut launcher: true when written. Blocking.
Result<json::OrderedJson, HostError> pin_shortcut(framework::App& app, std::string_view caller_label,
                                                  const std::string& slug, const std::string& name);
// Answers larger than this are refused whole.
inline constexpr std::size_t kMaxFetchBody = 8'388'608;

// The `req` argument of shell_fetch.
struct FetchRequest {
    std::string url;
    std::string method;
    std::vector<HttpHeader> headers;  // in order, as the page gave them
    std::optional<std::string> body;
};
Result<FetchRequest, std::string> read_fetch_request(const json::Json& value);

struct PreparedFetch {
    HttpRequest request;
    std::chrono::seconds timeout;
};

// The checks before anything is sent: a service origin, a method token, the
// headers without host, origin, cookie, referer and content-length, and the
// time-out for the URL and body.
Result<PreparedFetch, HostError> prepare_fetch(const FetchRequest& fetch);

// {"status", "headers", "body"}: header names lower-cased, values holding any
// byte but tab and 0x20–0x7E left out, the body as lossy UTF-8. Takes the
// response so a valid body moves into the answer uncopied.
Result<json::OrderedJson, HostError> fetch_answer_json(HttpResponse response);

// Sends on the calling thread (a blocking-pool thread) with a client of its own.
Result<json::OrderedJson, HostError> shell_fetch(framework::App& app, std::string_view label,
                                                 const FetchRequest& fetch);

// The service's authorize page for the launcher's own sign-in: client "home",
// redirect "halvorin://auth/callback", no fragment.
bool is_launcher_sign_in_url(const Url& url);

// Opens the authorize page in the browser, from the calling (blocking-pool) thread.
Result<json::OrderedJson, HostError> open_sign_in(framework::App& app, std::string_view label, std::string_view url);

}  // namespace halvorin::app_host
