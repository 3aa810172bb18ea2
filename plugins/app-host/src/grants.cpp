#include "halvorin/app_host/grants.hpp"

#include <mutex>

#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/slug.hpp"
#include "text_file.hpp"

namespace halvorin::app_host {

namespace {

std::optional<GrantState> grant_state_from_json(const json::Json& value) {
    auto text = json::as_text(value);
    if (!text) return std::nullopt;
    if (*text == "granted") return GrantState::granted;
    if (*text == "denied") return GrantState::denied;
    return std::nullopt;
}

}  // namespace

std::string_view grant_state_text(GrantState state) {
    return state == GrantState::granted ? "granted" : "denied";
}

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
            grants[{*slug, capability}] = *state;
        }
    }
    return grants;
}

GrantsMap load_grants(const std::filesystem::path& path) {
    auto text = read_utf8_text_file(path);
    if (!text) return {};
    return grants_from_text(*text);
}

std::string grants_file_text(const GrantsMap& grants) {
    json::Json object = json::Json::object();
    for (const auto& [key, state] : grants) {
        object[key.first][key.second] = std::string(grant_state_text(state));
    }
    return json::dump_compact(object);
}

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
    if (!state.grants_path) return Ok{};
    auto written = write_state_file(*state.grants_path, text);
    if (!written) return err(HostError::io(written.error()));
    return Ok{};
}

}  // namespace halvorin::app_host
