/*
 * Turns a plain description of start conditions into a running app and hands back the object
 * through which a test inspects it. start_shell first applies the ShellSetup values to the fakes
 * and the configuration, then registers plugins and hooks with the builder, builds the app and
 * starts the backend. The hooks write what they observe back into the Shell, so a test reads
 * counters, run events and the setup result after the start. The fake services are shared between
 * the Shell and the plugins, which lets a test look at the same instances that the app uses.
 */
#pragma once
// A shell on the headless backend: the compiled configuration's launcher
// window and capability list, headless desktop services registered before the
// app-host plugin as start-up does, the setup hook with a fake clock, and a
// temporary data folder.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "halvorin/app/config.hpp"
#include "halvorin/app/lib.hpp"
#include "halvorin/framework/headless/autostart.hpp"
#include "halvorin/framework/headless/backend.hpp"
#include "halvorin/framework/headless/notifications.hpp"
#include "halvorin/framework/headless/opener.hpp"
#include "halvorin/framework/headless/single_instance.hpp"
#include "halvorin/framework/headless/tray.hpp"
#include "halvorin/framework/service_plugins.hpp"

namespace halvorin::app::testing {

using app_host::testing::TempDir;
namespace headless = framework::headless;

struct ShellSetup {
    // A test that sets this replaces the whole list, including the program name in first place.
    std::vector<std::string> args{"halvorin-shell"};
    bool tray_host = true;
    bool autostart_on = false;
    // Armed for the next "enable" call, with this text as the error.
    std::optional<std::string> autostart_failure{};
    std::optional<std::string> clock_failure{};
    std::optional<std::filesystem::path> executable{};
    std::optional<std::string> launcher_failure{};  // the launcher window cannot be made
    std::function<void(const TempDir&)> before{};  // writes files before the start
    // The command handler of the app-host plugin (default: none).
    framework::CommandHandler on_command{};
};

// Lives on the heap and must stay at one address, because the hooks built in start_shell keep a
// raw pointer to it.
struct Shell {
    app_host::testing::TestApp test;
    TempDir runtime;
    std::shared_ptr<headless::HeadlessTray> tray = std::make_shared<headless::HeadlessTray>();
    std::shared_ptr<headless::HeadlessAutostart> autostart = std::make_shared<headless::HeadlessAutostart>();
    std::shared_ptr<headless::HeadlessNotifications> notifications =
        std::make_shared<headless::HeadlessNotifications>();
    std::shared_ptr<headless::HeadlessOpener> opener = std::make_shared<headless::HeadlessOpener>();
    std::shared_ptr<headless::HeadlessSingleInstance> instance = std::make_shared<headless::HeadlessSingleInstance>();
    // Empty until the setup hook has run; afterwards it holds what setup_shell returned, error
    // included.
    std::optional<framework::Result<void>> setup_result;
    int icon_fetches = 0;
    // Counts attempts, so a start that fails through clock_failure is included.
    int clock_starts = 0;
    // Run events arrive on the run time's threads, which may outlive the shell.
    struct RunEventLog {
        std::mutex mutex;
        std::vector<framework::RunEventKind> kinds;
    };
    std::shared_ptr<RunEventLog> run_events = std::make_shared<RunEventLog>();

    // Returns a copy taken under the lock, so the caller can walk through it while run-time
    // threads still append.
    std::vector<framework::RunEventKind> events() const {
        std::lock_guard lock(run_events->mutex);
        return run_events->kinds;
    }

    // Valid once start_shell has stored the built app; the accessors below that go through it
    // share this precondition.
    const framework::App& app() const { return *test.app; }
    headless::HeadlessBackend& backend() const { return *test.backend; }
    std::optional<headless::WindowState> launcher() const { return backend().window("_launcher"); }
    app_host::Reminders& reminders() const { return app().state().get<app_host::Reminders>(); }
};

inline std::unique_ptr<Shell> start_shell(ShellSetup setup = {}) {
    auto shell = std::make_unique<Shell>();
    app_host::testing::TestApp& test = shell->test;
    test.fake->wall = 1'700'000'000'000;
    // Runs before the configuration is assembled and the app is built, so whatever it writes to
    // the data folder is there when setup reads it.
    if (setup.before) setup.before(test.dir);

    auto context = assemble_context(launcher_table());
    // A failure here or in the build ends the whole test process instead of failing one test,
    // since there would be no shell to return.
    if (!context) std::abort();
    framework::AppConfig config = std::move(context->app);
    config.args = setup.args;
    config.paths.data_dir = test.dir.path();
    config.paths.executable = setup.executable.value_or("/usr/bin/halvorin-shell");
    config.runtime.manual_time = true;
    config.runtime.workers = 2;
    config.runtime.blocking_threads = 2;

    // The fakes get their state before the build, so that setup already meets it.
    shell->tray->set_host_present(setup.tray_host);
    shell->autostart->set_enabled(setup.autostart_on);
    if (setup.autostart_failure) shell->autostart->fail_next("enable", *setup.autostart_failure);

    Shell* raw = shell.get();
    framework::SingleInstanceOptions instance_options;
    instance_options.on_second_launch = [](framework::App& app, const framework::SecondLaunch& launch) {
        on_second_instance(app, launch);
    };
    framework::Plugin host =
        app_host::testing::app_host_plugin(test, app_host::testing::test_config(), app_host::testing::quiet_hooks());
    // Captures the shared log and not the raw Shell pointer, so an event that arrives after the
    // Shell is gone still has a valid place to be recorded.
    host.on_run_event = [log = shell->run_events](framework::App& app, const framework::RunEvent& event) {
        // The tray image is removed before the event is logged and outside the lock: a test that
        // finds exit in events() knows the removal call has returned, and events() never waits for
        // it.
        if (event.kind == framework::RunEventKind::exit) remove_tray_image(app);
        std::lock_guard lock(log->mutex);
        log->kinds.push_back(event.kind);
    };
    host.on_command = setup.on_command;

    ShellOptions options;
    options.clock = test.clock();
    options.icon = WindowIcon{kIconSide, kIconSide, default_window_icon()};
    options.runtime_dir = shell->runtime.path();
    options.hooks.fetch_reminder_icons = [raw](const framework::App&) { ++raw->icon_fetches; };
    options.hooks.start_self_update = [](const framework::App&) {};
    // The failure text is copied into the hook because setup is a local of start_shell, while the
    // hook can be called later.
    options.hooks.start_reminder_clock = [raw, failure = setup.clock_failure](
                                             const framework::App&) -> Result<void, std::string> {
        ++raw->clock_starts;
        if (failure) return err(*failure);
        return Ok{};
    };

    auto backend = std::make_unique<headless::HeadlessBackend>();
    // The plain pointer is taken before ownership moves into build, and it remains the test's way
    // to reach the backend.
    test.backend = backend.get();
    framework::Builder builder(std::move(config));
    builder.plugin(framework::single_instance_plugin(shell->instance, instance_options))
        .plugin(framework::deep_links_plugin({"halvorin"}))
        .plugin(framework::service_plugin<framework::Opener>("opener", shell->opener))
        .plugin(framework::service_plugin<framework::Notifications>("notifications", shell->notifications))
        .plugin(framework::service_plugin<framework::Autostart>("autostart", shell->autostart))
        .plugin(framework::service_plugin<framework::Tray>("tray", shell->tray))
        .plugin(std::move(host))
        .setup([raw, options](framework::App& app) -> framework::Result<void> {
            raw->setup_result = setup_shell(app, options);
            return {};
        });
    auto built = builder.build(std::move(backend));
    if (!built) std::abort();
    test.app = *built;
    // Armed after the build but before start, so the next creation of "_launcher" fails with the
    // given text.
    if (setup.launcher_failure) test.backend->fail_next("_launcher", headless::Op::create, *setup.launcher_failure);
    test.backend->start();
    return shell;
}

}  // namespace halvorin::app::testing
