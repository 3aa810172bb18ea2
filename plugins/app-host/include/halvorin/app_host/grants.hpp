#pragma once
// The person's remembered answers per app and device capability, kept in the
// grants map of AppHostState and mirrored whole in "grants.json"; and the
// launcher's commands that list and change them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/bridge.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

using halvorin::GrantState;
using halvorin::GrantsMap;

inline constexpr std::string_view kGrantsFile = "grants.json";
// Far above every app of a full catalogue with every capability granted.
inline constexpr std::size_t kMaxGrantsFileBytes = 4 * 1024 * 1024;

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

// One remembered answer as the launcher lists it.
struct GrantItem {
    std::string slug;
    std::string name;  // the app's name, or the slug when no app is known
    std::string capability;
    std::string label;
    GrantState state = GrantState::granted;
    friend bool operator==(const GrantItem&, const GrantItem&) = default;
};

json::OrderedJson grant_item_json(const GrantItem& item);

// The launcher's label of a grant kind ("camera" → "Camera"); nothing for a
// capability the launcher does not manage.
std::optional<std::string_view> grant_kind_label(std::string_view capability);

// Stable, by name and then capability, each as bytes.
void sort_grant_items(std::vector<GrantItem>& items);

// One system permission's state.
struct AccessItem {
    std::string capability;
    std::string state;
    friend bool operator==(const AccessItem&, const AccessItem&) = default;
};

json::OrderedJson access_item_json(const AccessItem& item);

// Commands. A bad slug, capability or state answers "not a page the launcher
// opens outside itself"; no state forgets the grant.
Result<json::OrderedJson, HostError> set_grant(const framework::App& app, std::string_view caller,
                                               std::string_view slug, std::string_view capability,
                                               const std::optional<std::string>& state);
Result<json::OrderedJson, HostError> list_grants(const framework::App& app, std::string_view caller);
// This platform asks the system for nothing: each access kind is granted.
Result<json::OrderedJson, HostError> request_access(const framework::App& app, std::string_view caller,
                                                    std::string_view capability);
Result<json::OrderedJson, HostError> system_access(const framework::App& app, std::string_view caller);
Result<json::OrderedJson, HostError> open_permission_settings(const framework::App& app, std::string_view caller);

}  // namespace halvorin::app_host
