#include "halvorin/framework/service_plugins.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "halvorin/framework/services.hpp"

namespace halvorin::framework {

namespace {

std::string working_directory() {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// Later launches taken while the application is still being built: the channel
// opens in the single-instance set-up, the deep-link forwarder joins in a later
// one. Launches are kept until a listener joins, so a sign-in callback that
// arrives in between is not lost.
class HeldLaunches {
public:
    void receive(const SecondLaunch& launch) {
        std::lock_guard lock(mutex_);
        if (listeners_.empty()) {
            if (held_.size() < kMaxHeld) held_.push_back(launch);
            return;
        }
        deliver(launch);
    }

    // The first listener gets the kept launches, in order, then every later one.
    void listen(SecondLaunchListener listener) {
        std::lock_guard lock(mutex_);
        listeners_.push_back(std::move(listener));
        auto kept = std::move(held_);
        held_.clear();
        for (const auto& launch : kept) deliver(launch);
    }

private:
    // Under the lock, so that kept and new launches arrive in order; listeners
    // only hand the launch on (they post to the main thread).
    void deliver(const SecondLaunch& launch) {
        for (const auto& listener : listeners_) listener(launch);
    }

    static constexpr std::size_t kMaxHeld = 32;
    std::mutex mutex_;
    std::vector<SecondLaunch> held_;
    std::vector<SecondLaunchListener> listeners_;
};

// Deep-link payloads held until the application is ready.
class ReadyGate {
public:
    // Keeps the payload while not yet ready; false once ready.
    bool hold(const std::string& payload) {
        std::lock_guard lock(mutex_);
        if (open_) return false;
        waiting_.push_back(payload);
        return true;
    }
    // From now on nothing is held; gives what was, in order.
    std::vector<std::string> open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        return std::move(waiting_);
    }

private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<std::string> waiting_;
};

void end_process(const SingleInstanceOptions& options, int code) {
    if (options.end_process) {
        options.end_process(code);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

void settle_instance(SingleInstance& instance, const std::vector<std::string>& args,
                     const SingleInstanceOptions& options) {
    auto role = instance.acquire({args, working_directory()});
    if (!role) {
        // A running instance that did not take the launch, or a channel that
        // cannot say whether one runs: running on would risk two processes
        // writing the same files.
        std::fprintf(stderr, "single instance: %s\n", role.error().text.c_str());
        end_process(options, instance.held_elsewhere() ? kInstanceBusyExitCode : kNoChannelExitCode);
        return;
    }
    if (*role == InstanceRole::forwarded) end_process(options, 0);
}

Plugin single_instance_plugin(std::shared_ptr<SingleInstance> instance, SingleInstanceOptions options) {
    // Before the channel opens, which may happen before the build: a launch may
    // arrive as soon as it does.
    auto held = std::make_shared<HeldLaunches>();
    instance->on_second_launch([held](const SecondLaunch& launch) { held->receive(launch); });
    Plugin plugin;
    plugin.name = "single-instance";
    plugin.setup = [instance, options, held](App& app) -> Result<void> {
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
        app.state().manage<HeldLaunches>(held);
        if (!options.settled) settle_instance(*instance, app.args(), options);
        return {};
    };
    return plugin;
}

Plugin deep_links_plugin(std::vector<std::string> schemes) {
    // Payloads that arrive before the first ready event wait for it: the event's
    // listeners may come with the setup hook, which runs just before it.
    auto gate = std::make_shared<ReadyGate>();
    Plugin plugin;
    plugin.name = "deep-link";
    plugin.setup = [schemes, gate](App& app) -> Result<void> {
        app.state().manage<DeepLinks>(std::make_shared<ArgDeepLinks>(app.args(), schemes));
        auto instance = app.state().shared<SingleInstance>();
        if (!instance) return {};
        std::weak_ptr<AppCore> weak = app.core();
        auto forwarder = launch_links_listener(schemes, [weak, gate](const std::string& payload) {
            auto core = weak.lock();
            if (!core) return;
            if (gate->hold(payload)) return;
            App handle(core);
            // Listeners of the event run on the main thread.
            handle.post([handle, payload] { handle.emit(std::string(kDeepLinkEvent), payload); });
        });
        // Launches kept since the channel opened come first.
        if (auto held = app.state().shared<HeldLaunches>()) {
            held->listen(std::move(forwarder));
        } else {
            instance->on_second_launch(std::move(forwarder));
        }
        return {};
    };
    plugin.on_run_event = [gate](App& app, const RunEvent& event) {
        if (event.kind != RunEventKind::ready) return;
        // On the main thread: later payloads are posted behind these.
        for (const auto& payload : gate->open()) app.emit(std::string(kDeepLinkEvent), payload);
    };
    return plugin;
}

}  // namespace halvorin::framework
