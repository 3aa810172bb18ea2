#pragma once
// The tool session: the bodies the launcher's tool sign-in and sign-out send to
// the service, and the reader of the service's answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvorin {

// The service's session cookie on its web origin.
inline constexpr std::string_view kToolSessionCookieName = "__Iuvkkk-viftnuzq.wkunmia_cjcoa";
inline constexpr std::string_view kToolSessionPath = "/api/shell/tool-session";
inline constexpr std::size_t kMaxSessionAnswerBytes = 16'384;
inline constexpr std::size_t kMaxSessionValueBytes = 4096;
inline constexpr std::size_t kMaxSessionIdBytes = 64;
// A session is kept at most 400 days, whatever the service says.
inline constexpr std::uint64_t kMaxSessionLifetimeMs = 34'560'000'000;
// The first instant of the year 10000: no cookie expiry date can be written from here on.
inline constexpr std::uint64_t kCookieExpiryLimitMs = 253'402'300'800'000;

// The service's answer to a tool sign-in.
struct Answer {
    std::string name;       // always kToolSessionCookieName
    std::string value;      // the cookie's value
    std::string sessionId;
    std::uint64_t expiresAt = 0;  // ms since 1970, at most 400 days ahead
    friend bool operator==(const Answer&, const Answer&) = default;
};

// 1 to 64 bytes of [A-Za-z0-9_-].
bool is_session_id(std::string_view text);

// "{}" or {"replaces": id}; an id that fails the rule is dropped.
std::string tool_sign_in_body(std::optional<std::string_view> replaces);

// {"sessionId": id}, or nothing (then no request is sent) without a usable id.
std::optional<std::string> tool_sign_out_body(std::optional<std::string_view> session_id);

// Reads the service's answer; nothing when it breaks any rule or expires by `now_ms`.
std::optional<Answer> parse_session_answer(std::string_view bytes, std::uint64_t now_ms);

}  // namespace halvorin
