#pragma once
// The compiled configuration: everything the framework needs to start the
// shell, assembled once per process from constants and the embedded launcher.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app/embedded.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app {

// A semantic version (MAJOR.MINOR.PATCH, optional "-pre" and "+build").
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};
std::optional<SemVer> parse_semver(std::string_view text);
std::string format_semver(const SemVer& version);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::vector<std::string> authors;
    std::string package_name;
    std::string description;
};

struct Point {
    int x = 0;
    int y = 0;
};

// Values for packaging the application bundle and its disk image.
struct Packaging {
    std::vector<std::string> icons;
    std::string bundle_minimum_system;      // of the bundle
    std::string executable_minimum_system;  // of the executable itself
    framework::Size disk_image_window;
    Point disk_image_app;
    Point disk_image_applications_link;
};

inline constexpr int kIconSide = 32;
using IconPixels = std::array<std::uint8_t, kIconSide * kIconSide * 4>;

struct WindowIcon {
    int width = kIconSide;
    int height = kIconSide;
    std::span<const std::uint8_t> rgba;
};

struct ShellContext {
    // Identifier, product name, version text, the launcher window, the assets
    // with their policy, and the capability list.
    framework::AppConfig app;
    PackageInfo package;
    json::OrderedJson plugins;  // plugin sections by name: "deep-link", "updater"
    WindowIcon icon;
    Packaging packaging;
    std::shared_ptr<const EmbeddedAssets> assets;
};

inline constexpr std::string_view kLauncherPage = "index.html";
inline constexpr std::string_view kBackgroundArg = "--background";

// The 60 commands the launcher may call.
const std::vector<std::string>& launcher_command_names();

std::map<std::string, std::string> launcher_csp();
framework::WindowDesc launcher_window_desc();
framework::CapabilityList launcher_capabilities();
json::OrderedJson deep_link_section();
json::OrderedJson updater_section();
const IconPixels& default_window_icon();
Packaging packaging_values();

// Assembles the context; the error is the message of a panic (a version text
// that is not a semantic version).
Result<ShellContext, std::string> assemble_context(const EmbeddedTable& table,
                                                   std::string_view version_text = build::kVersion);

}  // namespace halvorin::app
