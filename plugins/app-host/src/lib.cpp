#include "halvorin/app_host/setup.hpp"

#include <cstdio>
#include <exception>
#include <thread>

#include "halvorin/app_host/crash.hpp"
#include "halvorin/app_host/desktop_menu.hpp"
#include "halvorin/app_host/launcher_updates.hpp"
#include "halvorin/app_host/links.hpp"
#include "halvorin/app_host/mac_push.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/app_host/state_files.hpp"
#include "halvorin/app_host/usage.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::app_host {

SetupHooks default_setup_hooks(macos_push::PushSystem& push_system, macos_push::PushSinkSlot& push_slot) {
    SetupHooks hooks;
    hooks.install_crash_capture = [](const framework::App& app, const std::string& version) {
        install_crash_capture(app, version);
    };
    // The package version of the application is the one launcher updates check.
    hooks.start_launcher_updates = [](const framework::App& app, const std::string&) { start_launcher_updates(app); };
    hooks.rebuild_window_menu = [](const framework::App& app, std::string_view label) {
        rebuild_window_menu(app, label);
    };
    hooks.install_push_glue = [&push_system, &push_slot](const framework::App& app,
                                                         const std::shared_ptr<MacPush>& push) {
        auto router = [](const framework::App& to, const std::string& link) { route_link(to, link); };
        return install_mac_push(app, push, router, push_system, push_slot);
    };
    return hooks;
}

namespace {

void start_usage_thread(const framework::App& app) {
    try {
        std::thread([app] { run_usage_ticks(app); }).detach();
    } catch (const std::exception&) {
        HALVORIN_PANIC("failed to spawn thread");
    }
}

void install_push(const framework::App& app, const SetupHooks& hooks, const std::shared_ptr<MacPush>& push) {
    std::optional<std::string> refusal;
    if (!app.is_main_thread()) {
        refusal = "not on the main thread";
    } else {
        refusal = hooks.install_push_glue(app, push);
    }
    if (refusal) {
        std::fprintf(stderr, "push is off on this Mac: %s\n", refusal->c_str());
        return;
    }
    push->installed = true;
}

std::optional<std::filesystem::path> app_data_dir(const framework::App& app) {
    auto dir = app.paths().app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
}

}  // namespace

framework::Result<void> setup_app_host(framework::App& app, const AppHostConfig& config,
                                       const SetupOptions& options) {
    const SetupHooks& hooks = options.hooks;
    const std::string version_text = format_version(config.version);
    hooks.install_crash_capture(app, version_text);
    hooks.start_launcher_updates(app, version_text);

    LoadedState loaded = load_state_files(app_data_dir(app), config);
    app.state().manage(std::make_shared<AppHostState>(config, std::move(loaded), options.clock.mono()));
    // Made after AppHostState, so its stretch times start a little later.
    app.state().manage(std::make_shared<UsageClock>(options.clock));
    start_usage_thread(app);

    app.state().manage(std::make_shared<AuthInbox>());
    app.state().manage(std::make_shared<MissedLinkInbox>());
    hooks.rebuild_window_menu(app, kLauncherLabel);

    auto push = std::make_shared<MacPush>();
    install_push(app, hooks, push);
    app.state().manage(push);
    return {};
}

}  // namespace halvorin::app_host
