#pragma once
// The push environment the application was signed for, from the provisioning
// profile inside its bundle.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvorin::app_host {

inline constexpr std::string_view kProvisioningProfileName = "embedded.provisionprofile";

// "production" or "development" from the profile's "aps-environment" value;
// nothing for any other value or when the profile names none.
std::optional<std::string> push_environment_from_profile(std::string_view profile);

// The profile beside the bundle's MacOS folder (Contents/), read from the
// running executable's path; nothing when any step fails.
std::optional<std::string> read_push_environment(const std::filesystem::path& executable);

}  // namespace halvorin::app_host
