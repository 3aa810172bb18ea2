#pragma once
// Small rules the launcher commands share.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/core/url.hpp"

namespace halvorin::app_host {

// A public app page of the service's site: "<web origin>/<name>".
bool is_app_page_url(std::string_view url_text);

// Wall-clock milliseconds since 1970 (0 before 1970, saturating at 2^64 − 1).
std::uint64_t now_millis();
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point time);

// The URL's origin is one of the service's four origins.
bool is_service_origin(const Url& url);

// Seconds a fetch-proxy request may take: 12 for a token refresh, 120 for the
// account deletion, 30 otherwise.
int fetch_timeout(const Url& url, std::optional<std::string_view> body);

// The system version from SystemVersion.plist; nothing where there is none
// (always so on Linux).
std::optional<std::string> macos_version();
std::optional<std::string> macos_version_from_plist(std::string_view text);

bool is_store_id(std::string_view text);

// The script of a pinned shortcut bundle; nothing for a text that is not a slug.
std::optional<std::string> shortcut_script(std::string_view slug);

}  // namespace halvorin::app_host
