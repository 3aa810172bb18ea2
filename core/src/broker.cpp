/*
 * Checks an app's authorization request, keeps it as that app's pending sign-in and builds the URL
 * that carries the code back. read_authorize_request turns a URL into a request bound to one
 * window label; add_pending_sign_in stores it under a slug and hands out a sequence number;
 * take_pending_sign_in gives it up against that number; read_auth_callback joins a code to the
 * request's state. PendingSignIns is the shared state: its entries and its order list must name
 * the same slugs, so both change together. The byte-set tests and account id helpers stand apart
 * from that path.
 */
#include "halvorin/core/broker.hpp"

#include <algorithm>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/text.hpp"

namespace halvorin {

namespace {

// Digits 2 to 9 and the lowercase letters outside "aeilou", 28 characters in all.
bool in_code_alphabet(char c) {
    if (c >= '2' && c <= '9') return true;
    if (!is_ascii_lower(c)) return false;
    return std::string_view("aeilou").find(c) == std::string_view::npos;
}

bool in_token68(char c) { return is_ascii_alnum(c) || std::string_view("+-./=_~").find(c) != std::string_view::npos; }

bool in_id_charset(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Unreserved characters of RFC 3986, the only ones an authorization code may hold.
bool in_code_charset(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Empty text gives false, since no byte of it lies outside the set; callers that need some text
// must test the length themselves.
template <class Pred>
bool any_byte_outside(std::string_view text, Pred in_set) {
    return std::any_of(text.begin(), text.end(), [&](char c) { return !in_set(c); });
}

// The whole value is compared: "none" counts, "none login" does not.
bool is_silent(const Url& url) {
    for (const auto& [key, value] : url.query_pairs()) {
        if (key == "prompt" && value == "none") return true;
    }
    return false;
}

std::optional<std::size_t> authorize_key_index(std::string_view key) {
    const auto& keys = collect_authorize_keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

// Makes an empty optional parameter, such as "resource=", read the same as one that was not sent.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

bool find_char_outside_code_alphabet(std::string_view text) { return any_byte_outside(text, in_code_alphabet); }
bool find_char_outside_token68(std::string_view text) { return any_byte_outside(text, in_token68); }
bool find_char_outside_id_charset(std::string_view text) { return any_byte_outside(text, in_id_charset); }

// Accepts "u", 8 and then 12 characters of the code alphabet, joined by dashes: 23 bytes in all. A
// trailing dash opens one more, empty part, so "u-" fails at part 1 because its size is 0 and not
// 8.
bool is_generated_user_slug(std::string_view slug) {
    constexpr std::array<std::size_t, 3> kPartSizes = {1, 8, 12};
    std::size_t part = 0;
    std::size_t start = 0;
    while (true) {
        if (part == kPartSizes.size()) return false;  // a fourth part
        std::size_t dash = slug.find('-', start);
        std::string_view piece = slug.substr(start, dash == std::string_view::npos ? slug.npos : dash - start);
        if (part == 0) {
            if (piece != "u") return false;
        } else if (piece.size() != kPartSizes[part] || find_char_outside_code_alphabet(piece)) {
            return false;
        }
        ++part;
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    // A slug with too few parts leaves through the break: "u" alone gets here with part at 1, not
    // 3.
    return part == kPartSizes.size();
}

// Tells three cases apart: no id is a success holding nothing, an acceptable id is a success
// holding a copy, and a present but empty, overlong, lone "-" or out-of-set id is an error.
Result<std::optional<std::string>, AccountIdRefused> check_account_id(std::optional<std::string_view> text) {
    if (!text) return std::optional<std::string>{};
    if (text->empty() || text->size() > kMaxAccountIdBytes || *text == "-" || find_char_outside_id_charset(*text)) {
        return err(AccountIdRefused{});
    }
    return std::optional<std::string>(std::string(*text));
}

// Hashes the context, the account id, ":" and the slug, so one account gets a different id for
// each app. An id that passed check_account_id holds no ":", which keeps the border between id and
// slug unambiguous.
std::optional<std::string> scoped_account_id(std::optional<std::string_view> account_id, std::string_view slug) {
    if (!account_id) return std::nullopt;
    std::string input(kScopedAccountContext);
    input.append(*account_id).append(":").append(slug);
    return sha256_hex(input);
}

bool optional_text_equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

std::string to_string(const AuthorizeError& error) {
    auto with_key = [&](const char* name) { return std::string(name) + "(\"" + error.key + "\")"; };
    switch (error.kind) {
        case AuthorizeErrorKind::NotAuthorize: return "NotAuthorize";
        case AuthorizeErrorKind::Missing: return with_key("Missing");
        case AuthorizeErrorKind::Repeated: return with_key("Repeated");
        case AuthorizeErrorKind::BadValue: return with_key("BadValue");
        case AuthorizeErrorKind::WrongClient: return "WrongClient";
        case AuthorizeErrorKind::WrongRedirect: return "WrongRedirect";
    }
    return "NotAuthorize";
}

// The order is relied on by index: read_authorize_request takes positions 0 to 6 as required
// values and 7 and 8 as optional ones, and names keys[0] and keys[6] in its errors. A key inserted
// in the middle would shift them all.
const AuthorizeKeys& collect_authorize_keys() {
    static const AuthorizeKeys keys = {
        "response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method",
        "resource", "dpop_jkt",
    };
    return keys;
}

// Empty counts as absent here, so "state=" is reported as Missing("state").
Result<std::string, AuthorizeError> take_authorize_value(const AuthorizeSlots& values, const AuthorizeKeys& keys,
                                                         std::size_t index) {
    const auto& value = values[index];
    if (!value || value->empty()) return err(AuthorizeError::missing(keys[index]));
    return *value;
}

// Works in stages: the address, then the slots filled from the query, then required values in key
// order, then their contents. The first failure is returned, so a URL with several faults reports
// just the earliest stage's.
Result<AuthorizeRequest, AuthorizeError> read_authorize_request(const AppHostConfig& config,
                                                                std::string_view window_label, const Url& url) {
    if (url.scheme() != "https" || url.host() != std::optional<std::string_view>(config.service_domain) ||
        url.port() || url.path() != kAuthorizePath) {
        return err(AuthorizeError::not_authorize());
    }

    const auto& keys = collect_authorize_keys();
    AuthorizeSlots slots;
    for (auto& [key, value] : url.query_pairs()) {
        auto index = authorize_key_index(key);
        // Unknown parameters are skipped, even when repeated.
        if (!index) continue;
        // An empty value fills its slot too: "state=&state=x" is a repeat.
        if (slots[*index]) return err(AuthorizeError::repeated(keys[*index]));
        if (value.size() > kMaxAuthorizeValueBytes) return err(AuthorizeError::bad_value(keys[*index]));
        slots[*index] = std::move(value);
    }

    std::array<std::string, kRequiredAuthorizeKeys> required;
    for (std::size_t i = 0; i < kRequiredAuthorizeKeys; ++i) {
        auto value = take_authorize_value(slots, keys, i);
        if (!value) return err(value.error());
        required[i] = std::move(value).value();
    }
    // The moves empty required and the two optional slots, so the checks below must read from
    // request.
    AuthorizeRequest request{std::move(required[0]), std::move(required[1]), std::move(required[2]),
                             std::move(required[3]), std::move(required[4]), std::move(required[5]),
                             std::move(required[6]), non_empty(std::move(slots[7])), non_empty(std::move(slots[8]))};

    if (request.response_type != "code") return err(AuthorizeError::bad_value(keys[0]));
    if (request.code_challenge_method != "S256") return err(AuthorizeError::bad_value(keys[6]));
    // Ties the request to the window it came from: an app cannot ask in the name of another
    // client_id.
    if (request.client_id != window_label) return err(AuthorizeError::wrong_client());
    if (request.redirect_uri != app_auth_redirect_uri(config.apps_domain, window_label)) {
        return err(AuthorizeError::wrong_redirect());
    }
    return request;
}

// Keeps at most one pending sign-in per slug. The same request from the same instance returns
// nothing and leaves the earlier sequence valid; anything else replaces the entry under a new
// number. If serial is 4, a first request gets 5 and a different one 6, after which 5 no longer
// takes anything.
std::optional<std::uint64_t> add_pending_sign_in(PendingSignIns& sign_ins, std::string_view slug,
                                                 const AuthorizeRequest& request, const Url& url,
                                                 std::uint64_t instance) {
    std::string key(slug);
    auto existing = sign_ins.entries.find(key);
    if (existing != sign_ins.entries.end() && existing->second.instance == instance &&
        existing->second.request == request) {
        return std::nullopt;
    }
    const std::uint64_t sequence = ++sign_ins.serial;
    auto& order = sign_ins.order;
    // Drops the slug's old place first, so it stands in the order once, at the newest end.
    order.erase(std::remove(order.begin(), order.end(), key), order.end());
    order.push_back(key);
    sign_ins.entries.insert_or_assign(std::move(key),
                                      PendingSignIn{request, url, sequence, instance, is_silent(url), false});
    return sequence;
}

// A stale sequence returns nothing and leaves the newer entry in place, so a late answer to a
// replaced request cannot consume its successor.
std::optional<PendingSignIn> take_pending_sign_in(PendingSignIns& sign_ins, std::string_view slug,
                                                  std::uint64_t sequence) {
    auto entry = sign_ins.entries.find(std::string(slug));
    if (entry == sign_ins.entries.end() || entry->second.sequence != sequence) return std::nullopt;
    auto& order = sign_ins.order;
    order.erase(std::remove(order.begin(), order.end(), slug), order.end());
    // Moved out before the erase, which destroys the entry and invalidates the iterator.
    PendingSignIn taken = std::move(entry->second);
    sign_ins.entries.erase(entry);
    return taken;
}

// Shared by the check in read_authorize_request and the building in read_auth_callback, so both
// sides agree on the exact text.
std::string app_auth_redirect_uri(std::string_view apps_domain, std::string_view slug) {
    return app_origin(apps_domain, slug).append(kAppAuthCallbackPath);
}

bool is_app_auth_callback(std::string_view apps_domain, std::string_view slug, const Url& url) {
    auto origin_slug = app_slug_of_origin(apps_domain, url.href());
    return origin_slug && *origin_slug == slug && url.path() == kAppAuthCallbackPath && url.query() &&
           !url.fragment();
}

// Reads forward only: each call resumes after the last pair looked at, and a miss uses up the
// rest. With pairs a=1, b=2, asking for b and then a finds b alone, while asking twice for a
// repeated key yields its values in turn.
std::optional<std::string> query_value(QueryPairReader& reader, std::string_view key) {
    while (reader.next < reader.pairs.size()) {
        const auto& [pair_key, value] = reader.pairs[reader.next++];
        if (pair_key == key) return value;
    }
    return std::nullopt;
}

// The state comes from the stored request, so the app gets back exactly what it sent. An empty,
// overlong or out-of-set code, such as "a b", gives BadValue("code") before any URL is built.
Result<Url, AuthorizeError> read_auth_callback(std::string_view apps_domain, std::string_view slug,
                                               const AuthorizeRequest& request, std::string_view code) {
    // A request stored for one app must not deliver its code to another app's callback.
    if (request.client_id != slug) return err(AuthorizeError::wrong_client());
    if (code.empty() || code.size() > kMaxAuthCodeBytes || any_byte_outside(code, in_code_charset)) {
        return err(AuthorizeError::bad_value("code"));
    }
    auto url = Url::parse(app_auth_redirect_uri(apps_domain, slug));
    if (!url) return err(AuthorizeError::wrong_redirect());
    QueryPairs pairs = url->query_pairs();
    pairs.emplace_back("code", std::string(code));
    pairs.emplace_back("state", request.state);
    url->set_query_pairs(pairs);
    return *url;
}

}  // namespace halvorin
