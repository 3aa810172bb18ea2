/*
 * Builds the JSON bodies for tool sign-in and sign-out, and turns the server's answer into a
 * checked Answer. Outgoing and incoming session ids pass the same is_session_id test.
 * parse_session_answer works from the cheapest test to the most specific: size, strict JSON, the
 * four fields and their types, then each value, and a single failure discards the whole answer.
 */
#include "halvorin/core/tool_session.hpp"

#include <algorithm>

#include "halvorin/core/broker.hpp"
#include "halvorin/core/json.hpp"
#include "saturating.hpp"

namespace halvorin {

namespace {

// A cookie-octet of RFC 6265: printable ASCII but space, '"', ',', ';' and '\'.
bool is_cookie_octet(char c) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
    return c != '"' && c != ',' && c != ';' && c != '\\';
}

bool is_cookie_value(std::string_view value) {
    return !value.empty() && value.size() <= kMaxSessionValueBytes &&
           std::all_of(value.begin(), value.end(), is_cookie_octet);
}

std::string object_with(const char* name, std::string_view value) {
    json::Json body = json::Json::object();
    body[name] = std::string(value);
    return json::dump_compact(body);
}

using detail::saturating_add;

}  // namespace

bool is_session_id(std::string_view text) {
    return !text.empty() && text.size() <= kMaxSessionIdBytes && !find_char_outside_id_charset(text);
}

// An unusable old id is dropped rather than reported: sign-in still goes ahead, with an empty
// object.
std::string tool_sign_in_body(std::optional<std::string_view> replaces) {
    if (replaces && is_session_id(*replaces)) return object_with("replaces", *replaces);
    return "{}";
}

// Without a usable id there is nothing to sign out of, so the caller gets no body at all, unlike
// sign-in.
std::optional<std::string> tool_sign_out_body(std::optional<std::string_view> session_id) {
    if (!session_id || !is_session_id(*session_id)) return std::nullopt;
    return object_with("sessionId", *session_id);
}

std::optional<Answer> parse_session_answer(std::string_view bytes, std::uint64_t now_ms) {
    // Measured on the raw bytes, before any parsing.
    if (bytes.size() > kMaxSessionAnswerBytes) return std::nullopt;
    auto parsed = json::parse_strict(bytes);
    if (!parsed) return std::nullopt;
    // Object form (other members ignored, a repeated member refused by the
    // reader) or the four values as an array in this order.
    auto fields = json::record_fields(*parsed, {"name", "value", "sessionId", "expiresAt"});
    if (!fields) return std::nullopt;
    auto name = json::as_text(*(*fields)[0]);
    auto value = json::as_text(*(*fields)[1]);
    auto session_id = json::as_text(*(*fields)[2]);
    auto expires_at = json::as_u64(*(*fields)[3]);
    if (!name || !value || !session_id || !expires_at) return std::nullopt;

    if (!is_cookie_value(*value)) return std::nullopt;
    if (*name != kToolSessionCookieName) return std::nullopt;
    if (!is_session_id(*session_id)) return std::nullopt;
    // An answer that expires exactly now counts as expired. A later time is cut to now_ms plus
    // kMaxSessionLifetimeMs, and the saturating sum keeps a huge now_ms from wrapping round to a
    // small expiry.
    if (*expires_at <= now_ms) return std::nullopt;
    return Answer{std::string(*name), std::string(*value), std::string(*session_id),
                  std::min(*expires_at, saturating_add(now_ms, kMaxSessionLifetimeMs))};
}

}  // namespace halvorin
