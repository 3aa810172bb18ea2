#pragma once
// The person's remembered answers per app and device capability, kept in the
// grants map of AppHostState and mirrored whole in "grants.json".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/bridge.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin::app_host {

using halvorin::GrantState;
using halvorin::GrantsMap;

inline constexpr std::string_view kGrantsFile = "grants.json";

// "granted" or "denied", as the file and the launcher write them.
std::string_view grant_state_text(GrantState state);

// The grants of a "grants.json" text: members whose slug passes the slug rule and
// whose capability is a catalogue row with the exact text "granted" or "denied";
// everything else is skipped. Unusable text gives an empty map.
GrantsMap grants_from_text(std::string_view text);

// The file at set-up; a missing, unreadable or non-UTF-8 file gives an empty map.
GrantsMap load_grants(const std::filesystem::path& path);

// The file's text: {"slug":{"capability":"granted"|"denied"}}, compact, sorted.
std::string grants_file_text(const GrantsMap& grants);

// Sets (a state) or clears (none) one grant, then rewrites "grants.json" with the
// whole map while still holding the grants lock, so two writers never overlap.
// A failed write keeps the change in memory and answers the write's error.
Result<void, HostError> store_grant(AppHostState& state, std::string_view slug, std::string_view capability,
                                    std::optional<GrantState> grant);

}  // namespace halvorin::app_host
