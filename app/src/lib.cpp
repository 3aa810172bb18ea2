#include "halvorin/app/lib.hpp"

#include <png.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "halvorin/app_host/bridge_endpoint.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/desktop_sign_in.hpp"
#include "halvorin/app_host/errors.hpp"
#include "halvorin/app/inherited_children.hpp"
#include "halvorin/app/launch_queue.hpp"
#include "halvorin/app/self_updater.hpp"
#include "halvorin/app_host/launcher_updates.hpp"
#include "halvorin/app_host/links.hpp"
#include "halvorin/app_host/reminder_clock.hpp"
#include "halvorin/app_host/reminders.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/app_host/run_events.hpp"
#include "halvorin/app_host/shortcuts.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/autostart.hpp"
#include "halvorin/framework/deep_links.hpp"
#include "halvorin/framework/gtk/autostart.hpp"
#include "halvorin/framework/gtk/desktop_services.hpp"
#include "halvorin/framework/gtk/single_instance.hpp"
#include "halvorin/framework/service_plugins.hpp"
#include "halvorin/framework/services.hpp"

namespace halvorin::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;
constexpr std::string_view kTrayImageName = "tray-icon.png";

// ---- Run sequence ----

struct ConfigJob {
    std::string version;
    std::optional<Result<ShellContext, std::string>> result;
};

void* assemble_on_thread(void* raw) {
    auto* job = static_cast<ConfigJob*>(raw);
    job->result.emplace(assemble_context(launcher_table(), job->version));
    return nullptr;
}

// The configuration is assembled on a thread with a large stack of its own and
// waited for; a panic there ends the process with code 101.
ShellContext assemble_on_big_stack(std::string version) {
    ConfigJob job{std::move(version), std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    started = started && pthread_attr_setstacksize(&attributes, kConfigStackBytes) == 0 &&
              pthread_create(&thread, &attributes, assemble_on_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) HALVORIN_PANIC("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!*job.result) {
        std::fprintf(stderr, "the configuration panicked while it was being created: %s\n",
                     job.result->error().c_str());
        std::exit(101);
    }
    return std::move(*job.result).value();
}

std::vector<std::string> process_args() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

// A start of a version still pending made directly rather than through the
// front beside it becomes that front, which watches it as it watches every
// start of the version: a direct start counts just what one through the front
// does, and one that fails goes back the same way. Stop signals stay held
// across the exec, as the front holds them too.
void start_through_front_when_pending() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    auto root = default_install_root();
    if (ec || !root) return;
    auto front = front_to_watch(self, *root);
    if (!front) return;
    auto args = process_args();
    if (args.empty()) args.push_back(front->string());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(front->c_str(), argv.data());
    std::fprintf(stderr, "could not start %s: %s\n", front->c_str(), std::strerror(errno));
}

// The front tells the codes that do not count against a release by the app's names.
static_assert(kInstanceBusyExitCode == framework::kInstanceBusyExitCode);
static_assert(kNoChannelExitCode == framework::kNoChannelExitCode);

[[noreturn]] void failed_to_start(const std::string& text) {
    HALVORIN_PANIC("Halvorin failed to start: " + text);
}

// Launcher updates are on only when keys and URL are given; a broken value is a
// broken build.
void configure_launcher_updates(const LauncherUpdateBuild& build, const framework::AssetProvider& built_in) {
    if (build.keys.empty() && build.base_url.empty()) return;
    auto sequence = embedded_launcher_sequence(built_in);
    if (!sequence) failed_to_start("the built-in launcher records no sequence");
    auto settings = launcher_update_settings(build, *sequence, build::kStore);
    if (!settings) failed_to_start(settings.error());
    if (*settings && !app_host::set_launcher_update_keys(std::move(**settings))) {
        failed_to_start("the launcher-update settings were read before they were set");
    }
}

// The full program runs behind the small front beside it, which is the program
// people, start at login, shortcuts and the self-updater name.
std::optional<fs::path> front_program(const framework::AppConfig& config) {
    auto executable = framework::Paths(config.identifier, config.paths).executable_path();
    if (!executable || executable->filename() != "halvorin-shell-gui") return std::nullopt;
    fs::path front = executable->parent_path() / "halvorin-shell";
    std::error_code ec;
    if (!fs::is_regular_file(front, ec)) return std::nullopt;
    return front;
}

// An installed copy starts through `current`, so its entries outlive updates.
std::optional<fs::path> stable_executable(const framework::AppConfig& config) {
    auto executable = framework::Paths(config.identifier, config.paths).executable_path();
    if (!executable) return std::nullopt;
    return stable_shell_path(*executable);
}

framework::Plugin app_host_plugin(AppHostConfig config, app_host::SetupOptions setup,
                                  std::optional<fs::path> shortcut_program) {
    framework::Plugin plugin;
    plugin.name = "app-host";
    plugin.setup = [config = std::move(config), setup = std::move(setup),
                    shortcut_program = std::move(shortcut_program)](framework::App& app) {
        if (shortcut_program) app.state().manage(std::make_shared<app_host::ShortcutProgram>(app_host::ShortcutProgram{*shortcut_program}));
        return app_host::setup_app_host(app, config, setup);
    };
    plugin.on_run_event = [](framework::App& app, const framework::RunEvent& event) {
        app_host::on_run_event(app, event);
        if (event.kind == framework::RunEventKind::exit) remove_tray_image(app);
    };
    plugin.on_navigation = [](framework::App& app, std::string_view label, const framework::NavigationRequest& request) {
        return app_host::guard_launcher_navigation(app, label, request);
    };
    plugin.schemes.push_back(app_host::bridge_scheme_registration());
    plugin.on_command = [](framework::App& app, framework::CommandCall& call) {
        return app_host::dispatch_command(app, call);
    };
    return plugin;
}

std::vector<framework::Plugin> service_plugins(const framework::AppConfig& config, const RunOptions& options,
                                               std::optional<fs::path> program,
                                               std::shared_ptr<framework::SingleInstance> instance) {
    framework::gtk::DesktopServicesOptions services;
    services.settled_instance = std::move(instance);
    services.app_id = config.identifier;
    services.product_name = config.product_name;
    services.schemes = {"halvorin"};
    services.autostart_args = {std::string(kBackgroundArg)};
    services.autostart_executable = std::move(program);
    // In turn with the links of later launches, never on the run time's workers.
    services.on_second_launch = [](framework::App& app, const framework::SecondLaunch&) {
        launch_queue(app).push(app, {LaunchJob::Kind::bring_forward, {}});
    };
    auto plugins = framework::gtk::desktop_service_plugins(std::move(services));
    if (options.opener) {
        for (auto& plugin : plugins) {
            if (plugin.name == "opener") plugin = framework::service_plugin<framework::Opener>("opener", options.opener);
        }
    }
    return plugins;
}

// ---- Setup hook ----

std::optional<fs::path> app_data_dir(const framework::App& app) {
    auto dir = app.paths().app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
}

void start_launch_links(const framework::App& app) {
    auto* links = app.state().try_get<framework::DeepLinks>();
    if (links) {
        for (const auto& link : links->launch_links()) queue_link(app, normalised_link(link));
    }
    app.listen(std::string(framework::kDeepLinkEvent), [](framework::App& app, const std::string& payload) {
        on_deep_link_event(app, payload);
    });
}

framework::Result<void> make_launcher_window(framework::App& app) {
    const framework::WindowDesc* entry = app.configured_window(app_host::kLauncherLabel);
    if (!entry) return {};
    framework::WindowDesc desc = *entry;
    if (auto agent = app_host::app_user_agent(app)) desc.user_agent = *agent;
    for (const auto& arg : app.args()) {
        if (arg == kBackgroundArg) desc.visible = false;
    }
    auto made = app.create_window(std::move(desc));
    if (!made) return made.error();
    return {};
}

void remove_file_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void set_tray_started(app_host::Reminders& reminders) {
    std::lock_guard lock(reminders.mutex);
    reminders.book.started = true;
}

// Start at login is registered anew, so it follows the program when it moves.
void refresh_autostart(const framework::App& app) {
    auto executable = app.paths().executable_path();
    if (!executable) return;
    const std::string path = executable->string();
    if (path.starts_with("/Volumes/") || path.find("/AppTranslocation/") != std::string::npos) return;
    auto* autostart = app.state().try_get<framework::Autostart>();
    if (!autostart) return;
    auto enabled = autostart->is_enabled();
    if (!enabled || !*enabled) return;
    if (auto done = autostart->enable(); !done) {
        std::fprintf(stderr, "could not refresh start at login: %s\n", done.error().text.c_str());
    }
}

}  // namespace

[[noreturn]] void run_shell(RunOptions options) {
    // A stop asked for while the start hangs, before the loop or with it held,
    // still ends the process.
    framework::gtk::SocketSingleInstance::end_unheeded_stops();
    if (!take_start_watch()) start_through_front_when_pending();
    // Children of a shell that ran earlier in this process (an update's
    // restart, then a front going back) end under this one.
    reap_inherited_children();
    ShellContext context = assemble_on_big_stack(options.version.value_or(std::string(build::kVersion)));
    auto version = parse_version(context.app.version);
    if (!version) {
        std::fputs("Halvorin does not run on this system\n", stderr);
        std::exit(1);
    }
    configure_launcher_updates(options.launcher_updates.value_or(built_launcher_updates()), *context.assets);
    AppHostConfig host_config{std::string(build::apps_domain()), std::string(build::service_domain()),
                              std::string(build::kCatalogFile), *version, build::kStore, build::kPlatform};
    const Clock clock = options.clock.value_or(system_clock());
    if (options.http_routing) app_host::set_http_test_routing(options.http_routing);

    framework::AppConfig config = std::move(context.app);
    config.args = options.args ? *options.args : process_args();
    if (!config.paths.executable) config.paths.executable = front_program(config);
    config.assets.provider = app_host::launcher_assets(context.assets);
    config.runtime.manual_time = options.manual_time;

    framework::gtk::GtkOptions gtk;
    if (auto data = framework::Paths(config.identifier, config.paths).app_data_dir()) gtk.website_data_dir = *data;
    gtk.test_network = options.test_network;
    gtk.app_id = config.identifier;

    ShellOptions shell;
    shell.clock = clock;
    shell.icon = context.icon;
    shell.runtime_dir = runtime_folder(config.identifier);
    if (options.updater) {
        shell.hooks.start_self_update = [updater = *options.updater](const framework::App& app) {
            start_self_update(app, updater);
        };
    }

    // Start at login and shortcuts start the same program.
    auto program = stable_executable(config);
    // Whether this process runs is settled before anything of GTK or WebKit is
    // made: a later launch hands over at the cost of a small program. Launches
    // that arrive from here on wait in the single-instance plugin.
    auto instance = std::make_shared<framework::gtk::SocketSingleInstance>(config.identifier);
    auto plugins = service_plugins(config, options, program, instance);
    framework::settle_instance(*instance, config.args);
    // The one running instance: its start counts from here, so a release that
    // fails anywhere later still goes back to the previous one in time.
    if (auto executable = framework::Paths(config.identifier, config.paths).executable_path()) {
        note_shell_start(*executable);
    }
    framework::Builder builder(std::move(config));
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    auto setup_hooks = app_host::default_setup_hooks();
    if (options.launcher_update_sleep) {
        setup_hooks.start_launcher_updates = [sleep = options.launcher_update_sleep](const framework::App& app,
                                                                                     const std::string&) {
            app_host::start_launcher_updates(app, sleep);
        };
    }
    builder.plugin(app_host_plugin(host_config, app_host::SetupOptions{clock, std::move(setup_hooks)},
                                   std::move(program)));
    for (auto& plugin : options.plugins) builder.plugin(std::move(plugin));
    auto times = std::make_shared<ReloadTimes>();
    builder.on_web_process_ended([times, clock](framework::App& app, const std::string& label) {
        on_web_process_ended(app, label, *times, clock);
    });
    auto backend = framework::gtk::GtkBackend::create(std::move(gtk));
    if (!backend && backend.error().text == framework::gtk::kNoDisplayText) {
        // Nothing is broken: the shell was started where no desktop is.
        std::fprintf(stderr, "Halvorin failed to start: %s\n", backend.error().text.c_str());
        instance->release();
        std::exit(kNoDisplayExitCode);
    }
    if (!backend) failed_to_start(backend.error().text);
    // The backend's handlers take the stops from here on, each noted as it
    // lands: a launch that comes once one is taken is refused, and its start
    // runs after this one ends.
    builder.setup([shell, started = std::move(options.on_started), gtk_backend = backend->get()](framework::App& app) {
        auto done = setup_shell(app, shell);
        if (done && started) started(app, *gtk_backend);
        return done;
    });
    auto app = builder.build(std::move(*backend));
    if (!app) failed_to_start(app.error().text);
    app->run();
}

ShellHooks default_shell_hooks() {
    ShellHooks hooks;
    hooks.fetch_reminder_icons = [](const framework::App& app) { app_host::fetch_reminder_icons(app); };
    hooks.start_reminder_clock = [](const framework::App& app) { return app_host::start_reminder_clock(app); };
    hooks.start_self_update = [](const framework::App& app) { start_self_update(app); };
    return hooks;
}

framework::Result<void> setup_shell(framework::App& app, const ShellOptions& options) {
    start_launch_links(app);
    if (auto made = make_launcher_window(app); !made) return made;

    auto reminders = app_host::load_reminders(app_data_dir(app), options.clock);
    app.state().manage(reminders);

    if (auto* notifications = app.state().try_get<framework::Notifications>()) {
        notifications->on_action([app](const framework::NotificationAction& action) {
            on_notification_action(app, action);
        });
    }
    options.hooks.fetch_reminder_icons(app);
    if (auto started = options.hooks.start_reminder_clock(app); !started) {
        std::fprintf(stderr, "the reminder clock did not start: %s\n", started.error().c_str());
    }

    // The image is written only for a tray that can be shown, and goes at exit.
    std::optional<fs::path> image;
    auto* tray_service = app.state().try_get<framework::Tray>();
    if (tray_service && options.icon && options.runtime_dir && tray_service->has_host()) {
        image = write_tray_image(*options.icon, *options.runtime_dir);
    }
    if (auto tray = make_tray(app, image ? std::optional(image->string()) : std::nullopt); !tray) {
        if (image) remove_file_quietly(*image);
        std::fprintf(stderr, "the tray icon could not be made: %s\n", tray.error().text.c_str());
    } else {
        set_tray_started(*reminders);
        if (image) app.state().manage(std::make_shared<TrayImage>(TrayImage{*image}));
    }

    refresh_autostart(app);
    // A start asked to stop while it ran (its signal waits for the loop) was
    // ended, not finished: it neither confirms a pending version nor checks
    // for updates.
    if (framework::gtk::SocketSingleInstance::stop_asked()) return {};
    options.hooks.start_self_update(app);
    return {};
}

fs::path runtime_folder(std::string_view identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && fs::path(runtime).is_absolute()) return fs::path(runtime) / identifier;
    return framework::gtk::user_cache_home() / identifier;
}

// ---- Deep links and later launches ----

std::string normalised_link(std::string_view text) {
    auto url = Url::parse(text);
    return url ? url->href() : std::string(text);
}

void handle_deep_link(const framework::App& app, const std::string& link) {
    auto url = Url::parse(link);
    if (url && url->scheme() == "halvorin" && url->host() == "auth" && url->path() == "/callback") {
        if (auto* inbox = app.state().try_get<app_host::AuthInbox>()) app_host::put_text(*inbox, link);
        return;
    }
    app_host::route_link(app, link);
}

void queue_link(const framework::App& app, std::string link) {
    launch_queue(app).push(app, {LaunchJob::Kind::link, std::move(link)});
}

void on_deep_link_event(const framework::App& app, const std::string& payload, const LinkStarter& start) {
    auto parsed = json::parse_strict(payload);
    if (!parsed || !parsed->is_array()) return;
    std::vector<std::string> links;
    for (const auto& element : *parsed) {
        auto text = json::as_text(element);
        auto url = text ? Url::parse(*text) : std::nullopt;
        if (!url) return;
        links.emplace_back(url->href());
    }
    for (auto& link : links) start(app, std::move(link));
}

void on_second_instance(const framework::App& app, const framework::SecondLaunch&) {
    // One message to the main thread, where the requests follow each other.
    (void)app.run_on_main([app] {
        auto launcher = app.window(app_host::kLauncherLabel);
        if (!launcher) return;
        // Already in front: asking again would only stir the focus (and the usage clock).
        auto focused = launcher->is_focused();
        auto visible = launcher->is_visible();
        if (focused && *focused && visible && *visible) return;
        app_host::show_launcher(app);
    });
}

// ---- Notification taps and the tray ----

void on_notification_action(const framework::App& app, const framework::NotificationAction& action) {
    if (action.action != framework::kTapAction) return;
    std::optional<std::int32_t> id;
    if (action.id) id = static_cast<std::int32_t>(*action.id);
    app_host::open_notified_app(app, id);
}

framework::Result<void> make_tray(const framework::App& app, std::optional<std::string> icon_path) {
    auto* tray = app.state().try_get<framework::Tray>();
    if (!tray) return framework::error(framework::kNoTrayHostText);
    framework::TraySpec desc;
    desc.id = std::string(kTrayId);
    desc.tooltip = std::string(build::kProductName);
    desc.icon_path = std::move(icon_path);
    desc.menu = {{std::string(kTrayOpen), "Open Halvorin", true}, {std::string(kTrayQuit), "Quit", true}};
    desc.menu_on_left_click = false;
    return tray->create(
        desc, [app](const std::string& id) { on_tray_menu(app, id); },
        [app](const framework::TrayEvent& event) { on_tray_icon(app, event); });
}

void remove_tray_image(const framework::App& app) {
    if (auto* image = app.state().try_get<TrayImage>()) remove_file_quietly(image->path);
}

void on_tray_menu(const framework::App& app, const std::string& id) {
    if (id == kTrayOpen) {
        app_host::show_launcher(app);
    } else if (id == kTrayQuit) {
        app.quit(0);
    }
}

void on_tray_icon(const framework::App& app, const framework::TrayEvent& event) {
    if (event.kind == framework::TrayEventKind::click && event.button == framework::MouseButton::left && !event.down) {
        app_host::show_launcher(app);
    }
}

std::optional<fs::path> write_tray_image(const WindowIcon& icon, const fs::path& folder) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(icon.width);
    image.height = static_cast<png_uint_32>(icon.height);
    image.format = PNG_FORMAT_RGBA;
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
        return std::nullopt;
    }
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, icon.rgba.data(), 0, nullptr)) return std::nullopt;
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, icon.rgba.data(), 0, nullptr)) {
        return std::nullopt;
    }
    bytes.resize(size);
    const fs::path path = folder / kTrayImageName;
    if (!write_state_file(path, bytes)) return std::nullopt;
    return path;
}

// ---- Ended web-content processes ----

std::string app_of_label(std::string_view label) {
    if (!label.starts_with('_')) return std::string(label);
    if (label.starts_with("_tool-")) return std::string(label.substr(6));
    return "launcher";
}

void on_web_process_ended(const framework::App& app, const std::string& label, ReloadTimes& times,
                          const Clock& clock, const CrashReporterSlot& crashes) {
    auto window = app.window(label);
    std::optional<bool> foreground;
    if (window) {
        if (auto focused = window->is_focused()) foreground = *focused;
    }
    const std::int64_t wall = clock.wall_ms();
    CrashRecord record = new_crash_record(CrashKind::WebProcess, wall > 0 ? static_cast<std::uint64_t>(wall) : 0);
    record.process = CrashProcess::Web;
    record.app = app_of_label(label);
    record.foreground = foreground;
    record_crash(std::move(record), crashes);

    const MonoTime now = clock.mono();
    bool reload = true;
    {
        std::lock_guard lock(times.mutex);
        auto [it, fresh] = times.last_end.try_emplace(label, now);
        if (!fresh) {
            reload = now - it->second > kReloadQuietTime;
            it->second = now;
        }
    }
    if (reload && window) (void)window->reload();
}

}  // namespace halvorin::app
