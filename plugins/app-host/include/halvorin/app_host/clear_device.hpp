#pragma once
// The launcher's device reset: the person's own apps forgotten, every window but
// the launcher gone, and the web views' site data cleared.

#include <chrono>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

// The pauses after the windows went and after the site data was cleared.
inline constexpr std::chrono::milliseconds kClearDeviceSettle{300};
inline constexpr std::chrono::milliseconds kClearDeviceAfterClear{1200};

// Launcher command `clear_device`: answers null. Blocks the calling thread for
// its pauses: run it on the blocking pool.
Result<json::OrderedJson, HostError> clear_device(const framework::App& app, std::string_view caller_label);

}  // namespace halvorin::app_host
