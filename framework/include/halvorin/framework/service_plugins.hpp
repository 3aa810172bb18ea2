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
    // Ends this process with the code given (default: std::_Exit): 0 once its
    // launch is handed over, kInstanceBusyExitCode when a running instance did
    // not take it, kNoChannelExitCode when the channel cannot be set up.
    std::function<void(int code)> end_process;
    // The process settled it with settle_instance before the build.
    bool settled = false;
};

// The exit code of a start that found another instance running which did not
// take its launch: that instance, not this program, is at fault.
inline constexpr int kInstanceBusyExitCode = 75;
// The exit code of a start whose single-instance channel could not be set up
// (its folder or lock unusable): the system, not this program, is at fault.
inline constexpr int kNoChannelExitCode = 71;

// Becomes the running instance, or hands this launch (`args` and the working
// directory) to the running one and ends the process with code 0; when that
// instance does not take it, prints one line naming the cause and ends with
// kInstanceBusyExitCode; when the channel cannot be set up (its folder or lock
// cannot be used), the same with kNoChannelExitCode: the process never runs
// unguarded.
// Needs nothing of the application: a later launch can hand over before any
// window system or web engine is started.
void settle_instance(SingleInstance& instance, const std::vector<std::string>& args,
                     const SingleInstanceOptions& options = {});

// Registered first: its set-up settles the instance (settle_instance) unless the
// process did so already. Later launches that arrive before the deep-link
// plugin's set-up are kept for it, also those taken before the build.
Plugin single_instance_plugin(std::shared_ptr<SingleInstance> instance, SingleInstanceOptions options);

// The links of the process's arguments (`DeepLinks`), and the links of every
// later launch delivered on the main thread as the event kDeepLinkEvent; those
// that arrive before the first ready event are delivered with it, after the
// setup hook. Register after the single-instance plugin.
Plugin deep_links_plugin(std::vector<std::string> schemes);

}  // namespace halvorin::framework
