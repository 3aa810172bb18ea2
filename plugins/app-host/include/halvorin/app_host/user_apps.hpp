#pragma once
// The person's own apps ("u-…"): the launcher hands over the whole list, and
// each entry becomes a catalogue-shaped record that find_app reads.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

inline constexpr std::size_t kMaxUserApps = 200;
inline constexpr std::size_t kMaxUserAppDevices = 64;
inline constexpr std::size_t kMaxUserAppPresentationBytes = 16384;

// One entry as the launcher sends it.
struct UserAppIn {
    std::string slug;
    std::string name;
    std::string category;
    std::string themeColor;
    std::vector<std::string> device;
    std::optional<json::Json> presentation;
    friend bool operator==(const UserAppIn&, const UserAppIn&) = default;
};

// An object, or an array of at least the first four values in member order. A
// required member missing or any member mistyped refuses the entry (the reason
// comes back); `device` and `presentation` may be missing or null.
Result<UserAppIn, std::string> read_user_app_in(const json::Json& value);
// A list of entries; any refused entry refuses the whole list.
Result<std::vector<UserAppIn>, std::string> read_user_apps_in(const json::Json& value);

// The record kept for an entry: slug, name, category, themeColor, installable,
// device and presentation, cleaned and bounded.
json::Json user_app_record(const UserAppIn& entry);

// Replaces the own-apps map with the first 200 entries' records (well-formed
// "u-" slugs only, the last of a slug winning); answers how many it holds.
Result<json::OrderedJson, HostError> set_user_apps(const framework::App& app, std::string_view caller,
                                                   const std::vector<UserAppIn>& apps);

}  // namespace halvorin::app_host
