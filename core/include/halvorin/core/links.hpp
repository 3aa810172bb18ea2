#pragma once
// Link rules and service URLs: which texts name an app and a path inside it,
// which URLs lie on an app's origin or the service's, and the hand-off token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "halvorin/core/config.hpp"
#include "halvorin/core/url.hpp"

namespace halvorin {

inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr std::size_t kMaxInAppPathBytes = 1024;

struct AppLink {
    std::string slug;
    std::string path;
    friend bool operator==(const AppLink&, const AppLink&) = default;
};

// The variants of NavigationClass; their own namespace keeps the short names apart.
namespace navigation {
struct OwnOrigin {};
struct Authorize { Url url; };
struct OtherPage { Url url; };
struct Refused {};
}  // namespace navigation
using NavigationClass =
    std::variant<navigation::OwnOrigin, navigation::Authorize, navigation::OtherPage, navigation::Refused>;

struct HandoffToken {
    std::string a;
    std::string b;
    std::string f;
};

// The HandoffSlot value: the owned token text and when it was stored.
struct HandoffValue {
    std::string token;
    std::int64_t stored_at_ms = 0;
};

bool is_refused_link_char(char32_t c);
bool passes_link_chars(std::string_view text);
std::optional<std::string> check_in_app_path(std::string_view text);
std::optional<std::string_view> https_authority(std::string_view url_text);
std::optional<std::string> app_slug_of_host(std::string_view apps_domain, std::string_view host);
std::optional<std::string> app_slug_of_origin(std::string_view apps_domain, std::string_view url_text);
bool host_is_within(const AppHostConfig& config, std::string_view host);
bool is_service_auth_link(const AppHostConfig& config, const Url& url);
std::optional<AppLink> resolve_link(const AppHostConfig& config, std::string_view link);
std::optional<std::string> site_link_path(std::optional<std::string_view> query);
// An app's web origin, "https://{slug}.{apps_domain}".
std::string app_origin(std::string_view apps_domain, std::string_view slug);
std::optional<Url> app_page_url(std::string_view apps_domain, std::string_view slug,
                                std::optional<std::string_view> path);
std::string service_page_url(const AppHostConfig& config, std::string_view text);
bool is_service_url(std::string_view host, bool development, std::string_view url_text);
bool is_pricing_or_account_page(std::string_view host, bool development, std::string_view url_text);
bool has_reserved_label(std::string_view host);
NavigationClass classify_navigation(const AppHostConfig& config, std::string_view window_slug,
                                    std::string_view url_text);
std::optional<HandoffToken> parse_handoff_token(std::string_view text);
std::optional<HandoffValue> check_handoff_token(std::string_view text, std::int64_t stored_at_ms);

}  // namespace halvorin
