/*
 * Turns build-time settings into values the program can use: store and platform enums become
 * lower-case names, and macros become string views. compiled_app_host_config joins these with the
 * build constants and gives nullopt when the compiled version text does not parse.
 */
#include "halvorin/core/config.hpp"

namespace halvorin {

std::string_view store_channel_name(StoreChannel store) {
    switch (store) {
        case StoreChannel::appstore: return "appstore";
        case StoreChannel::play: return "play";
        case StoreChannel::direct: return "direct";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "direct";
}

std::string_view platform_name(Platform platform) {
    switch (platform) {
        case Platform::ios: return "ios";
        case Platform::android: return "android";
        case Platform::macos: return "macos";
        case Platform::windows: return "windows";
        case Platform::linux_: return "linux";
    }
    return "macos";
}

namespace build {
std::string_view apps_domain() { return HALVORIN_APPS_DOMAIN; }
std::string_view service_domain() { return HALVORIN_SERVICE_DOMAIN; }
std::string_view web_origin() { return HALVORIN_WEB_ORIGIN; }
std::string_view api_origin() { return HALVORIN_API_ORIGIN; }
std::string_view dev_web_origin() { return HALVORIN_DEV_WEB_ORIGIN; }
std::string_view dev_api_origin() { return HALVORIN_DEV_API_ORIGIN; }
std::string_view application_id() { return HALVORIN_APP_ID; }
}  // namespace build

std::optional<AppHostConfig> compiled_app_host_config() {
    auto version = parse_version(build::kVersion);
    if (!version) return std::nullopt;
    // The views are copied into strings here, so the config owns its text.
    return AppHostConfig{
        std::string(build::apps_domain()),
        std::string(build::service_domain()),
        std::string(build::kCatalogFile),
        *version,
        build::kStore,
        build::kPlatform,
    };
}

}  // namespace halvorin
