/*
 * Small checks and conversions for page addresses, service origins, request timeouts, store ids,
 * the macOS version and shortcut scripts. They share no state and can be called in any order.
 * Apart from their arguments and the build constants, the outside inputs are the system clock and
 * one system file.
 */
#include "halvorin/app_host/helpers.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <limits>

#include "halvorin/core/config.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

namespace {

bool is_lower_or_digit(char c) { return is_ascii_lower(c) || is_ascii_digit(c); }

}  // namespace

// Accepts the web origin, one slash and a single name of 1 to 63 characters. A second slash, a
// query, a dot or an upper-case letter fails the character check: "app-1" passes, "-app", "App"
// and "app/x" do not.
bool is_app_page_url(std::string_view url_text) {
    std::string prefix = std::string(build::web_origin()) + "/";
    if (url_text.substr(0, prefix.size()) != prefix) return false;
    std::string_view name = url_text.substr(prefix.size());
    if (name.empty() || name.size() > 63) return false;
    if (!is_lower_or_digit(name.front())) return false;
    for (char c : name) {
        if (!is_lower_or_digit(c) && c != '-') return false;
    }
    return true;
}

std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since = time.time_since_epoch();
    // A time before 1970 gives 0. Without this test the unsigned cast would turn a small negative
    // count into a huge one.
    if (since.count() < 0) return 0;
    // system_clock's range is far below 2^64 ms, so the cast cannot overflow.
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

std::uint64_t now_millis() { return millis_since_epoch(std::chrono::system_clock::now()); }

bool is_service_origin(const Url& url) {
    const std::array<std::string_view, 4> origins = {build::web_origin(), build::api_origin(),
                                                     build::dev_web_origin(), build::dev_api_origin()};
    std::string origin = url.origin();
    for (auto candidate : origins) {
        if (origin == candidate) return true;
    }
    return false;
}

int fetch_timeout(const Url& url, std::optional<std::string_view> body) {
    std::string_view path = url.path();
    if (path.ends_with("/oauth2/token") && body) {
        std::string_view rest = *body;
        // Compares each pair between '&' signs as a whole, so "a=1&grant_type=refresh_token"
        // matches in the second round and "xgrant_type=refresh_token" does not match. In the last
        // pair amp is npos and substr takes all that is left.
        while (true) {
            auto amp = rest.find('&');
            if (rest.substr(0, amp) == "grant_type=refresh_token") return 12;
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
    }
    if (path == "/api/shell/delete-account") return 120;
    return 30;
}

std::optional<std::string> macos_version_from_plist(std::string_view text) {
    if (!utf8::is_valid(text)) return std::nullopt;
    constexpr std::string_view key = "ProductVersion";
    constexpr std::string_view tag = "<string>";
    auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(at + key.size());
    // Stops at the next occurrence of the key, so a <string> that follows a later one is not taken
    // for this one's value.
    part = part.substr(0, part.find(key));
    auto open = part.find(tag);
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view value = part.substr(open + tag.size());
    value = value.substr(0, value.find(tag));
    // "<string>14.5</string>" leaves "14.5" here. The loops below then trim whatever is not a
    // digit from both ends.
    value = value.substr(0, value.find('<'));
    while (!value.empty() && !is_ascii_digit(value.front())) value.remove_prefix(1);
    while (!value.empty() && !is_ascii_digit(value.back())) value.remove_suffix(1);
    // A value without a digit comes back as an empty string, not as nothing.
    return std::string(value);
}

std::optional<std::string> macos_version() {
    std::ifstream file("/System/Library/CoreServices/SystemVersion.plist", std::ios::binary);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return macos_version_from_plist(text);
}

bool is_store_id(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        if (!is_lower_or_digit(c) && c != '_' && c != '.') return false;
    }
    return true;
}

std::optional<std::string> shortcut_script(std::string_view slug) {
    // The slug goes unquoted into a shell script: only a checked slug may.
    if (!check_slug(slug)) return std::nullopt;
    return "#!/bin/sh\nexec /usr/bin/open -b " + std::string(build::application_id()) + " halvorin://open/" +
           std::string(slug) + "\n";
}

}  // namespace halvorin::app_host
