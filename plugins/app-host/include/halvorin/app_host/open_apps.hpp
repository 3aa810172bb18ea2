#pragma once
// The open app windows as the launcher commands see them: their labels, most
// recent first, and hiding one by label.

#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

// The labels of the open app windows, most recently opened first.
std::vector<std::string> collect_open_apps(const framework::App& app);

// Hides the window with that label; "unknown app" when there is none.
Result<void, HostError> hide_app_window(const framework::App& app, std::string_view label);

}  // namespace halvorin::app_host
