#pragma once
// Plugins that bring the desktop services into an application. Each enters its
// service into the managed-state store (looked up as `app.state().get<Opener>()`
// and so on); single instance and deep links also act at start.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/deep_links.hpp"
#include "halvorin/framework/single_instance.hpp"

namespace halvorin::framework {

// Enters `service` as the application's `Service`.
template <class Service>
Plugin service_plugin(std::string name, std::shared_ptr<Service> service) {
    Plugin plugin;
    plugin.name = std::move(name);
    plugin.setup = [service](App& app) -> Result<void> {
        if (!app.state().manage<Service>(service)) return error("the service is there already");
        return {};
    };
    return plugin;
}

struct SingleInstanceOptions {
    // Runs on a worker of the run time for every later launch.
    std::function<void(App&, const SecondLaunch&)> on_second_launch;
    // Ends this process once its launch is handed over (default: exit code 0).
    std::function<void()> end_process;
};

// Registered first: a launch while another instance runs is handed over and the
// process ends. When the channel cannot be set up the process runs on alone.
Plugin single_instance_plugin(std::shared_ptr<SingleInstance> instance, SingleInstanceOptions options);

// The links of the process's arguments (`DeepLinks`), and the links of every
// later launch delivered on the main thread as the event kDeepLinkEvent.
// Register after the single-instance plugin.
Plugin deep_links_plugin(std::vector<std::string> schemes);

}  // namespace halvorin::framework
