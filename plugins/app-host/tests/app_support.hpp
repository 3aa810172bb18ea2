#pragma once
// An application on the headless backend with the app-host set-up, its data
// directory in a temporary folder, hand-driven run-time time and a fake clock.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "halvorin/app_host/setup.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/headless/backend.hpp"
#include "state_support.hpp"

namespace halvorin::app_host::testing {

struct TestApp {
    TempDir dir;
    // Shared with the clock's closures: the usage thread outlives the test.
    std::shared_ptr<FakeClock> fake = std::make_shared<FakeClock>();
    framework::headless::HeadlessBackend* backend = nullptr;
    std::optional<framework::App> app;

    Clock clock() const {
        auto f = fake;
        return Clock{[f] { return f->wall; }, [f] { return f->mono_now; }};
    }
};

struct TestAppOptions {
    AppHostConfig config = test_config();
    std::optional<SetupHooks> hooks;  // default: quiet_hooks()
    bool run_setup = true;
    std::optional<std::filesystem::path> executable;  // default: the test program
    bool data_dir = true;  // false: the application data directory cannot be resolved
    std::optional<std::filesystem::path> applications_dir;  // default: from the environment
};

// Hooks that do nothing and accept the push glue, so set-up prints nothing.
inline SetupHooks quiet_hooks() {
    SetupHooks hooks = default_setup_hooks();
    hooks.install_push_glue = [](const framework::App&,
                                 const std::shared_ptr<MacPush>&) -> std::optional<std::string> {
        return std::nullopt;
    };
    return hooks;
}

// The application configuration of these tests: data in the test's folder,
// run-time time driven by hand.
inline framework::AppConfig test_app_config(const TestApp& test) {
    framework::AppConfig config;
    config.identifier = "halvorin-test";
    config.product_name = "Halvorin";
    config.version = "0.3.4";
    config.paths.data_dir = test.dir.path();
    config.runtime.manual_time = true;
    config.runtime.workers = 2;
    config.runtime.blocking_threads = 2;
    return config;
}

// The app-host plugin, set up with the test's clock.
inline framework::Plugin app_host_plugin(const TestApp& test, AppHostConfig config, SetupHooks hooks) {
    framework::Plugin plugin;
    plugin.name = "app-host";
    SetupOptions setup{test.clock(), std::move(hooks)};
    plugin.setup = [setup, config = std::move(config)](framework::App& app) {
        return setup_app_host(app, config, setup);
    };
    return plugin;
}

inline std::unique_ptr<TestApp> start_test_app(TestAppOptions options = {}) {
    auto test = std::make_unique<TestApp>();
    test->fake->wall = 1'700'000'000'000;
    framework::AppConfig config = test_app_config(*test);
    if (!options.data_dir) {
        config.identifier = "..";
        config.paths.data_dir.reset();
    }
    config.paths.executable = options.executable;
    config.paths.applications_dir = options.applications_dir;

    framework::Plugin plugin = app_host_plugin(*test, options.config, options.hooks.value_or(quiet_hooks()));
    if (!options.run_setup) plugin.setup = [](framework::App&) -> framework::Result<void> { return {}; };
    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    test->backend = backend.get();
    auto built = framework::Builder(std::move(config)).plugin(std::move(plugin)).build(std::move(backend));
    if (!built) return nullptr;
    test->app = *built;
    return test;
}

// Waits (bounded) for a condition that another thread makes true.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace halvorin::app_host::testing
