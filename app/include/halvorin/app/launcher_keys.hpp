#pragma once
// The launcher-update settings of the build: the trusted launcher-update keys
// and the base URL of the published launcher files. Both empty (the default)
// leaves launcher updates off.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/launcher_updates.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/assets.hpp"

namespace halvorin::app {

// The two texts as the build gives them.
struct LauncherUpdateBuild {
    // Standard base64 of minisign public-key files (the encoding of the
    // self-update key), separated by commas or white space.
    std::string keys;
    // https; the folder that holds manifest.json, manifest.json.sig and f/.
    std::string base_url;
};

// HALVORIN_LAUNCHER_UPDATE_KEYS and HALVORIN_LAUNCHER_UPDATE_URL of this build.
LauncherUpdateBuild built_launcher_updates();

// The built-in launcher's sequence, as its "launcher-build.json" records it.
std::optional<std::uint64_t> embedded_launcher_sequence(const framework::AssetProvider& assets);

// The settings the texts give: nothing when both are empty; the problem's text
// when one is missing or either is broken. The keys text recorded in
// "state.json" is the keys' base64 lines joined by ",".
Result<std::optional<app_host::LauncherUpdateSettings>, std::string> launcher_update_settings(
    const LauncherUpdateBuild& build, std::uint64_t embedded_sequence, StoreChannel store);

}  // namespace halvorin::app
