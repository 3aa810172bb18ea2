#include "halvorin/framework/service_plugins.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "halvorin/framework/services.hpp"

namespace halvorin::framework {

namespace {

std::string working_directory() {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

}  // namespace

Plugin single_instance_plugin(std::shared_ptr<SingleInstance> instance, SingleInstanceOptions options) {
    Plugin plugin;
    plugin.name = "single-instance";
    plugin.setup = [instance, options](App& app) -> Result<void> {
        app.state().manage<SingleInstance>(instance);
        if (options.on_second_launch) {
            // The service lives in the application's own store: hold it weakly.
            std::weak_ptr<AppCore> weak = app.core();
            auto callback = options.on_second_launch;
            instance->on_second_launch([weak, callback](const SecondLaunch& launch) {
                auto core = weak.lock();
                if (!core) return;
                App handle(core);
                handle.runtime().spawn([handle, callback, launch]() mutable { callback(handle, launch); });
            });
        }
        auto role = instance->acquire({app.args(), working_directory()});
        if (!role) {
            std::fprintf(stderr, "single instance: %s\n", role.error().text.c_str());
            return {};
        }
        if (*role == InstanceRole::forwarded) {
            if (options.end_process) {
                options.end_process();
            } else {
                std::fflush(nullptr);
                std::_Exit(0);
            }
        }
        return {};
    };
    return plugin;
}

Plugin deep_links_plugin(std::vector<std::string> schemes) {
    Plugin plugin;
    plugin.name = "deep-link";
    plugin.setup = [schemes](App& app) -> Result<void> {
        app.state().manage<DeepLinks>(std::make_shared<ArgDeepLinks>(app.args(), schemes));
        auto instance = app.state().shared<SingleInstance>();
        if (!instance) return {};
        std::weak_ptr<AppCore> weak = app.core();
        forward_launch_links(*instance, schemes, [weak](const std::string& payload) {
            auto core = weak.lock();
            if (!core) return;
            App handle(core);
            // Listeners of the event run on the main thread.
            handle.post([handle, payload] { handle.emit(std::string(kDeepLinkEvent), payload); });
        });
        return {};
    };
    return plugin;
}

}  // namespace halvorin::framework
