#pragma once
// The app-host plugin's configuration, as start-up builds it.

#include <optional>
#include <string>
#include <string_view>

#include "halvorin/core/slug.hpp"
#include "halvorin/core/version.hpp"  // build::kVersion, generated from the project's version

namespace halvorin {

enum class StoreChannel { appstore = 0, play = 1, direct = 2 };
enum class Platform { ios = 0, android = 1, macos = 2, windows = 3, linux_ = 4 };

std::string_view store_channel_name(StoreChannel store);  // "appstore", "play", "direct"
std::string_view platform_name(Platform platform);        // "ios", …, "linux"

struct AppHostConfig {
    std::string apps_domain;                  // an app's origin is https://<slug>.<apps_domain>
    std::string service_domain;               // host of the service's web origin
    std::optional<std::string> catalog_file;  // "catalog-cache.json"
    VersionTriple version;
    StoreChannel store = StoreChannel::direct;
    Platform platform = Platform::macos;
};

// This build's values, in one place.
namespace build {
inline constexpr std::string_view kProductName = "Halvorin";
inline constexpr StoreChannel kStore = StoreChannel::direct;
inline constexpr Platform kPlatform = Platform::macos;
inline constexpr std::string_view kCatalogFile = "catalog-cache.json";
std::string_view apps_domain();     // build setting HALVORIN_APPS_DOMAIN
std::string_view service_domain();  // build setting HALVORIN_SERVICE_DOMAIN
// The service's web and API origins and their development counterparts
// ("https://host", no port), and the shell's application identifier.
std::string_view web_origin();
std::string_view api_origin();
std::string_view dev_web_origin();
std::string_view dev_api_origin();
std::string_view application_id();
}  // namespace build

// The configuration of this build (the version is parsed from build::kVersion;
// nothing when it does not parse).
std::optional<AppHostConfig> compiled_app_host_config();

}  // namespace halvorin
