/*
 * Keeps the launcher's pages current from signed manifests and serves them in place of the
 * built-in ones. At start-up the installed update is checked, loaded into memory and published
 * through LauncherUpdates::start; it then stays fixed for the run. A detached thread repeats
 * update_launcher_once, so what it installs takes effect at a later start. The stored state links
 * the two: a start that uses an update raises boots, launcher_ready sets it back to 0, and an
 * update that is not confirmed in two starts is dropped. Once the thread runs, state changes are
 * made under the folder lock.
 */
#include "halvorin/app_host/launcher_updates.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <thread>
#include <utility>

#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/assets.hpp"
#include "halvorin/framework/policy.hpp"
#include "halvorin/framework/runtime.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;
namespace lu = launcher_update;
using Error = LauncherUpdateError;

// Names below the base URL. On disk both files are stored under names made from the manifest's
// sequence.
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kSignatureName = "manifest.json.sig";

std::string error_text(Error error) { return std::string(launcher_update_error_text(error)); }

std::uint64_t wall_seconds() {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 counts as 0 instead of wrapping to a huge unsigned number.
    return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

std::optional<std::uint16_t> small_number(std::string_view digits) {
    // Five digits reach at most 99999, so value cannot overflow before the range test below.
    // Leading zeros are accepted: "007" gives 7.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65'535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// ---- start-up check ----

// The update S's files when every check holds; marks it failed where the
// rules say so. Nothing: the built-in pages are used for this run.
std::optional<ActiveLauncher> check_installed_update(const UpdateContext& context, const fs::path& folder) {
    // No lock is taken here: the folder's lock is part of Started, which is made after this check.
    State state = read_update_state(folder, context.keys_text);
    if (!state.current) return std::nullopt;
    const std::uint64_t sequence = *state.current;

    // With embedded pages 7 and an installed update 7 or 6, the built-in pages win. The update is
    // not added to the failed list.
    if (context.embedded_sequence >= sequence) {
        // The shell now carries these pages or newer ones: the update is simply retired.
        state.current.reset();
        state.boots = 0;
        // Files are pruned after the new state is on disk. In the other order a failed write would
        // leave a state that names deleted files.
        if (write_update_state(folder, state)) prune_launcher_files(folder, nullptr);
        return std::nullopt;
    }
    const bool failed_before = std::find(state.failed.begin(), state.failed.end(), sequence) != state.failed.end();
    // boots counts the starts since the last ready call. The first start stores 1, the second
    // stores 2, and a third that still finds 2 gives the update up.
    if (state.boots >= 2 || failed_before) {
        mark_update_failed(folder, std::move(state), sequence);
        return std::nullopt;
    }
    auto manifest_bytes = read_small_file(folder, lu::manifest_file_name(sequence), lu::kMaxManifestBytes);
    auto signature_bytes = read_small_file(folder, lu::signature_file_name(sequence), lu::kMaxSignatureBytes);
    if (!manifest_bytes || !signature_bytes) {
        mark_update_failed(folder, std::move(state), sequence);
        return std::nullopt;
    }
    auto manifest = verify_manifest(&context, *manifest_bytes, *signature_bytes);
    if (!manifest) {
        const Error error = manifest.error();
        // These may pass again in another run (a clock put right, another shell).
        if (error != Error::Expired && error != Error::Shell && error != Error::Store) {
            mark_update_failed(folder, std::move(state), sequence);
        }
        return std::nullopt;
    }
    // The file name alone proves nothing about the content: a validly signed manifest with another
    // sequence, or a revocation, must not run under this number.
    if (manifest->sequence != sequence || manifest->revoke) {
        mark_update_failed(folder, std::move(state), sequence);
        return std::nullopt;
    }
    ActiveLauncher active{sequence, {}};
    for (const FileEntry& entry : manifest->files) {
        // One unusable file rejects the whole update, so pages from two versions are not mixed.
        auto bytes = load_launcher_file(folder, entry);
        if (!bytes) {
            mark_update_failed(folder, std::move(state), sequence);
            return std::nullopt;
        }
        active.files.emplace(entry.path, std::move(*bytes));
    }
    // The start is counted before any page is shown, so a crash while loading is counted too. If
    // the count cannot be stored the update is not used, since its failures would go unnoticed.
    state.boots += 1;
    if (!write_update_state(folder, state)) return std::nullopt;
    return active;
}

// ---- update pass ----

struct PassPlan {
    Manifest manifest;
    // The files to fetch, at most one entry for each hash. It may be empty, and the manifest must
    // then still be installed.
    std::vector<FileEntry> downloads;
};

// A manifest verified under a fresh context, with the stored state its sequence
// was checked against.
struct CheckedManifest {
    Manifest manifest;
    State state;
};

// Shared by planning and installing. The caller must hold the folder lock, because the state is
// read here and written back later, and must have made sure that the settings exist.
Result<CheckedManifest, Error> check_manifest(const LauncherUpdates& updates, const UpdateFolder& folder,
                                              std::string_view manifest_bytes, std::string_view signature_bytes) {
    // The context is built anew for each check, so the time is the present one and not that of an
    // earlier step.
    const UpdateContext context = make_update_context(*updates.settings(), folder.version, updates.now_seconds());
    auto manifest = verify_manifest(&context, manifest_bytes, signature_bytes);
    if (!manifest) return err(manifest.error());
    State state = read_update_state(folder.path, context.keys_text);
    if (auto allowed = check_update_sequence(&context, state, manifest->sequence, manifest->revoke); !allowed) {
        return err(allowed.error());
    }
    return CheckedManifest{std::move(*manifest), std::move(state)};
}

// Steps under the folder lock before any file is fetched: the checks, a
// revocation, and the list of files still missing. Nothing: the pass is done.
Result<std::optional<PassPlan>, Error> plan_pass(const LauncherUpdates& updates, const UpdateFolder& folder,
                                                 std::string_view manifest_bytes, std::string_view signature_bytes) {
    auto checked = check_manifest(updates, folder, manifest_bytes, signature_bytes);
    if (!checked) return err(checked.error());
    auto& [manifest, state] = *checked;
    if (manifest.revoke) {
        // Storing the revocation's sequence as the highest makes later sequence checks see it.
        // Pages already active stay in memory and are served until this run ends.
        state.highest = manifest.sequence;
        state.current.reset();
        state.boots = 0;
        if (auto written = write_update_state(folder.path, state); !written) return err(written.error());
        prune_launcher_files(folder.path, nullptr);
        // The empty optional means that nothing is left to do, unlike a plan without downloads,
        // which still leads to an install.
        return std::optional<PassPlan>();
    }
    PassPlan plan{std::move(manifest), {}};
    std::set<std::string, std::less<>> seen;
    for (const FileEntry& entry : plan.manifest.files) {
        // Stored files are named by their hash, so two paths with the same content share one file
        // and need one download.
        if (!seen.insert(entry.sha256).second) continue;
        // A file already stored and intact is not fetched again.
        if (!load_launcher_file(folder.path, entry)) plan.downloads.push_back(entry);
    }
    return std::optional<PassPlan>(std::move(plan));
}

// Checks everything again with a fresh context, then installs the manifest and
// the state. Called with the folder lock held.
Result<void, Error> install_manifest(const LauncherUpdates& updates, const UpdateFolder& folder,
                                     std::string_view manifest_bytes, std::string_view signature_bytes) {
    // The lock was free during the downloads, so the time and the stored state may have changed
    // since the plan was made.
    auto checked = check_manifest(updates, folder, manifest_bytes, signature_bytes);
    if (!checked) return err(checked.error());
    auto& [manifest, state] = *checked;
    if (manifest.revoke) return err(Error::Manifest);
    // Goes through all files, not just the downloaded ones: a file that was intact during planning
    // may have gone since.
    for (const FileEntry& entry : manifest.files) {
        if (auto loaded = load_launcher_file(folder.path, entry); !loaded) return err(loaded.error());
    }
    // The manifest and signature are written before the state names them. If a write fails here,
    // the state still points at the previous update.
    if (!replace_file(folder.path, lu::manifest_file_name(manifest.sequence), manifest_bytes) ||
        !replace_file(folder.path, lu::signature_file_name(manifest.sequence), signature_bytes)) {
        return err(Error::Disk);
    }
    state.current = manifest.sequence;
    state.highest = manifest.sequence;
    // The failed starts of the update before it must not count against the new one.
    state.boots = 0;
    if (auto written = write_update_state(folder.path, state); !written) return err(written.error());
    // Pruning can remove the files of the update now in use without harm to this run, because its
    // pages are served from memory.
    prune_launcher_files(folder.path, &manifest);
    return Ok{};
}

// Returns an error text, or nothing on success. The bytes are checked against the manifest entry
// before they are written, and the lock is held for this one file.
std::optional<std::string> store_download(const UpdateFolder& folder, const FileEntry& entry,
                                          std::string_view bytes) {
    std::lock_guard hold(folder.lock);
    if (auto checked = check_launcher_file(entry, bytes); !checked) return error_text(checked.error());
    if (!replace_file(folder.path, lu::launcher_file_name(entry.sha256), bytes)) return error_text(Error::Disk);
    return std::nullopt;
}

bool sleep_for_real(std::chrono::seconds duration) {
    std::this_thread::sleep_for(duration);
    // The result tells run_launcher_updates to go on. Another sleep function can return false to
    // end the loop.
    return true;
}

// An unnamed thread of the default stack size, never joined.
void spawn_update_thread(std::function<void()> body) {
    try {
        // The thread is detached, so whatever the body holds by reference must live as long as the
        // thread does.
        std::thread(std::move(body)).detach();
    } catch (const std::exception&) {
        HALVORIN_PANIC("failed to spawn thread");
    }
}

void print_line(const std::string& text) { std::fprintf(stderr, "launcher update: %s\n", text.c_str()); }

// ---- the launcher's pages while an update is in use ----

class UpdatedLauncherAssets final : public framework::AssetProvider {
public:
    UpdatedLauncherAssets(std::shared_ptr<const framework::AssetProvider> built_in, const LauncherUpdates& updates)
        : built_in_(std::move(built_in)), updates_(updates) {}

    std::optional<std::string> get(std::string_view path) const override {
        // While an update is active there is no fallback: a path it lacks is reported as missing
        // even if the built-in pages have it.
        if (updates_.active()) return active_launcher_file(updates_, path);
        return built_in_ ? built_in_->get(path) : std::nullopt;
    }
    // An updated page has no inline scripts (the page rules refuse them).
    std::vector<std::string> script_hashes(std::string_view path) const override {
        if (updates_.active() || !built_in_) return {};
        return built_in_->script_hashes(path);
    }

private:
    std::shared_ptr<const framework::AssetProvider> built_in_;
    // Held by reference, so the LauncherUpdates object must outlive this provider.
    const LauncherUpdates& updates_;
};

}  // namespace

// ---- LauncherUpdates ----

struct LauncherUpdates::Started {
    Started(std::optional<ActiveLauncher> launcher, fs::path path, VersionTriple version)
        : active(std::move(launcher)), folder(std::move(path), version) {}
    // Does not change after construction, so pages can be read from several threads without the
    // folder lock.
    const std::optional<ActiveLauncher> active;
    UpdateFolder folder;
};

LauncherUpdates::LauncherUpdates(std::optional<LauncherUpdateSettings> settings, SecondsClock now_seconds)
    : settings_(std::move(settings)), now_seconds_(std::move(now_seconds)) {}

// Pointers handed out by folder() and active() end here, so no update thread may still be using
// this object.
LauncherUpdates::~LauncherUpdates() { delete started_.load(std::memory_order_acquire); }

std::uint64_t LauncherUpdates::now_seconds() const { return now_seconds_ ? now_seconds_() : wall_seconds(); }

const UpdateFolder* LauncherUpdates::folder() const {
    // The acquire load pairs with the exchange in start(): a reader sees either null or a fully
    // built Started.
    const Started* started = started_.load(std::memory_order_acquire);
    return started ? &started->folder : nullptr;
}

const ActiveLauncher* LauncherUpdates::active() const {
    const Started* started = started_.load(std::memory_order_acquire);
    return started && started->active ? &*started->active : nullptr;
}

// The first call wins and returns true. A later one finds a non-null pointer, deletes its own
// object and returns false, so pointers already handed out stay valid.
bool LauncherUpdates::start(std::optional<ActiveLauncher> active, fs::path folder, VersionTriple version) {
    auto* fresh = new Started(std::move(active), std::move(folder), version);
    const Started* expected = nullptr;
    if (started_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
}

namespace {

std::optional<LauncherUpdateSettings>& pending_settings() {
    static std::optional<LauncherUpdateSettings> settings;
    return settings;
}
std::atomic<bool> settings_taken{false};

}  // namespace

LauncherUpdates& launcher_updates() {
    // Lives to the very end: the update thread is never joined.
    static auto* updates = [] {
        // The first call takes the settings for good. A static local is initialised once even when
        // several threads get here together.
        settings_taken.store(true);
        return new LauncherUpdates(std::move(pending_settings()));
    }();
    return *updates;
}

bool set_launcher_update_keys(LauncherUpdateSettings settings) {
    // Settings can be given once, and before anything calls launcher_updates(). Call this early in
    // start-up, before other threads can get there.
    if (settings_taken.load() || pending_settings()) return false;
    pending_settings() = std::move(settings);
    return true;
}

// Even this query creates the shared object, after which set_launcher_update_keys returns false.
const LauncherUpdateSettings* launcher_update_keys() { return launcher_updates().settings(); }

UpdateContext make_update_context(const LauncherUpdateSettings& settings, VersionTriple version,
                                  std::uint64_t now_seconds) {
    // The values are matched by position, so their order must follow the members of UpdateContext.
    return UpdateContext{settings.keys, settings.keys_text, settings.embedded_sequence, now_seconds, version,
                         settings.store};
}

std::optional<VersionTriple> package_version_triple(std::string_view text) {
    text = text.substr(0, text.find_first_of("-+"));
    const auto first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = small_number(text.substr(0, first));
    auto minor = small_number(text.substr(first + 1, second - first - 1));
    auto patch = small_number(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    return VersionTriple{*major, *minor, *patch};
}

// Call it once per run: the check of the installed update may count a boot before start() can turn
// a second call away. Without settings, a readable version or a data folder it does nothing, and
// the built-in pages stay in use.
void start_launcher_updates(LauncherUpdates& updates, std::string_view package_version,
                            const std::optional<fs::path>& local_data_dir, const UpdateThreadStarter& start_thread) {
    const LauncherUpdateSettings* settings = updates.settings();
    if (!settings) return;
    auto version = package_version_triple(package_version);
    if (!version || !local_data_dir) return;

    fs::path folder = *local_data_dir / kUpdateFolderName;
    const UpdateContext context = make_update_context(*settings, *version, updates.now_seconds());
    std::optional<ActiveLauncher> active;
    // When is_active says no, the installed update is not looked at and its boot count stays as it
    // is. The update thread is started all the same.
    if (is_active(&context)) active = check_installed_update(context, folder);

    if (!updates.start(std::move(active), std::move(folder), *version)) return;
    if (start_thread) {
        start_thread(updates);
    } else {
        // updates is captured by reference in a detached thread, so it must outlive that thread.
        spawn_update_thread([&updates] { run_launcher_updates(updates, sleep_for_real); });
    }
}

void start_launcher_updates(const framework::App& app, UpdateSleep sleep) {
    LauncherUpdates& updates = launcher_updates();
    if (!updates.settings()) return;
    // An empty function cannot be called, so it stands for the real sleep.
    if (!sleep) sleep = sleep_for_real;
    auto local = app.paths().local_data_dir();
    start_launcher_updates(updates, app.config().version, local ? std::optional<fs::path>(*local) : std::nullopt,
                           [app, sleep](LauncherUpdates& started) {
                               // The thread's copy of the handle keeps the run time alive.
                               spawn_update_thread([app, sleep, &started] {
                                   run_launcher_updates(started, sleep, &app.runtime());
                               });
                           });
}

void run_launcher_updates(LauncherUpdates& updates, const UpdateSleep& sleep, framework::Runtime* runtime) {
    // The first pass waits too, which keeps the network work out of start-up. A false result from
    // either sleep is the way out of this function.
    if (!sleep(kFirstUpdateDelay)) return;
    for (;;) {
        std::optional<std::string> failure;
        if (runtime) {
            // With a run time the pass runs on its blocking pool while this thread waits, so
            // passes do not overlap.
            failure = framework::Runtime::block_on(runtime->spawn_blocking([&updates] {
                return update_launcher_once(updates);
            }));
        } else {
            failure = update_launcher_once(updates);
        }
        // A failed pass is reported and the loop goes on; the next try comes after the usual
        // interval.
        if (failure) print_line(*failure);
        if (!sleep(kUpdateInterval)) return;
    }
}

// Returns a text to report. Nothing means installed, revoked, not newer or not set up.
std::optional<std::string> update_launcher_once(LauncherUpdates& updates) {
    const UpdateFolder* folder = updates.folder();
    const LauncherUpdateSettings* settings = updates.settings();
    if (!folder || !settings) return std::nullopt;

    const HttpClientSettings client{shell_user_agent(folder->version, Platform::macos), kUpdateRequestTimeout};
    auto manifest_bytes = fetch_limited(client, settings->base_url, kManifestName, lu::kMaxManifestBytes);
    if (!manifest_bytes) return manifest_bytes.error();
    auto signature_bytes = fetch_limited(client, settings->base_url, kSignatureName, lu::kMaxSignatureBytes);
    if (!signature_bytes) return signature_bytes.error();

    std::optional<PassPlan> plan;
    {
        // The lock covers planning and is released at the end of this block, before the downloads.
        std::lock_guard hold(folder->lock);
        auto planned = plan_pass(updates, *folder, *manifest_bytes, *signature_bytes);
        if (!planned) {
            const Error error = planned.error();
            // Nothing newer to install: a quiet pass.
            if (error == Error::NotNewer || error == Error::EmbeddedNewer) return std::nullopt;
            return error_text(error);
        }
        plan = std::move(*planned);
    }
    if (!plan) return std::nullopt;  // revoked

    // Downloads happen without the lock, so the ready command never waits for one.
    for (const FileEntry& entry : plan->downloads) {
        // The size in the manifest is the limit, so a longer answer is refused without being read
        // to its end.
        auto bytes = fetch_limited(client, settings->base_url, "f/" + entry.sha256, entry.size);
        if (!bytes) return bytes.error();
        // Files stored before a failure stay on disk. The next pass finds them intact in plan_pass
        // and fetches just the rest.
        if (auto failure = store_download(*folder, entry, *bytes)) return failure;
    }

    std::lock_guard hold(folder->lock);
    if (auto installed = install_manifest(updates, *folder, *manifest_bytes, *signature_bytes); !installed) {
        return error_text(installed.error());
    }
    return std::nullopt;
}

Result<std::string, std::string> fetch_limited(const HttpClientSettings& client, std::string_view base,
                                               std::string_view name, std::size_t limit) {
    auto base_url = Url::parse(base);
    auto url = base_url ? base_url->join(name) : std::nullopt;
    if (!url) return err(std::string("invalid URL"));

    // Works on a copy, so the limit of one fetch does not carry over to the next.
    HttpClientSettings settings = client;
    settings.body_limit = limit;
    auto answer = HttpClient(settings).send({"GET", url->href(), {}, std::nullopt});
    if (!answer) return err(answer.error().message);
    // HttpClient does not follow redirects, so a 3xx answer ends up here as a failure too.
    if (answer->status != 200) return err(std::string(name) + ": " + std::to_string(answer->status));
    // The client stops reading one byte past the limit.
    if (answer->body.size() > limit) return err(std::string(name) + ": too long");
    return std::move(answer->body);
}

// Returns whether the navigation may go ahead. It restricts the launcher's own label, and that
// only while an update is active; other labels and the built-in pages pass.
bool guard_launcher_navigation(const LauncherUpdates& updates, std::string_view label, std::string_view url) {
    if (label != kLauncherLabel) return true;
    if (!updates.settings() || !updates.active()) return true;
    if (url == "about:blank") return true;
    auto parsed = Url::parse(url);
    if (!parsed) return false;
    // A port, user name or password is refused even when the scheme and host would match.
    if (parsed->port() || !parsed->username().empty() || parsed->password()) return false;
    // The framework serves its pages only under its private scheme; it has no
    // http(s) asset host.
    return parsed->scheme() == framework::kAssetScheme && parsed->host() == "localhost";
}

bool guard_launcher_navigation(framework::App&, std::string_view label, const framework::NavigationRequest& request) {
    return guard_launcher_navigation(launcher_updates(), label, request.url);
}

// Tells that the launcher's pages came up. False means that updates are not configured; the result
// stays true even when the state cannot be written.
bool launcher_ready(LauncherUpdates& updates) {
    const LauncherUpdateSettings* settings = updates.settings();
    if (!settings) return false;
    const UpdateFolder* folder = updates.folder();
    const ActiveLauncher* active = updates.active();
    if (!folder || !active) return true;
    std::lock_guard hold(folder->lock);
    const UpdateContext context = make_update_context(*settings, folder->version, updates.now_seconds());
    if (!is_active(&context)) return true;
    State state = read_update_state(folder->path, context.keys_text);
    // The update thread may have installed a newer update during this run, and its count must not
    // be touched on behalf of the pages running now. The test of boots saves a write when ready is
    // called again.
    if (state.current == active->sequence && state.boots > 0) {
        state.boots = 0;
        (void)write_update_state(folder->path, state);  // tried again at the next ready
    }
    return true;
}

std::optional<std::string> active_launcher_file(const LauncherUpdates& updates, std::string_view path) {
    const ActiveLauncher* active = updates.active();
    if (!active || !path.starts_with('/')) return std::nullopt;
    // The paths in the manifest have no leading slash, so a request for "/index.html" looks up
    // "index.html".
    auto it = active->files.find(path.substr(1));
    if (it == active->files.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<const framework::AssetProvider> launcher_assets(
    std::shared_ptr<const framework::AssetProvider> built_in, const LauncherUpdates& updates) {
    // built_in may be null: without an active update the provider then finds no file.
    return std::make_shared<UpdatedLauncherAssets>(std::move(built_in), updates);
}

}  // namespace halvorin::app_host
