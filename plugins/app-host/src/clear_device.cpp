/*
 * Wipes what the desktop app keeps on the device, at the launcher's request, and replies with JSON
 * null. The user-added apps are emptied first, then windows are closed, and browsing data is
 * cleared last, once the closed windows have had time to settle. An error ends the run where it
 * occurs, and the steps already done are not rolled back. The command is registered as blocking
 * because it sleeps on its own thread.
 */
#include "halvorin/app_host/clear_device.hpp"

#include <mutex>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/open_apps.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/framework/cookies.hpp"

namespace halvorin::app_host {

namespace {

constexpr std::string_view kNoCookieStore = "no cookie store is available";

// Catches the windows that collect_open_apps did not list. The label list is a snapshot, so a
// window may be missing by the time it is looked up, and that counts as done.
Result<void, HostError> destroy_all_but_launcher(const framework::App& app) {
    for (const auto& label : app.window_labels()) {
        if (label == kLauncherLabel) continue;
        auto window = app.window(label);
        if (!window) continue;  // went meanwhile
        if (auto gone = window->destroy(); !gone) return err(window_error_text(gone.error().text));
    }
    return Ok{};
}

}  // namespace

Result<json::OrderedJson, HostError> clear_device(const framework::App& app, std::string_view caller_label) {
    if (caller_label != kLauncherLabel) return err(HostError::launcher_only());
    auto& state = app.state().get<AppHostState>();
    {
        // The lock ends with this block, so it is not held while windows are closed or during the
        // pauses.
        std::lock_guard lock(state.user_apps.mutex);
        state.user_apps.value.clear();
    }
    for (const auto& label : collect_open_apps(app)) {
        if (auto closed = close_app_window(app, label); !closed) return err(closed.error());
    }
    // Both pauses count from here, before the first destroy message.
    const auto started = app.runtime().now();
    if (auto destroyed = destroy_all_but_launcher(app); !destroyed) return err(destroyed.error());
    // The deadline is absolute, so time spent destroying windows counts towards the pause instead
    // of adding to it.
    app.runtime().sleep_until(started + kClearDeviceSettle);

    // One store serves every web view: this clears the tools' session and every
    // account's app storage along with the launcher's own data.
    auto* cookies = app.state().try_get<framework::Cookies>();
    if (cookies == nullptr) return err(HostError::failed(std::string(kNoCookieStore)));
    if (auto cleared = cookies->clear_browsing_data(); !cleared) return err(window_error_text(cleared.error().text));
    app.runtime().sleep_until(started + kClearDeviceSettle + kClearDeviceAfterClear);
    return json::OrderedJson(nullptr);
}

std::vector<CommandRow> clear_device_command_rows() {
    return {command_row("clear_device", CommandMode::blocking, clear_device)};
}

}  // namespace halvorin::app_host
