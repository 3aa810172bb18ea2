/*
 * Finds the push environment named in the provisioning profile that lies one folder above the
 * executable's own. Reading and parsing are separate, so the parser works on any text; each
 * failure along the way ends in an empty result.
 */
#include "halvorin/app_host/push_state.hpp"

#include <fstream>
#include <iterator>

#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

namespace {

// The text after the first `marker`, up to its next occurrence (or the end).
std::optional<std::string_view> between_markers(std::string_view text, std::string_view marker) {
    auto found = text.find(marker);
    if (found == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(found + marker.size());
    // With no second marker find gives npos, and substr then keeps the whole rest.
    return rest.substr(0, rest.find(marker));
}

}  // namespace

std::optional<std::string> push_environment_from_profile(std::string_view profile) {
    auto after_key = between_markers(profile, "aps-environment</key>");
    if (!after_key) return std::nullopt;
    auto value = between_markers(*after_key, "<string>");
    if (!value) return std::nullopt;
    auto text = utf8::trim(value->substr(0, value->find("</string>")));
    if (text == "production" || text == "development") return std::string(text);
    return std::nullopt;
}

std::optional<std::string> read_push_environment(const std::filesystem::path& executable) {
    // For Contents/MacOS/app the profile is looked for in Contents; a bare "app" has no parent and
    // stops here.
    if (!executable.has_parent_path()) return std::nullopt;
    auto folder = executable.parent_path();
    if (!folder.has_parent_path()) return std::nullopt;
    std::ifstream in(folder.parent_path() / kProvisioningProfileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // A profile wraps its XML in binary signature data, so the bytes are made valid text first.
    return push_environment_from_profile(utf8::lossy(bytes));
}

}  // namespace halvorin::app_host
