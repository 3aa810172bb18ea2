/*
 * Sets the host up at start and answers the launcher's commands for opening, showing, hiding and
 * closing windows. setup_app_host registers the shared state in a fixed order, because the usage
 * thread, the window menu and push routing start while it is still running and later code looks
 * that state up by type. Steps that reach the system go through SetupHooks, so a caller can swap
 * them. The commands check the calling window's label first, then the slug or URL, and turn the
 * outcome into JSON null or a HostError.
 */
#include "halvorin/app_host/setup.hpp"

#include <array>
#include <cstdio>
#include <exception>
#include <thread>

#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/crash.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/desktop_menu.hpp"
#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/launcher_updates.hpp"
#include "halvorin/app_host/links.hpp"
#include "halvorin/app_host/mac_push.hpp"
#include "halvorin/app_host/open_apps.hpp"
#include "halvorin/app_host/opening_commands.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/app_host/state_files.hpp"
#include "halvorin/app_host/tool_windows.hpp"
#include "halvorin/app_host/usage.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::app_host {

// The returned hooks keep references to both arguments, so the push system and the slot must
// outlive the hooks and whatever the push hook installs.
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
        // A tapped notification goes through route_link like other links, so the catalogue gate
        // and the browser fallback apply to it too.
        auto router = [](const framework::App& to, const std::string& link) { route_link(to, link); };
        return install_mac_push(app, push, router, push_system, push_slot);
    };
    return hooks;
}

namespace {

// Called after AppHostState and UsageClock are managed, so the thread starts with both in place.
void start_usage_thread(const framework::App& app) {
    try {
        // The lambda copies app, since the detached thread outlives this call and nothing joins
        // it.
        std::thread([app] { run_usage_ticks(app); }).detach();
    } catch (const std::exception&) {
        // std::thread throws when the system cannot start a thread; that ends in a panic here
        // instead of an exception leaving set-up.
        HALVORIN_PANIC("failed to spawn thread");
    }
}

// A refusal only switches push off: it is logged, set-up still succeeds, and push_token later
// answers null because installed was not set.
void install_push(const framework::App& app, const SetupHooks& hooks, const std::shared_ptr<MacPush>& push) {
    std::optional<std::string> refusal;
    // The glue is installed from the main thread only; on another thread the hook is not called at
    // all.
    if (!app.is_main_thread()) {
        refusal = "not on the main thread";
    } else {
        refusal = hooks.install_push_glue(app, push);
    }
    if (refusal) {
        std::fprintf(stderr, "push is off on this Mac: %s\n", refusal->c_str());
        return;
    }
    // Written before setup_app_host manages the object, so a command that finds MacPush in the
    // state already sees the final value.
    push->installed = true;
}

// Drops the framework's error text. Callers only learn that there is no folder, and
// load_state_files receives that as an empty optional.
std::optional<std::filesystem::path> app_data_dir(const framework::App& app) {
    auto dir = app.paths().app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
}

// The state files hold the person's tokens and usage: only the person may
// enter the folder, whatever the umask made of it.
void keep_data_folder_private(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return;
    // A failure is logged and set-up goes on with the folder as it is.
    if (auto kept = framework::keep_private_folder(*data_dir); !kept) {
        std::fprintf(stderr, "the application data folder is not private: %s\n", kept.error().text.c_str());
    }
}

}  // namespace

// No step here reports failure through the result: refusals are logged or panic, so a normal
// return is a success.
framework::Result<void> setup_app_host(framework::App& app, const AppHostConfig& config,
                                       const SetupOptions& options) {
    const SetupHooks& hooks = options.hooks;
    const std::string version_text = format_version(config.version);
    const auto data_dir = app_data_dir(app);
    // Runs before load_state_files, so the folder's access is settled before the state files are
    // read.
    keep_data_folder_private(data_dir);
    hooks.install_crash_capture(app, version_text);
    hooks.start_launcher_updates(app, version_text);

    LoadedState loaded = load_state_files(data_dir, config);
    // Must come before anything that can route a link, since route_link panics when AppHostState
    // is missing. The loaded state is moved in and must not be used afterwards.
    app.state().manage(std::make_shared<AppHostState>(config, std::move(loaded), options.clock.mono()));
    // Made after AppHostState, so its stretch times start a little later.
    app.state().manage(std::make_shared<UsageClock>(options.clock));
    start_usage_thread(app);

    app.state().manage(std::make_shared<ShellClock>(ShellClock{options.clock}));
    app.state().manage(std::make_shared<AuthInbox>());
    // Has to be managed before push is installed: a tap may arrive at once, and keeping a missed
    // link panics without this inbox.
    app.state().manage(std::make_shared<MissedLinkInbox>());
    hooks.rebuild_window_menu(app, kLauncherLabel);

    auto push = std::make_shared<MacPush>();
    // The object is managed below even after a refusal, so push_token can tell "not installed"
    // from its flag.
    install_push(app, hooks, push);
    app.state().manage(push);
    return {};
}

}  // namespace halvorin::app_host

// The opening commands.

namespace halvorin::app_host {

namespace {

using Reply = Result<json::OrderedJson, HostError>;

// Success carries no value, so the launcher gets JSON null; an error passes through unchanged.
Reply null_or(const Result<void, HostError>& done) {
    if (!done) return err(done.error());
    return json::OrderedJson(nullptr);
}

// The same mapping for framework calls, whose errors carry text that window_error_text has to turn
// into a HostError first.
Reply null_or_window_error(const framework::Result<void>& done) {
    if (!done) return err(window_error_text(done.error().text));
    return json::OrderedJson(nullptr);
}

// The launcher-only rule, then the slug rule.
Result<std::string, HostError> launcher_slug(std::string_view label, std::string_view slug) {
    // Another window gets the launcher-only error even when its slug is bad as well.
    if (label != kLauncherLabel) return err(HostError::launcher_only());
    return parse_slug(slug);
}

// True for the Play build on Android alone. Elsewhere open_tool answers for the built-in tool as
// if it did not exist.
bool builder_tool_exists(const AppHostConfig& config) {
    return config.store == StoreChannel::play && config.platform == Platform::android;
}

}  // namespace

Reply open_app(framework::App& app, std::string_view label, std::string_view slug,
               const std::optional<std::string>& path) {
    auto checked = launcher_slug(label, slug);
    if (!checked) return err(checked.error());
    // The view points into path, which stays alive for the whole call. A missing path stays
    // distinct from an empty one.
    return null_or(open_app_window(app, *checked, path ? std::optional<std::string_view>(*path) : std::nullopt));
}

Reply open_tool(framework::App& app, std::string_view label, std::string_view slug,
                const std::optional<std::string>& name) {
    auto checked = launcher_slug(label, slug);
    if (!checked) return err(checked.error());
    // Compares the parsed slug, not the raw argument, so the rule sees the same form that the
    // window is opened with.
    if (*checked == kBuiltInTool && !builder_tool_exists(app.state().get<AppHostState>().config)) {
        return err(HostError::unknown_app());
    }
    // A missing name and an empty name look the same from here on.
    return null_or(open_tool_window(app, *checked, name.value_or(std::string())));
}

// Works only on a window that already exists. It does not open one: a valid slug without a window
// is answered with unknown_app.
Reply show_app(framework::App& app, std::string_view label, std::string_view slug) {
    auto checked = launcher_slug(label, slug);
    if (!checked) return err(checked.error());
    auto window = app.window(*checked);
    if (!window) return err(HostError::unknown_app());
    // Show comes before focus, and a failed show ends the command with its own error, leaving
    // focus untried.
    if (auto shown = window->show(); !shown) return null_or_window_error(shown);
    return null_or_window_error(window->focus());
}

Reply hide_app(framework::App& app, std::string_view label, std::string_view slug) {
    auto checked = launcher_slug(label, slug);
    if (!checked) return err(checked.error());
    return null_or(hide_app_window(app, *checked));
}

Reply close_app(framework::App& app, std::string_view label, std::string_view slug) {
    auto checked = launcher_slug(label, slug);
    if (!checked) return err(checked.error());
    return null_or(close_app_window(app, *checked));
}

// An exact list of the pages the launcher may send to the browser. The answer depends on the
// store, because account pages and the Play subscription page are not allowed in every build.
bool is_external_page(StoreChannel store, std::string_view url) {
    const std::string web = std::string(build::web_origin());
    // Equal length plus matching start and end means the whole URL is origin plus path, without
    // building a string. With a 20-character origin, "/terms" matches only a 26-character URL, so
    // "/terms?x=1" fails.
    auto is_page = [&](std::string_view path) { return url.size() == web.size() + path.size() &&
                                                       url.starts_with(web) && url.ends_with(path); };
    constexpr std::array<std::string_view, 8> account_pages = {
        "/account", "/account/profile", "/account/usage", "/account/purchases",
        "/account/invoices", "/account/files", "/pricing", "/account/builder"};
    constexpr std::array<std::string_view, 3> legal_pages = {"/terms", "/privacy", "/privacy/health-data"};
    for (auto path : account_pages) {
        // A match decides at once: in a store build an account page is refused here and the later
        // rules are not asked.
        if (is_page(path)) return store == StoreChannel::direct;
    }
    for (auto path : legal_pages) {
        // Legal pages open in every build.
        if (is_page(path)) return true;
    }
    if (is_app_page_url(url)) return true;
    const std::string play_page = "https://play.google.com/store/account/subscriptions?sku=pro&package=" +
                                  std::string(build::application_id());
    // The whole string is compared, so the query parameters must appear in exactly this order.
    return url == play_page && store != StoreChannel::appstore;
}

Reply open_external(framework::App& app, std::string_view label, std::string_view url) {
    if (label != kLauncherLabel) return err(HostError::launcher_only());
    // The check runs on the same text that is handed to the browser below.
    if (!is_external_page(app.state().get<AppHostState>().config.store, url)) {
        return err(HostError::not_a_launcher_page());
    }
    return null_or(open_in_browser_here(app, std::string(url)));
}

// The arg entries follow each function's parameters after app and label, in the same order.
// Changing a signature means changing its row.
std::vector<CommandRow> opening_command_rows() {
    return {
        command_row("open_app", CommandMode::async, open_app, arg::text("slug"), arg::optional_text("path")),
        command_row("open_tool", CommandMode::async, open_tool, arg::text("slug"), arg::optional_text("name")),
        command_row("show_app", CommandMode::async, show_app, arg::text("slug")),
        command_row("hide_app", CommandMode::async, hide_app, arg::text("slug")),
        command_row("close_app", CommandMode::async, close_app, arg::text("slug")),
        command_row("open_external", CommandMode::blocking, open_external, arg::text("url")),
    };
}

}  // namespace halvorin::app_host
