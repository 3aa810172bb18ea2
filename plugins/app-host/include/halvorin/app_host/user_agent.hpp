#pragma once
// The web-view user agent that app, tool and launcher windows share, and the
// hand-off query parameter that app and tool pages receive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/url.hpp"

namespace halvorin::app_host {

// The system the web views run on, which pages see in the user agent (as they
// see it in navigator.platform); the configured platform is what the shell
// reports to the service.
inline constexpr Platform kWebViewSystem = Platform::linux_;

// The browser text of `system`, " HalvorinShell/<version>", and
// " HalvorinStore/<channel>" unless the channel is direct. Fails with "bad
// shell version" when the configured version does not read back.
Result<std::string, HostError> web_view_user_agent(const AppHostConfig& config, Platform system = kWebViewSystem);

// A hand-off token counts as fresh this long after it was stored; later its
// middle part is left out.
inline constexpr std::uint64_t kHandoffFreshMs = 1'800'000;
inline constexpr std::string_view kHandoffParam = "_zv";

// The stored token with the wall-clock millisecond it was stored.
struct StoredHandoff {
    std::string_view token;
    std::uint64_t stored_at_ms = 0;
};

// The URL with "_zv=v1.<a>.<b>.<f>" appended to its query (b empty once the
// token is stale); unchanged for an own app ("u-…"), without a usable token, or
// when the query has a "_zv" pair already.
Url with_handoff_param(Url url, std::string_view slug, std::optional<StoredHandoff> stored, std::uint64_t now_ms);

}  // namespace halvorin::app_host
