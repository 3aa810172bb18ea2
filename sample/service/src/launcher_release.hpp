#pragma once
// The sample's launcher update: made with the publishing tool at start and
// served by the downloads host under /launcher/.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "halvorin/core/result.hpp"
#include "halvorin/sample/service.hpp"

namespace halvorin::sample {

struct LauncherPublication {
    SampleLauncherKeys keys;
    std::filesystem::path published;  // manifest.json, manifest.json.sig, f/
};

// The key pair (made when missing), the staged launcher and the published
// folder, all under `options.folder`; `now` in seconds since 1970.
Result<LauncherPublication, std::string> publish_sample_launcher(const SampleLauncherUpdates& options,
                                                                 std::uint64_t now);

// The bytes of a published file for a request path below /launcher/
// ("manifest.json", "manifest.json.sig", "f/<sha256>"); nothing for any other.
std::optional<std::string> published_launcher_file(const LauncherPublication& publication, std::string_view name);

}  // namespace halvorin::sample
