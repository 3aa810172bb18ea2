#pragma once
// The page bridge on the shell's side: every request of the private scheme
// "halvorin-bridge", checked by window and origin, admitted by the shell core
// under the bridge-window and grants locks, and answered with a reply text.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvorin/app_host/prompts.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/bridge.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

using BridgeHeaders = std::vector<std::pair<std::string, std::string>>;
using BridgeWindows = std::map<std::string, BridgeWindow, std::less<>>;

// One request as the endpoint reads it: the web view's label, the method, the
// headers (only Origin is read) and the body.
struct BridgeRequest {
    std::string label;
    std::string method;
    BridgeHeaders headers;
    std::string body;
    // The body was over what the scheme reads; it is not kept.
    bool body_too_large = false;
};

// The same parts borrowed from the scheme's request, so nothing is copied.
struct BridgeRequestView {
    std::string_view label;
    std::string_view method;
    const BridgeHeaders& headers;
    std::string_view body;
    bool body_too_large = false;
};

struct BridgeResponse {
    int status = 200;
    BridgeHeaders headers;
    std::string body;
};

// Adds, in order, Access-Control-Allow-Origin, -Allow-Methods "POST",
// -Allow-Headers "content-type", Vary "Origin", Cache-Control "no-store" and
// X-Content-Type-Options "nosniff".
void add_bridge_cors_headers(BridgeResponse& response, std::string_view origin);
// An empty answer: with the CORS headers for a known origin, else only
// Cache-Control "no-store".
BridgeResponse bridge_status_response(int status, std::optional<std::string_view> origin);
// 200, the CORS headers, Content-Type "text/plain; charset=utf-8" and the reply.
BridgeResponse bridge_response(std::string reply, std::string_view origin);

const BridgeWindow* find_bridge_window(const BridgeWindows& windows, std::string_view label);
BridgeWindow* find_bridge_window(BridgeWindows& windows, std::string_view label);

// Admission of one message for the window's record, with the bridge-window lock
// and then the grants lock held around it; nothing when the label has no record.
std::optional<AdmissionOutcome> admit_for_window(std::mutex& windows_mutex, BridgeWindows& windows,
                                                 std::mutex& grants_mutex, const GrantsMap& grants,
                                                 std::string_view label, std::string_view body,
                                                 std::string_view page_url, std::uint64_t now_ms);

// What the endpoint needs of the running shell.
struct BridgeEndpoint {
    std::string apps_domain;
    // The current URL of the web view with that label; empty when unknown.
    std::function<std::string(std::string_view label)> page_url;
    // Admission under the locks (admit_for_window); nothing without a record.
    std::function<std::optional<AdmissionOutcome>(std::string_view label, std::string_view body,
                                                  std::string_view page_url)>
        admit;
    // Shows the prompt and waits; true only for the confirming button.
    std::function<bool(const ConfirmPrompt&)> confirm;
    std::function<std::string(std::string_view slug)> display_name;
    // The notification state text for an admitted notify.ask message.
    std::function<std::string(std::string_view method, const std::optional<json::Json>& args)> notify;
};

// Answers one request; no lock is held while the person is asked or the
// request is carried out.
BridgeResponse serve_bridge_request(const BridgeEndpoint& endpoint, const BridgeRequestView& request);
BridgeResponse serve_bridge_request(const BridgeEndpoint& endpoint, const BridgeRequest& request);

// The handler of the "halvorin-bridge" scheme: serve_bridge_request with the
// running shell's state, windows, dialogs and reminders.
framework::SchemeResponse handle_bridge_request(framework::App& app, const framework::SchemeRequest& request);

// The scheme's registration. Its body cap lies above the bridge's own limit, so
// an oversized message reaches admission and gets no reply.
framework::SchemeRegistration bridge_scheme_registration();

// A blocking two-button message dialog (informational); true only for the
// confirming button. No dialog service, or a dialog that fails, counts as no.
bool confirm_dialog(const framework::App& app, const ConfirmPrompt& prompt);

// Asks before a tapped bridge request is carried out.
bool confirm_bridge_request(const framework::App& app, std::string_view app_name, std::string_view capability,
                            const std::optional<json::Json>& args);

// The app's name when it is known, else the slug.
std::string app_display_name(const AppHostState& state, std::string_view slug);

}  // namespace halvorin::app_host
