#pragma once
// The capability catalogue: every device and shell capability that app pages may
// know about, where and from which shell version it is served, the per-window
// bridge record and the per-app state overrides.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/config.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin {

// How a platform serves a capability: by its web view, through the page bridge, or not at all.
enum class SupportKind { none, web, bridge };

struct PlatformSupport {
    SupportKind kind = SupportKind::none;
    std::string_view min_version;  // "x.y.z" for web and bridge, empty for none
};

inline constexpr std::size_t kPlatformCount = 5;

struct CapabilityEntry {
    std::array<PlatformSupport, kPlatformCount> support;  // ios, android, macos, windows, linux
    std::string_view name;
    std::span<const std::string_view> methods;
    std::span<const std::string_view> permissions;
    std::uint32_t version = 1;
    bool declarable = false;
    std::uint8_t group = 0;  // 2: shell features apps do not declare (left out of descriptors)
};

// The whole table, in its fixed order.
std::span<const CapabilityEntry> capability_catalogue();

// The row named exactly `name` (byte for byte), or null.
const CapabilityEntry* find_capability(std::string_view name);

const PlatformSupport& support_on(const CapabilityEntry& entry, Platform platform);
bool has_method(const CapabilityEntry& entry, std::string_view method);

enum class CapabilityState {
    ready = 0,
    needs_permission = 1,
    download = 2,
    denied = 3,
    unsupported_device = 4,
    unsupported_platform = 5,
    refused_by_store = 6,
    disabled = 7,
};

std::string_view capability_state_text(CapabilityState state);

// Per-app states that override the catalogue's defaults, ordered by name.
using CapabilityStates = std::map<std::string, CapabilityState, std::less<>>;

// A set of capability names, ordered by bytes.
using CapabilityNames = std::set<std::string, std::less<>>;

inline constexpr std::string_view kDeclarationPrefix = "device:";

// The bridge record of one open app window. Only the rate fields (and the checked
// page memo) change, and only in bridge admission, under the bridge-window lock.
struct BridgeWindow {
    std::string apps_domain;
    std::string service_domain;
    std::string slug;
    CapabilityNames declared;
    std::uint64_t rate_window_ms = 10'000;
    std::uint64_t rate_window_start_ms = 0;
    std::uint32_t rate_limit = 300;
    std::uint32_t rate_count = 0;
    VersionTriple shell_version;
    Platform platform = Platform::macos;
    // The last page URL found on the app's own origin: a page's later messages
    // skip parsing the same URL again. Admission keeps it.
    std::string origin_checked_page;
};

// Builds a window's record from the app's declaration list ("device:<name>" entries
// of declarable rows; anything else is skipped).
BridgeWindow declared_device_capabilities(std::string apps_domain, std::string service_domain,
                                          std::string slug, VersionTriple shell_version,
                                          Platform platform,
                                          const std::vector<std::string>& declarations);

// {"notify.ask" -> ready} when the list holds exactly "device:notify.ask", else empty.
CapabilityStates builtin_capability_states(const std::vector<std::string>& declarations);

std::optional<CapabilityState> capability_state_of(const CapabilityStates& states, std::string_view name);

struct DescriptorCapability {
    std::uint32_t version = 1;
    CapabilityState state = CapabilityState::disabled;
    friend bool operator==(const DescriptorCapability&, const DescriptorCapability&) = default;
};

// What an app's descriptor lists under "capabilities": declarable rows outside
// group 2, without those whose minimum version this shell has not reached.
std::map<std::string, DescriptorCapability, std::less<>> descriptor_capability_states(
    Platform platform, VersionTriple shell_version, const CapabilityStates& overrides);

}  // namespace halvorin
