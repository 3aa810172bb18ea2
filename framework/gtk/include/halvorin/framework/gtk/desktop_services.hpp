#pragma once
// The desktop services on the GTK backend, as plugins to register before the
// shell's own, in this order: single instance, deep links, opener,
// notifications, start at login, dialogs, menus, tray, site data. Each enters
// its service into the managed-state store; the web views' policy questions
// (permissions, downloads, window.open) are connected to the application's
// handlers as each web view is made.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/single_instance.hpp"

namespace halvorin::framework::gtk {

struct DesktopServicesOptions {
    std::string app_id;        // names the single-instance channel and the autostart entry
    std::string product_name;  // the notifications' sender and the autostart entry's name
    std::vector<std::string> schemes{"halvorin"};
    std::vector<std::string> autostart_args{"--background"};
    // The program the autostart entry starts; default: the running executable.
    std::optional<std::filesystem::path> autostart_executable;
    // Runs on a worker of the run time for every later launch.
    std::function<void(App&, const SecondLaunch&)> on_second_launch;
    // Tests: where the single-instance channel lives (default $XDG_RUNTIME_DIR).
    std::optional<std::filesystem::path> instance_folder;
    // A channel the process settled before the build (settle_instance), so a
    // later launch hands over before GTK and WebKit start; default: a socket
    // channel in `instance_folder`, settled at set-up.
    std::shared_ptr<SingleInstance> settled_instance;
};

std::vector<Plugin> desktop_service_plugins(DesktopServicesOptions options);

}  // namespace halvorin::framework::gtk
