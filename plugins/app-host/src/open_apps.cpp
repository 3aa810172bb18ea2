/*
 * Copies the recent app labels out of the shared host state, and hides the window that has a given
 * label, reporting a missing window as an unknown app.
 */
#include "halvorin/app_host/open_apps.hpp"

#include <mutex>

#include "halvorin/app_host/state.hpp"

namespace halvorin::app_host {

std::vector<std::string> collect_open_apps(const framework::App& app) {
    auto& state = app.state().get<AppHostState>();
    std::lock_guard lock(state.recent_apps.mutex);
    const auto& labels = state.recent_apps.value.labels;
    // The copy is built before the lock is released.
    return {labels.begin(), labels.end()};
}

Result<void, HostError> hide_app_window(const framework::App& app, std::string_view label) {
    auto window = app.window(label);
    if (!window) return err(HostError::unknown_app());
    if (auto hidden = window->hide(); !hidden) return err(window_error_text(hidden.error().text));
    return Ok{};
}

}  // namespace halvorin::app_host
