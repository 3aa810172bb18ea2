#pragma once
// Tool sessions: the launcher turns its access token into the service's session
// cookie for the tool windows, ends it, and asks whether one is present. The web
// views' shared cookie store is the only record of a session.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

inline constexpr std::chrono::milliseconds kToolSignInTimeout{15'000};
inline constexpr std::chrono::milliseconds kToolSignOutTimeout{6'000};

// One request to the service's tool-session endpoint.
struct ToolSessionRequest {
    std::string body;  // JSON, sent as it stands
    std::chrono::milliseconds timeout{kToolSignInTimeout};
    std::string method;  // "POST" or "DELETE"
    std::string url;     // as the launcher named it
    std::string authorization;
    std::string dpop;
};

struct ToolSessionAnswer {
    std::uint16_t status = 0;
    std::string body;  // invalid UTF-8 replaced
};

// Checks the URL and the two tokens, then sends the request and waits for the
// answer (run it on the blocking pool). Nothing is sent when a check fails.
Result<ToolSessionAnswer, HostError> tool_session_request(const framework::App& app,
                                                          const ToolSessionRequest& request);

// Where the session cookie lives: the service's web origin and its host.
struct ToolSessionTarget {
    std::string origin;
    std::string cookie_domain;
};
ToolSessionTarget tool_session_target(const framework::App& app);
Result<Url, HostError> tool_origin_url(const framework::App& app);

// A session cookie with a value is in the store for the tool origin.
Result<bool, HostError> session_cookie_present(const framework::App& app);

// Reloads every "_tool-" window; a failed reload does not stop the others.
void reload_tool_windows(const framework::App& app);

struct ToolSignInReply {
    std::uint16_t status = 0;
    std::optional<std::string> session_id;
    std::optional<std::uint64_t> expires_at;
};
json::OrderedJson to_json(const ToolSignInReply& reply);

using WallMillis = std::function<std::uint64_t()>;

// Launcher commands. tool_sign_in answers a ToolSignInReply; the other two
// null and {present}. Sign-in and sign-out wait for the service.
Result<json::OrderedJson, HostError> tool_sign_in(const framework::App& app, std::string_view caller,
                                                  const std::string& url, const std::string& authorization,
                                                  const std::string& dpop, const std::optional<std::string>& replaces,
                                                  const WallMillis& now_ms = {});
Result<json::OrderedJson, HostError> tool_sign_out(const framework::App& app, std::string_view caller,
                                                   const std::optional<std::string>& url,
                                                   const std::optional<std::string>& authorization,
                                                   const std::optional<std::string>& dpop,
                                                   const std::optional<std::string>& session_id);
Result<json::OrderedJson, HostError> tool_session_state(const framework::App& app, std::string_view caller);

}  // namespace halvorin::app_host
