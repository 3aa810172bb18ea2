/*
 * Keeps the granted or denied decision for each pair of app slug and capability, and answers the
 * launcher's commands about them. The map in AppHostState is the working copy: loading builds such
 * a map from the file's text, and store_grant changes it and rewrites the file under one lock. A
 * pair with no entry has no decision, which differs from denied. Every command handler checks
 * first that the caller is the launcher.
 */
#include "halvorin/app_host/grants.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/slug.hpp"
#include "text_file.hpp"

namespace halvorin::app_host {

namespace {

// Accepts exactly the two words that grant_state_text writes; anything else gives nothing, and the
// loader skips that entry.
std::optional<GrantState> grant_state_from_json(const json::Json& value) {
    auto text = json::as_text(value);
    if (!text) return std::nullopt;
    if (*text == "granted") return GrantState::granted;
    if (*text == "denied") return GrantState::denied;
    return std::nullopt;
}

// The grants the launcher manages, in order, with their labels.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kGrantKinds = {{
    {"camera", "Camera"},
    {"microphone", "Microphone"},
    {"location", "Location"},
}};

// What request_access knows.
constexpr std::array<std::string_view, 4> kAccessKinds = {"camera", "microphone", "location", "notification"};

std::optional<GrantState> grant_state_from_text(std::string_view text) {
    if (text == "granted") return GrantState::granted;
    if (text == "denied") return GrantState::denied;
    return std::nullopt;
}

}  // namespace

// The words written here must match those both parsers accept, or saved grants would not be read
// back.
std::string_view grant_state_text(GrantState state) {
    return state == GrantState::granted ? "granted" : "denied";
}

// Reads leniently, so one bad entry does not cost the rest. Text that is not a JSON object gives
// an empty map, a bad slug drops that app, and an unknown capability or state drops only its own
// entry. From {"notes":{"camera":"granted","microphone":"maybe"}} the microphone entry is left
// out.
GrantsMap grants_from_text(std::string_view text) {
    GrantsMap grants;
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return grants;
    for (const auto& [slug_text, per_app] : parsed->items()) {
        auto slug = check_slug(slug_text);
        if (!slug || !per_app.is_object()) continue;
        for (const auto& [capability, value] : per_app.items()) {
            if (find_capability(capability) == nullptr) continue;
            auto state = grant_state_from_json(value);
            if (!state) continue;
            // The key uses the slug that check_slug returned, not the raw text from the file.
            grants[{*slug, capability}] = *state;
        }
    }
    return grants;
}

GrantsMap load_grants(const std::filesystem::path& path) {
    auto text = read_utf8_text_file(path, kMaxGrantsFileBytes);
    // A failed read counts as no decisions at all; the caller is not told of it.
    if (!text) return {};
    return grants_from_text(*text);
}

// Groups the flat map by app: notes/camera granted and notes/location denied become
// {"notes":{"camera":"granted","location":"denied"}}. Indexing creates the inner object at an
// app's first entry.
std::string grants_file_text(const GrantsMap& grants) {
    json::Json object = json::Json::object();
    for (const auto& [key, state] : grants) {
        object[key.first][key.second] = std::string(grant_state_text(state));
    }
    return json::dump_compact(object);
}

// An empty grant erases the entry, which returns the app to undecided rather than denied. The map
// is changed before the file, so after a failed write the new decision still holds in memory while
// the caller gets an Io error.
Result<void, HostError> store_grant(AppHostState& state, std::string_view slug, std::string_view capability,
                                    std::optional<GrantState> grant) {
    // Held through the write as well: the file then always mirrors the last change.
    std::lock_guard lock(state.grants.mutex);
    GrantsMap& grants = state.grants.value;
    GrantKey key{std::string(slug), std::string(capability)};
    if (grant) {
        grants[std::move(key)] = *grant;
    } else {
        grants.erase(key);
    }
    std::string text = grants_file_text(grants);
    // With no path set, grants live in memory only and the call still succeeds.
    if (!state.grants_path) return Ok{};
    auto written = write_state_file(*state.grants_path, text);
    if (!written) return err(HostError::io(written.error()));
    return Ok{};
}

json::OrderedJson grant_item_json(const GrantItem& item) {
    json::OrderedJson out = json::OrderedJson::object();
    out["slug"] = item.slug;
    out["name"] = item.name;
    out["capability"] = item.capability;
    out["label"] = item.label;
    out["state"] = std::string(grant_state_text(item.state));
    return out;
}

// Doubles as the test for what the launcher manages: "camera" gives "Camera", while "notification"
// gives nothing.
std::optional<std::string_view> grant_kind_label(std::string_view capability) {
    for (const auto& [kind, label] : kGrantKinds) {
        if (kind == capability) return label;
    }
    return std::nullopt;
}

// Orders by name, then by capability. Bytes are compared, so "Zed" comes before "apple". Items
// equal in both, as when two apps share a name, keep the order they came in.
void sort_grant_items(std::vector<GrantItem>& items) {
    // std::string compares as unsigned bytes (char_traits<char>::compare).
    std::stable_sort(items.begin(), items.end(), [](const GrantItem& a, const GrantItem& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.capability < b.capability;
    });
}

json::OrderedJson access_item_json(const AccessItem& item) {
    json::OrderedJson out = json::OrderedJson::object();
    out["capability"] = item.capability;
    out["state"] = item.state;
    return out;
}

// Checks everything before it stores anything. A missing state clears the decision, but an unknown
// word is an error, so a misspelt state cannot erase a grant.
Result<json::OrderedJson, HostError> set_grant(const framework::App& app, std::string_view caller,
                                               std::string_view slug, std::string_view capability,
                                               const std::optional<std::string>& state) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    if (!check_slug(slug) || !grant_kind_label(capability)) return err(HostError::not_a_launcher_page());
    std::optional<GrantState> grant;
    if (state) {
        grant = grant_state_from_text(*state);
        if (!grant) return err(HostError::not_a_launcher_page());
    }
    auto stored = store_grant(app.state().get<AppHostState>(), slug, capability, grant);
    if (!stored) return err(stored.error());
    // Success carries no data, so the answer is JSON null.
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson, HostError> list_grants(const framework::App& app, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    const auto& host = app.state().get<AppHostState>();
    GrantsMap grants;
    {
        std::lock_guard lock(host.grants.mutex);
        grants = host.grants.value;
    }
    // find_app takes its own locks, so names are looked up after the copy; each
    // look-up reads the catalogue, so once per app.
    std::map<std::string, std::string, std::less<>> names;
    std::vector<GrantItem> items;
    for (const auto& [key, state] : grants) {
        const auto& [slug, capability] = key;
        auto label = grant_kind_label(capability);
        // Stored grants for capabilities without a label are left out of the list but stay in the
        // map.
        if (!label) continue;
        auto name = names.find(slug);
        if (name == names.end()) {
            auto record = find_app(host, slug);
            // An app that find_app does not know is listed under its slug, so its grants can still
            // be seen and changed.
            name = names.emplace(slug, record ? record->name : slug).first;
        }
        items.push_back(GrantItem{slug, name->second, capability, std::string(*label), state});
    }
    sort_grant_items(items);
    json::OrderedJson list = json::OrderedJson::array();
    for (const GrantItem& item : items) list.push_back(grant_item_json(item));
    json::OrderedJson answer = json::OrderedJson::object();
    answer["grants"] = std::move(list);
    return answer;
}

// Answers for the four access kinds without reading or changing the stored per-app grants; other
// names are an error.
Result<json::OrderedJson, HostError> request_access(const framework::App&, std::string_view caller,
                                                    std::string_view capability) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    if (std::find(kAccessKinds.begin(), kAccessKinds.end(), capability) == kAccessKinds.end()) {
        return err(HostError::not_a_launcher_page());
    }
    return access_item_json({std::string(capability), "granted"});
}

Result<json::OrderedJson, HostError> system_access(const framework::App&, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    json::OrderedJson list = json::OrderedJson::array();
    list.push_back(access_item_json({"notification", "granted"}));
    json::OrderedJson answer = json::OrderedJson::object();
    answer["access"] = std::move(list);
    return answer;
}

Result<json::OrderedJson, HostError> open_permission_settings(const framework::App&, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    return json::OrderedJson(nullptr);
}

// The arguments in each row must follow the order of the handler's parameters after app and
// caller; the optional text matches the optional state of set_grant.
std::vector<CommandRow> grant_command_rows() {
    return {
        // Rewrites "grants.json": on the blocking pool.
        command_row("set_grant", CommandMode::blocking, set_grant, arg::text("slug"), arg::text("capability"),
                    arg::optional_text("state")),
        command_row("list_grants", CommandMode::async, list_grants),
        command_row("request_access", CommandMode::async, request_access, arg::text("capability")),
        command_row("system_access", CommandMode::async, system_access),
        command_row("open_permission_settings", CommandMode::async, open_permission_settings),
    };
}

}  // namespace halvorin::app_host
