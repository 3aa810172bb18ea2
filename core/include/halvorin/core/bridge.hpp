#pragma once
// Page-bridge messages: reading, admission against the window's record, the
// catalogue, the rate window and the person's grants, and the reply texts.
// Pure logic: the caller holds the bridge-window and grants locks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/json.hpp"

namespace halvorin {

// Bodies above this size are dropped unread.
inline constexpr std::size_t kMaxBridgeBodyBytes = 786'432;
inline constexpr std::uint32_t kBridgeProtocolVersion = 1;

// One message as the page sends it (array or object form).
struct RawRequest {
    std::uint32_t v = 0;
    std::string id;
    std::string cap;
    std::string method;
    std::optional<json::Json> args;  // null counts as absent
    bool activation = false;
};

// Reads a body as a RawRequest: leading JSON white space, then "[" (array form)
// or "{" (object form), and nothing but white space after the value.
std::optional<RawRequest> read_raw_request(std::string_view body);

// 1 to 64 bytes of [A-Za-z0-9_-].
bool is_bridge_id(std::string_view id);

enum class BridgeErrorCode {
    unsupported = 0,
    invalid_argument = 1,
    too_large = 2,
    busy = 3,
    denied = 4,
    needs_permission = 5,
    needs_update = 6,
    disabled = 7,
    refused_by_store = 8,
    unsupported_device = 9,
    unsupported_platform = 10,
    not_declared = 11,
    needs_user_activation = 12,
    cancelled = 13,
    failed = 14,
};

std::string_view bridge_error_code_text(BridgeErrorCode code);

// Compact, members in name order:
// {"error":{"code":..,"message":..},"id":..,"ok":false,"v":..}
std::string bridge_error_reply(std::uint32_t v, std::string_view id, BridgeErrorCode code,
                               std::string_view message);
// {"id":..,"ok":true,"result":..,"v":..}
std::string bridge_ok_reply(std::uint32_t v, std::string_view id, json::Json result);

// (capability, method) pairs that need the page to have seen a tap.
bool is_tap_pair(std::string_view cap, std::string_view method);

// An accepted message.
struct AdmittedRequest {
    std::string id;
    std::string slug;
    std::string method;
    std::optional<json::Json> args;
    const CapabilityEntry* capability = nullptr;  // a catalogue row, never null once admitted
    std::uint32_t v = 0;
    bool needs_tap = false;
};

// The person's remembered answers, per (app slug, capability name).
enum class GrantState { granted = 0, denied = 1 };
using GrantKey = std::pair<std::string, std::string>;
using GrantsMap = std::map<GrantKey, GrantState>;

// A lookup's answer: unset means "ask the person".
enum class GrantDecision { granted = 0, denied = 1, unset = 2 };

GrantDecision lookup_grant(const GrantsMap& grants, std::string_view slug, std::string_view capability);

// The web view's own permission request ("camera", "microphone", "geolocation",
// "clipboard-read"; anything else is denied).
GrantDecision decide_web_permission(const BridgeWindow& window, std::string_view kind, const GrantsMap& grants);

std::vector<std::string> sorted_set_items(const CapabilityNames& names);

// The three outcomes of admission.
struct BridgeDropped {};
struct BridgeRefusal {
    std::string reply;
};
using AdmissionOutcome = std::variant<BridgeDropped, BridgeRefusal, AdmittedRequest>;

// Admits one message for the window; `now_ms` counts from the host state's start
// instant. Changes only the window's rate fields.
AdmissionOutcome admit_bridge_request(BridgeWindow& window, std::string_view body, std::string_view page_url,
                                      std::uint64_t now_ms, const CapabilityStates& overrides,
                                      const GrantsMap& grants);

}  // namespace halvorin
