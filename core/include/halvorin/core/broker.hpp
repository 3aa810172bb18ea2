#pragma once
// Sign-in broker rules: an app's authorize request and its errors, the pending
// sign-ins waiting for the launcher, the app's redirect and callback URLs, and
// the identity rules shared by sign-in, the account switch and the page
// descriptor (character sets, account ids, the per-app account value).

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "halvorin/core/config.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/url.hpp"

namespace halvorin {

inline constexpr std::size_t kMaxAuthorizeValueBytes = 2048;
inline constexpr std::size_t kMaxAccountIdBytes = 128;
inline constexpr std::size_t kMaxAuthCodeBytes = 512;
inline constexpr std::string_view kAuthorizePath = "/api/auth/oauth2/authorize";
inline constexpr std::string_view kAppAuthCallbackPath = "/auth/callback";
// Hashed before every account id so that the per-app value is ours alone;
// changing it changes every app's account value.
inline constexpr std::string_view kScopedAccountContext = "halvorin-app-account:";
static_assert(kScopedAccountContext.size() == 21 && kScopedAccountContext.back() == ':');

// Whether a byte outside the set occurs (an empty text holds none).
bool find_char_outside_code_alphabet(std::string_view text);  // 2-9 and a-z but "aeilou"
bool find_char_outside_token68(std::string_view text);        // A-Z a-z 0-9 + - . / = _ ~
bool find_char_outside_id_charset(std::string_view text);     // A-Z a-z 0-9 _ -

// "u-" followed by 8 and 12 characters of the code alphabet, joined by "-".
bool is_generated_user_slug(std::string_view slug);

// Absent stays absent; a present id is 1 to 128 id characters and not "-".
struct AccountIdRefused {};
Result<std::optional<std::string>, AccountIdRefused> check_account_id(std::optional<std::string_view> text);

// The page descriptor's account value: SHA-256 of the context, the id, ":" and
// the slug, as 64 lower-case hex digits; absent without an account.
std::optional<std::string> scoped_account_id(std::optional<std::string_view> account_id, std::string_view slug);

bool optional_text_equal(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The nine values of an authorize request, in table order.
struct AuthorizeRequest {
    std::string response_type;
    std::string client_id;
    std::string redirect_uri;
    std::string scope;
    std::string state;
    std::string code_challenge;
    std::string code_challenge_method;
    std::optional<std::string> resource;
    std::optional<std::string> dpop_jkt;
    friend bool operator==(const AuthorizeRequest&, const AuthorizeRequest&) = default;
};

enum class AuthorizeErrorKind { NotAuthorize, Missing, Repeated, BadValue, WrongClient, WrongRedirect };

struct AuthorizeError {
    AuthorizeErrorKind kind = AuthorizeErrorKind::NotAuthorize;
    std::string key;  // for Missing, Repeated and BadValue

    static AuthorizeError not_authorize() { return {AuthorizeErrorKind::NotAuthorize, {}}; }
    static AuthorizeError missing(std::string_view key) { return {AuthorizeErrorKind::Missing, std::string(key)}; }
    static AuthorizeError repeated(std::string_view key) { return {AuthorizeErrorKind::Repeated, std::string(key)}; }
    static AuthorizeError bad_value(std::string_view key) { return {AuthorizeErrorKind::BadValue, std::string(key)}; }
    static AuthorizeError wrong_client() { return {AuthorizeErrorKind::WrongClient, {}}; }
    static AuthorizeError wrong_redirect() { return {AuthorizeErrorKind::WrongRedirect, {}}; }
    friend bool operator==(const AuthorizeError&, const AuthorizeError&) = default;
};

// The printed form: NotAuthorize, Missing("state"), WrongClient, ...
std::string to_string(const AuthorizeError& error);

inline constexpr std::size_t kAuthorizeKeyCount = 9;
inline constexpr std::size_t kRequiredAuthorizeKeys = 7;
using AuthorizeKeys = std::array<std::string_view, kAuthorizeKeyCount>;
using AuthorizeSlots = std::array<std::optional<std::string>, kAuthorizeKeyCount>;

// The nine keys in table order, the seven required ones first.
const AuthorizeKeys& collect_authorize_keys();

// The value read for keys[index]; Missing(key) when absent or empty.
Result<std::string, AuthorizeError> take_authorize_value(const AuthorizeSlots& values, const AuthorizeKeys& keys,
                                                         std::size_t index);

// Reads an app window's authorize request; the first problem met is the error.
Result<AuthorizeRequest, AuthorizeError> read_authorize_request(const AppHostConfig& config,
                                                                std::string_view window_label, const Url& url);

// One app's sign-in waiting for the launcher.
struct PendingSignIn {
    AuthorizeRequest request;
    Url url;                    // the authorize URL as the app sent it
    std::uint64_t sequence = 0;
    std::uint64_t instance = 0;  // the app window's instance id
    bool silent = false;         // the URL carries prompt=none
    bool taken = false;          // the launcher has taken it
};

// The pending sign-ins and their counter. Kept under one mutex by the caller;
// every operation below runs within one holding of it.
struct PendingSignIns {
    std::deque<std::string> order;                 // slugs not yet taken, oldest first
    std::map<std::string, PendingSignIn> entries;  // at most one per app
    std::uint64_t serial = 0;                      // never lowered
};

// Stores a request and gives its new sequence number; nothing when the same
// window already waits with the same request.
std::optional<std::uint64_t> add_pending_sign_in(PendingSignIns& sign_ins, std::string_view slug,
                                                 const AuthorizeRequest& request, const Url& url,
                                                 std::uint64_t instance);

// Removes and gives the app's entry when its sequence number is `sequence`.
std::optional<PendingSignIn> take_pending_sign_in(PendingSignIns& sign_ins, std::string_view slug,
                                                  std::uint64_t sequence);

// "https://<slug>.<apps_domain>/auth/callback"
std::string app_auth_redirect_uri(std::string_view apps_domain, std::string_view slug);

// The URL is the app's own callback: its origin, the callback path, a query, no fragment.
bool is_app_auth_callback(std::string_view apps_domain, std::string_view slug, const Url& url);

// Walks a URL's form-decoded query pairs; each query_value call goes on from
// where the last one stopped.
struct QueryPairReader {
    explicit QueryPairReader(const Url& url) : pairs(url.query_pairs()) {}
    explicit QueryPairReader(QueryPairs all) : pairs(std::move(all)) {}
    QueryPairs pairs;
    std::size_t next = 0;
};

// The value of the next pair with that key, or nothing when the pairs run out.
std::optional<std::string> query_value(QueryPairReader& reader, std::string_view key);

// The app's callback URL with the launcher's code and the request's state.
Result<Url, AuthorizeError> read_auth_callback(std::string_view apps_domain, std::string_view slug,
                                               const AuthorizeRequest& request, std::string_view code);

}  // namespace halvorin
