#pragma once
// The plugin's set-up: loads the state files and enters the shared state into
// the framework's managed-state store. It never reports failure.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/clock.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/macos_push/push.hpp"

namespace halvorin::app_host {

inline constexpr std::string_view kLauncherLabel = "_launcher";

// Whether a command came from the launcher window.
inline bool from_launcher(std::string_view label) { return label == kLauncherLabel; }

// The steps of the set-up that other features provide, called in this order.
struct SetupHooks {
    // Crash capture: the crash reporter, the panic hook and the diagnostics subscriber.
    std::function<void(const framework::App&, const std::string& version_text)> install_crash_capture;
    // The launcher-update start; does nothing unless trusted keys are configured.
    std::function<void(const framework::App&, const std::string& version_text)> start_launcher_updates;
    // The menu bar of a window; prints its own failure.
    std::function<void(const framework::App&, std::string_view label)> rebuild_window_menu;
    // Installs the push glue and its sink; gives the refusal text when it cannot.
    // Called on the main thread only.
    std::function<std::optional<std::string>(const framework::App&, const std::shared_ptr<MacPush>&)>
        install_push_glue;
};

// The hooks of this build. Crash capture, menus and launcher updates arrive with
// their own features; push glue is refused outside a macOS application bundle.
// An opened notification's page goes through the plugin's link routing.
SetupHooks default_setup_hooks(macos_push::PushSystem& push_system = macos_push::system_push(),
                               macos_push::PushSinkSlot& push_slot = macos_push::push_sink());

struct SetupOptions {
    Clock clock = system_clock();
    SetupHooks hooks = default_setup_hooks();
};

// Runs once, on the main thread, while the framework builds the application.
framework::Result<void> setup_app_host(framework::App& app, const AppHostConfig& config,
                                       const SetupOptions& options = {});

}  // namespace halvorin::app_host
