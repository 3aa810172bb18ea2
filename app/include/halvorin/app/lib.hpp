#pragma once
// Start-up: the run sequence, the setup hook, deep links and later launches,
// notification taps and the tray, and ended web-content processes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halvorin/app/config.hpp"
#include "halvorin/app/launcher_keys.hpp"
#include "halvorin/app/self_updater.hpp"
#include "halvorin/app_host/http.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/clock.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/notifications.hpp"
#include "halvorin/framework/opener.hpp"
#include "halvorin/framework/single_instance.hpp"
#include "halvorin/framework/tray.hpp"

namespace halvorin::app {

inline constexpr std::string_view kTrayId = "halvorin";
inline constexpr std::string_view kTrayOpen = "zv-tray-open";
inline constexpr std::string_view kTrayQuit = "zv-tray-quit";
// A web view whose content process ends again this soon is not reloaded again.
inline constexpr std::chrono::seconds kReloadQuietTime{5};

// What the run sequence lets tests and the sample entry replace; the shipped
// program passes none of it.
struct RunOptions {
    std::optional<Clock> clock{};
    std::shared_ptr<framework::Opener> opener{};
    std::optional<framework::gtk::TestNetwork> test_network{};
    std::optional<app_host::HttpTestRouting> http_routing{};
    // The configured version text (tests of the start-up refusals).
    std::optional<std::string> version{};
    // The process arguments, program name first; default: the process's own.
    std::optional<std::vector<std::string>> args{};
    // Registered after the app-host plugin (tests that watch the running shell).
    std::vector<framework::Plugin> plugins{};
    // Called on the main thread once the setup hook has run (the sample entry
    // hands its opener the application and drives its check from here).
    std::function<void(framework::App&, framework::gtk::GtkBackend&)> on_started{};
    // Timers follow runtime().advance() only (tests that drive the clock).
    bool manual_time = false;
    // In place of the built self-update endpoint and key.
    std::optional<UpdaterConfig> updater{};
    // In place of the built launcher-update keys and URL (the sample entry's own key).
    std::optional<LauncherUpdateBuild> launcher_updates{};
    // How the launcher-update thread waits (tests that shorten its delays).
    app_host::UpdateSleep launcher_update_sleep{};
};

// Assembles the configuration, registers the plugins and runs the event loop;
// the process ends inside it.
[[noreturn]] void run_shell(RunOptions options = {});

// The steps of the setup hook that other features provide.
struct ShellHooks {
    std::function<void(const framework::App&)> fetch_reminder_icons;
    std::function<Result<void, std::string>(const framework::App&)> start_reminder_clock;
    std::function<void(const framework::App&)> start_self_update;
};
ShellHooks default_shell_hooks();

struct ShellOptions {
    Clock clock = system_clock();
    ShellHooks hooks = default_shell_hooks();
    // The tray's image: the configuration's icon, written as a PNG into this folder.
    std::optional<WindowIcon> icon;
    std::optional<std::filesystem::path> runtime_dir;
};

// The setup hook, once, on the main thread at the first ready event; fails
// only when the launcher window cannot be made.
framework::Result<void> setup_shell(framework::App& app, const ShellOptions& options);

// Where the tray image goes: $XDG_RUNTIME_DIR/<identifier> when that variable
// holds an absolute path, else <cache home>/<identifier>.
std::filesystem::path runtime_folder(std::string_view identifier);

// ---- Deep links and later launches ----

// A link as the deep-link handling sees it: the URL as the URL parser writes it
// (scheme in lower case, special characters escaped), or the text as given
// when it is not a URL.
std::string normalised_link(std::string_view text);

// One link, in its normalised form: the sign-in callback is kept for the
// launcher, anything else routed.
// Never on the main thread.
void handle_deep_link(const framework::App& app, const std::string& link);

// Starts the handling of one link (default: in turn on the launch queue's thread).
using LinkStarter = std::function<void(const framework::App&, std::string link)>;
void queue_link(const framework::App& app, std::string link);

// The deep-link event: a JSON array of URL texts, each handled in its
// normalised form off the main thread; any element that is not a URL drops
// the whole event.
void on_deep_link_event(const framework::App& app, const std::string& payload,
                        const LinkStarter& start = queue_link);

// A later launch brings the launcher forward; its arguments are not read.
// Waits for the main thread; the shell calls it on the launch queue's thread.
void on_second_instance(const framework::App& app, const framework::SecondLaunch& launch);

// ---- Notification taps and the tray ----

void on_notification_action(const framework::App& app, const framework::NotificationAction& action);

// The tray icon with "Open Halvorin" / "Quit"; the first failure is the answer.
framework::Result<void> make_tray(const framework::App& app, std::optional<std::string> icon_path);
void on_tray_menu(const framework::App& app, const std::string& id);
void on_tray_icon(const framework::App& app, const framework::TrayEvent& event);

// The icon as a PNG file in the folder; nothing when it cannot be written.
std::optional<std::filesystem::path> write_tray_image(const WindowIcon& icon, const std::filesystem::path& folder);
// The image file of the tray that was made (managed state).
struct TrayImage {
    std::filesystem::path path;
};
// At exit: the tray's image goes with the process.
void remove_tray_image(const framework::App& app);

// ---- Ended web-content processes ----

// The last ended content process of each web view, by label; only grows.
struct ReloadTimes {
    std::mutex mutex;
    std::unordered_map<std::string, MonoTime> last_end;
};

// The app a web view belongs to: its label, a tool's slug, or "launcher".
std::string app_of_label(std::string_view label);

// Writes a "web_process" crash record and reloads the web view unless its
// content process also ended at most 5 s before.
void on_web_process_ended(const framework::App& app, const std::string& label, ReloadTimes& times,
                          const Clock& clock, const CrashReporterSlot& crashes = crash_reporter());

}  // namespace halvorin::app
