#pragma once
// Launcher updates at work: the start-up check that puts an installed update in
// use (or gives it up), the background pass that fetches and installs newer
// signed launcher pages for the next start, the launcher's ready confirmation
// and the navigation guard. All of it runs only when trusted keys are
// configured; this build configures none.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/http.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/launcher_update.hpp"
#include "halvorin/core/minisign.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::framework {
class App;
class AssetProvider;
class Runtime;
struct NavigationRequest;
}  // namespace halvorin::framework

namespace halvorin::app_host {

inline constexpr std::string_view kUpdateFolderName = "launcher-updates";
inline constexpr std::chrono::seconds kFirstUpdateDelay{30};
inline constexpr std::chrono::seconds kUpdateInterval{21'600};
inline constexpr std::chrono::seconds kUpdateRequestTimeout{60};

struct LauncherUpdateSettings {
    std::vector<minisign::PublicKey> keys;  // trusted, tried in this order
    std::string keys_text;                  // recorded in "state.json"
    std::string base_url;                   // absolute; ends in "/" to name a folder
    std::uint64_t embedded_sequence = 0;    // of the launcher pages built into the shell
    StoreChannel store = StoreChannel::direct;
};

// The folder lock over the update folder, and the shell's version.
struct UpdateFolder {
    UpdateFolder(std::filesystem::path folder, VersionTriple shell_version)
        : path(std::move(folder)), version(shell_version) {}
    mutable std::mutex lock;
    const std::filesystem::path path;
    const VersionTriple version;
};

// The update in use for this run: its sequence and its files by manifest path.
struct ActiveLauncher {
    std::uint64_t sequence = 0;
    std::map<std::string, std::string, std::less<>> files;
};

// What launcher updates keep for the life of the process: the settings, and the
// update folder and update in use that the start-up step sets once. The process
// has one (`launcher_updates()`); tests make their own.
class LauncherUpdates {
public:
    using SecondsClock = std::function<std::uint64_t()>;  // wall clock, whole seconds since 1970

    explicit LauncherUpdates(std::optional<LauncherUpdateSettings> settings, SecondsClock now_seconds = {});
    ~LauncherUpdates();
    LauncherUpdates(const LauncherUpdates&) = delete;
    LauncherUpdates& operator=(const LauncherUpdates&) = delete;

    const LauncherUpdateSettings* settings() const { return settings_ ? &*settings_ : nullptr; }
    std::uint64_t now_seconds() const;

    // Nothing until the start-up step ran with settings and a usable version
    // and folder.
    const UpdateFolder* folder() const;
    // Nothing while the built-in pages are in use.
    const ActiveLauncher* active() const;

    // Sets both values once; false (and nothing changes) when they were set before.
    bool start(std::optional<ActiveLauncher> active, std::filesystem::path folder, VersionTriple version);

private:
    struct Started;
    std::optional<LauncherUpdateSettings> settings_;
    SecondsClock now_seconds_;
    std::atomic<const Started*> started_{nullptr};
};

// The process's launcher updates, with the settings given to
// `set_launcher_update_keys` before their first use; none: updates are off.
LauncherUpdates& launcher_updates();
// The launcher-update settings of this process, when any were set.
const LauncherUpdateSettings* launcher_update_keys();
// Sets the process's settings once, at start-up before anything reads them;
// false (nothing changes) when they were set or read before.
bool set_launcher_update_keys(LauncherUpdateSettings settings);

UpdateContext make_update_context(const LauncherUpdateSettings& settings, VersionTriple version,
                                  std::uint64_t now_seconds);

// Three dot-separated numbers below 65,536 (a pre-release or build suffix is
// ignored); nothing otherwise.
std::optional<VersionTriple> package_version_triple(std::string_view text);

// Starts the update thread; the default runs `run_launcher_updates` on a
// detached thread.
using UpdateThreadStarter = std::function<void(LauncherUpdates&)>;

// The set-up step, on the main thread before any window exists: the start-up
// check, then the update thread (once per process). Does nothing without
// settings, a usable package version or a local data directory.
void start_launcher_updates(LauncherUpdates& updates, std::string_view package_version,
                            const std::optional<std::filesystem::path>& local_data_dir,
                            const UpdateThreadStarter& start_thread = {});

// How the update thread waits; false ends its loop.
using UpdateSleep = std::function<bool(std::chrono::seconds)>;

// The set-up step of the process: the application's package version and local
// data directory; passes run on the application's run time. The thread sleeps
// for real unless a test gives its own `sleep`.
void start_launcher_updates(const framework::App& app, UpdateSleep sleep = {});

// The body of the update thread: after 30 s, one pass every 6 hours, a failed
// pass printed as "launcher update: {}". `sleep` gives false to end the loop
// (tests); with a run time, each pass runs on its blocking pool while this
// thread waits for it.
void run_launcher_updates(LauncherUpdates& updates, const UpdateSleep& sleep, framework::Runtime* runtime = nullptr);

// One pass; nothing when it ended without error, else the text to print.
std::optional<std::string> update_launcher_once(LauncherUpdates& updates);

// GET of `name` resolved against `base`, with at most `limit` body bytes.
Result<std::string, std::string> fetch_limited(const HttpClientSettings& client, std::string_view base,
                                               std::string_view name, std::size_t limit);

// The navigation hook: while an update is in use, the launcher window may only
// load the framework's own pages and "about:blank".
bool guard_launcher_navigation(const LauncherUpdates& updates, std::string_view label, std::string_view url);

// The plugin's navigation hook, for every navigation of every web view.
bool guard_launcher_navigation(framework::App& app, std::string_view label, const framework::NavigationRequest& request);

// The launcher's ready command: true when launcher updates are configured; an
// update in use that "state.json" still counts boots for is confirmed (boots 0).
bool launcher_ready(LauncherUpdates& updates);

// The file of the update in use for an asset path ("/index.html"); nothing
// while the built-in pages are in use or when the update has no such file.
std::optional<std::string> active_launcher_file(const LauncherUpdates& updates, std::string_view path);

// The launcher's asset provider: the update's files while an update is in use,
// else the built-in pages.
std::shared_ptr<const framework::AssetProvider> launcher_assets(
    std::shared_ptr<const framework::AssetProvider> built_in, const LauncherUpdates& updates = launcher_updates());

}  // namespace halvorin::app_host
