/*
 * Keeps an installed copy up to date and goes back from a version that does not finish starting.
 * LinuxSelfUpdater asks the endpoint, downloads and verifies an archive, has it staged, and
 * place_release makes it current through the `current` and `previous` links. The install state on
 * disk ties processes together: place_release marks a version pending, note_boot counts its
 * starts, and confirm_boot clears the mark. take_start_watch has to run before note_shell_start
 * and start_self_update, because the descriptor it stores decides who judges the start and where
 * it is reported.
 */
#include "halvorin/app/self_updater.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>

#include "halvorin/app_host/http.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/stop_signals.hpp"

namespace halvorin::app {

namespace fs = std::filesystem;

namespace {

fs::path versions_dir(const fs::path& root) { return root / "versions"; }
fs::path shell_in(const fs::path& folder) { return folder / fs::path(kShellBinary); }

// The core of a semantic version and whether anything follows it.
struct LooseVersion {
    VersionTriple core;
    // True for a pre-release as well as build metadata, "1.4.0-rc1" or "1.4.0+7". What follows the
    // sign is not examined.
    bool has_suffix = false;
};
// Reads three numbers and notes whether a suffix follows: "1.12.3-beta" gives 1, 12, 3 and a
// suffix, while "1.12" and "1.12.3x" give nothing. It is looser than parse_version so that a
// pre-release can still be compared with the running version.
std::optional<LooseVersion> read_loose_version(std::string_view text) {
    std::array<std::uint32_t, 3> parts{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t start = at;
        std::uint32_t value = 0;
        // Six digits at most keep the value within 32 bits, so the range check below sees the true
        // number. A seventh digit is left over and fails as neither a dot nor a suffix.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 6) {
            value = value * 10 + static_cast<std::uint32_t>(text[at++] - '0');
        }
        if (at == start || value > 0xFFFF) return std::nullopt;
        parts[i] = value;
        if (i < 2) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
    }
    if (at < text.size() && text[at] != '-' && text[at] != '+') return std::nullopt;
    return LooseVersion{{static_cast<std::uint16_t>(parts[0]), static_cast<std::uint16_t>(parts[1]),
                         static_cast<std::uint16_t>(parts[2])},
                        at < text.size()};
}

// A missing member and one that is not text look the same to the caller. `object` must already be
// known to be a JSON object.
std::optional<std::string> member_text(const json::Json& object, std::string_view name) {
    auto found = object.find(std::string(name));
    if (found == object.end()) return std::nullopt;
    auto text = json::as_text(*found);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Each argument in this file ends with a zero byte. Empty arguments are kept, so "a", "" and "b"
// come back as three; an unreadable file gives an empty list.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Goes on after short writes and interruptions. On failure the bytes already written stay in the
// file.
Result<void, std::string> write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so a full disk is reported in its place.
        if (n <= 0) return err(std::string(std::strerror(n < 0 ? errno : ENOSPC)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// libcurl's own words for a cut transfer ("Transferred a partial file") do
// not say it was the update's download that broke off.
std::string download_failure(const app_host::HttpError& error, std::size_t received) {
    // Without a status the answer never began, and the client's own message is kept for that.
    if (error.kind == app_host::HttpErrorKind::Transfer && error.status_received) {
        return "the update's download broke off after " + std::to_string(received) + " bytes: " + error.message;
    }
    return error.message;
}

// Adds the version to the list that read_endpoint_answer skips, once at most. If the state cannot
// be written, the version may simply be offered and downloaded again.
void never_offer_again(const fs::path& root, std::string_view version) {
    InstallState state = read_install_state(root);
    if (std::find(state.rolled_back.begin(), state.rolled_back.end(), version) != state.rolled_back.end()) return;
    state.rolled_back.emplace_back(version);
    (void)write_install_state(root, state);
}

// Carries an update through check, download, install and restart. Between calls it keeps nothing
// but its settings: the caller holds the AvailableUpdate and the staged path and hands them back
// in.
class LinuxSelfUpdater final : public SelfUpdater {
public:
    explicit LinuxSelfUpdater(LinuxUpdaterSettings settings) : settings_(std::move(settings)) {}

    // Has three outcomes: an error, an empty optional when there is nothing to offer, or an
    // update.
    Result<std::optional<AvailableUpdate>, std::string> check() override {
        auto running = parse_version(settings_.running_version);
        if (!running) return err(std::string("the running version is not a release version"));
        app_host::HttpClient client({settings_.user_agent, kEndpointTimeout, kMaxEndpointAnswerBytes});
        auto answer = client.send({"GET", settings_.endpoint, {}, {}});
        if (!answer) return err(answer.error().message);
        if (answer->status < 200 || answer->status > 299) {
            return err("the update endpoint answered " + std::to_string(answer->status));
        }
        if (answer->body.size() > kMaxEndpointAnswerBytes) return err(std::string("the update endpoint's answer is too large"));
        const InstallState state = read_install_state(settings_.root);
        std::string skipped;
        auto found = read_endpoint_answer(answer->body, *running, state.rolled_back, &skipped);
        // A version passed over is not an error, so the reason goes to the log and the caller just
        // sees that there is no update.
        if (found && !*found && !skipped.empty()) std::fprintf(stderr, "updater: %s\n", skipped.c_str());
        if (found && *found) (*found)->installed = is_installed_and_pending(state, (*found)->version);
        return found;
    }

    // Streamed to an unnamed file in the install tree, verified, then unpacked
    // and checked, so that whatever can fail does before the person is asked.
    Result<std::string, std::string> download(const AvailableUpdate& update) override {
        // Done first, so that an unreadable signature costs no download.
        auto signature = minisign::parse_signature(update.signature);
        if (!signature) return err(std::string("the update's signature cannot be read"));
        auto archive_file = open_download_file(settings_.root);
        if (!archive_file) return err(archive_file.error());
        // Owned by this method from here on. Closing it also frees the archive, whose file has no
        // name any more.
        const int fd = *archive_file;
        auto fetched = fetch_verified(update, *signature, fd);
        if (!fetched) {
            ::close(fd);
            return err(fetched.error());
        }
        // fetch_verified has put the descriptor back at the start, where the unpacking begins to
        // read.
        auto staged = stage_release_file(settings_.root, update.version, fd);
        ::close(fd);
        if (!staged) {
            // Signed, yet it can never work: never downloaded again.
            if (staged.error().refused) never_offer_again(settings_.root, update.version);
            return err(staged.error().text);
        }
        // The staged folder now belongs to the caller, to pass to install or discard. If neither
        // happens, confirm_boot removes it at a later start.
        return staged->string();
    }

    Result<void, std::string> install(const AvailableUpdate& update, const std::string& staged) override {
        return place_release(settings_.root, update.version, staged);
    }

    void discard(const std::string& staged) override { discard_staged(settings_.root, staged); }

    // The stable path: /proc/self/exe names the old version's folder.
    std::string restart() override { return settings_.restart(settings_.root / "current" / fs::path(kShellBinary)); }

private:
    // Installed by a restart the person agreed to and a page kept from
    // happening: `current` names it and no start of it has finished.
    bool is_installed_and_pending(const InstallState& state, std::string_view version) const {
        // Each part rules something out: `pending` alone may come from an install that ended
        // before its switch, `current` alone also names a confirmed version, and the last test
        // excludes this very process while its own start is unconfirmed.
        return state.pending == version && linked_version(settings_.root / "current") == version &&
               version != settings_.running_version;
    }

    // What `fd` holds must not be used until this succeeds. On success the descriptor stands at
    // the first byte.
    Result<void, std::string> fetch_verified(const AvailableUpdate& update, const minisign::Signature& signature,
                                             int fd) {
        app_host::HttpClient client({settings_.user_agent, kDownloadTimeout, kMaxReleaseArchiveBytes});
        minisign::StreamingDigest digest;
        std::size_t size = 0;
        std::string write_failure;
        // Sees each piece as it arrives, so the archive is never held in memory as a whole.
        // Returning false ends the transfer.
        auto keep = [&](std::string_view bytes) {
            size += bytes.size();
            digest.update(bytes);
            if (auto written = write_whole(fd, bytes); !written) {
                write_failure = written.error();
                return false;
            }
            return true;
        };
        auto answer = client.send_to({"GET", update.url, {}, {}}, keep);
        // Looked at before the answer, so that a transfer stopped by the disk is reported as that
        // and not as a broken connection.
        if (!write_failure.empty()) return err("could not keep the update: " + write_failure);
        if (!answer) return err(download_failure(answer.error(), size));
        // Stricter than the check of the endpoint: another success status, such as 204 or 206,
        // does not stand for the whole file.
        if (answer->status != 200) return err("the update download answered " + std::to_string(answer->status));
        if (size > kMaxReleaseArchiveBytes) return err(std::string("the update is too large"));
        // The exact bytes are verified before anything is unpacked.
        if (!minisign::verify_digest(settings_.key, signature, digest.finish())) {
            return err(std::string("the update's signature does not verify"));
        }
        // The writes left the position at the end, where a reader would find nothing.
        if (::lseek(fd, 0, SEEK_SET) != 0) {
            return err(std::string("could not read the update back: ") + std::strerror(errno));
        }
        return {};
    }

    LinuxUpdaterSettings settings_;
};

}  // namespace

// Judges the version before it looks at the platforms, so an old or skipped version counts as "no
// update" even if the rest of the answer is incomplete. `skipped` may be null; it is filled only
// when a version is passed over.
Result<std::optional<AvailableUpdate>, std::string> read_endpoint_answer(std::string_view body,
                                                                         const VersionTriple& running,
                                                                         const std::vector<std::string>& rolled_back,
                                                                         std::string* skipped) {
    const std::string unusable = "the update endpoint's answer is not usable";
    auto parsed = json::parse_strict(body);
    if (!parsed || !parsed->is_object()) return err(unusable);
    auto version = member_text(*parsed, "version");
    if (!version) return err(unusable);
    auto loose = read_loose_version(*version);
    if (!loose) return err("not a release version: " + *version);
    // A pre-release of the running version is older than it.
    if (loose->core <= running) {
        if (skipped) *skipped = *version + " is not newer than the running " + format_version(running);
        return std::optional<AvailableUpdate>{};
    }
    // With 1.4.0 running, "1.4.0-rc1" was passed over above without an error, while "1.5.0-rc1"
    // gets here and is one: pre-releases are not offered.
    if (loose->has_suffix || !parse_version(*version)) return err("not a release version: " + *version);
    if (std::find(rolled_back.begin(), rolled_back.end(), *version) != rolled_back.end()) {
        if (skipped) *skipped = *version + " was gone back from or refused before and is not offered again";
        return std::optional<AvailableUpdate>{};
    }
    auto platforms = parsed->find("platforms");
    if (platforms == parsed->end() || !platforms->is_object()) return err(unusable);
    auto ours = platforms->find(std::string(kReleasePlatform));
    if (ours == platforms->end() || !ours->is_object()) return err(unusable);
    auto url = member_text(*ours, "url");
    auto signature = member_text(*ours, "signature");
    if (!url || !signature) return err(unusable);
    auto parsed_url = Url::parse(*url);
    // The address is handed on in the parser's own form. The signature stays plain text here, and
    // download parses it.
    if (!parsed_url || parsed_url->scheme() != "https") return err(unusable);
    return std::optional<AvailableUpdate>{AvailableUpdate{*version, parsed_url->href(), *signature}};
}

// Stages and places in one call. `after_step` hears of the placing steps alone, not of the
// staging.
Result<void, std::string> install_release(const fs::path& root, std::string_view version, std::string_view archive,
                                          const AfterStep& after_step) {
    auto staged = stage_release(root, version, archive);
    if (!staged) return err(staged.error().text);
    return place_release(root, version, *staged, after_step);
}

// The order carries the meaning: the folder gets its final name, `previous` and the pending state
// are written, and `current` moves last. If the process ends earlier, the next start still gets
// the old version. After each finished step its name is passed to `after_step`, if there is one.
Result<void, std::string> place_release(const fs::path& root, std::string_view version, const fs::path& staging,
                                        const AfterStep& after_step) {
    auto step = [&after_step](std::string_view name) {
        if (after_step) after_step(name);
    };
    // Returns without deleting anything, because a path that fails this test has not been shown to
    // be a staging folder.
    if (!parse_version(version) || staging.parent_path() != versions_dir(root) ||
        !staging.filename().string().starts_with(kStagingPrefix)) {
        return err("not a staged copy of version " + std::string(version));
    }
    const fs::path versions = versions_dir(root);
    std::error_code error;
    // For use up to the rename. Later errors return directly, as the staging name is gone by then;
    // the placed folder waits for a new attempt to replace it or for confirm_boot to clear it.
    auto fail = [&](std::string text) -> Result<void, std::string> {
        remove_quietly(staging);
        return err(std::move(text));
    };

    const fs::path final_dir = versions / version;
    const auto current = linked_version(root / "current");
    InstallState state = read_install_state(root);
    // A `current` still pending never finished a start (a page kept the
    // restart to it): the version that last ran is the one `previous` names.
    const bool current_ran = current && state.pending != current;
    if (current == version) return fail("version " + std::string(version) + " is running already");
    remove_quietly(final_dir);  // an earlier attempt that never became current
    // write_entry_file has already flushed the file contents. The folders follow before the
    // rename, so that the final name does not reach the disk ahead of what it holds.
    for (const auto& folder : {staging / "bin", staging / "share" / "halvorin", staging / "share", staging}) {
        sync_folder(folder);
    }
    fs::rename(staging, final_dir, error);
    if (error) return fail("could not place the update: " + error.message());
    // The rename is recorded in the parent folder, which needs a flush of its own before the links
    // point there.
    sync_folder(versions);
    step("placed");
    // With `previous` at 1.1.0 and `current` at a 1.2.0 that is still pending, installing 1.3.0
    // leaves `previous` at 1.1.0, so going back does not lead to a version that never finished a
    // start.
    if (current_ran) {
        if (auto linked = point_link(root, "previous", *current); !linked) return linked;
    }
    step("previous");
    // The state names the version pending before `current` does, so its
    // first start is watched however soon the process ends; until `current`
    // points there, the running version is started and that stale entry is
    // dropped when its start finishes.
    state.pending = std::string(version);
    // The count belongs to the pending version; one left over from another would use up its tries.
    state.boots = 0;
    if (auto written = write_install_state(root, state); !written) return err(written.error());
    step("pending");
    if (auto linked = point_link(root, "current", version); !linked) return linked;
    step("current");
    return {};
}

// Returns nothing when this version may go on starting, or the program to start in its place. The
// start is counted before it has proved itself, so one that crashes later still counts. If the
// limit were 2, the first two unconfirmed starts would go ahead and the third would go back.
std::optional<fs::path> note_boot(const fs::path& root, std::string_view version) {
    InstallState state = read_install_state(root);
    if (state.pending != version) return std::nullopt;
    if (state.boots < kUnconfirmedBootLimit && !is_being_left(state, version)) {
        ++state.boots;
        (void)write_install_state(root, state);
        return std::nullopt;
    }
    return go_back(root, version);
}

// Called once a start has got far enough: it ends the watch over a pending version and then clears
// out old folders.
void confirm_boot(const fs::path& root, std::string_view version) {
    const auto current = linked_version(root / "current");
    if (current != version) return;  // no longer the version installed: nothing of it to confirm
    InstallState state = read_install_state(root);
    // Another version pending was never made current (the install ended
    // before its switch) or was already left (going back ended before it
    // settled): the running one is what counts now.
    if (state.pending) {
        state.pending.reset();
        state.boots = 0;
        (void)write_install_state(root, state);
    }
    // Kept by the sweep below, since it is the version to go back to.
    const auto previous = linked_version(root / "previous");
    std::error_code error;
    // Removes everything else, staging folders included. It therefore has to run before this
    // process begins to stage an update, which start_self_update sees to by confirming before it
    // starts the task. An error ends the sweep, and the rest waits for another start.
    for (fs::directory_iterator it(versions_dir(root), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // A missing link equals no name, so it protects nothing and breaks nothing.
        if (name == current || name == previous) continue;
        remove_quietly(it->path());
    }
}

std::unique_ptr<SelfUpdater> make_linux_self_updater(LinuxUpdaterSettings settings) {
    return std::make_unique<LinuxSelfUpdater>(std::move(settings));
}

// Replaces this process and returns only on failure, with the reason as text. The new program gets
// this one's arguments, including its argument zero, which may still name the old path.
std::string exec_shell(const fs::path& executable) {
    auto args = own_arguments();
    if (args.empty()) args.push_back(executable.string());
    std::vector<char*> argv;
    // These pointers reach into the strings of `args`, which must not change until the call below.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Another release, perhaps one from before stop signals were blocked at start.
    framework::unblock_stop_signals();
    ::execv(executable.c_str(), argv.data());
    return "could not start " + executable.string() + ": " + std::strerror(errno);
}

namespace {

// The setting is the whole key file in base64, so it is decoded first and then parsed as a key
// file.
std::optional<minisign::PublicKey> read_update_key(const std::string& setting) {
    auto key_file = base64_decode(setting);
    if (!key_file) return std::nullopt;
    return minisign::parse_public_key(*key_file);
}

// The person's restart: each page is asked first, as by a quit; then the exit
// event runs, the loop ends and starts `program`. This thread waits for that
// end, or comes back when a page was kept open.
std::string restart_through_loop(const framework::App& app, const fs::path& program) {
    // Shared because a promise cannot be copied, while the callback holding it can be. It may be
    // fulfilled once; a second call would throw.
    auto kept = std::make_shared<std::promise<void>>();
    auto answered = kept->get_future();
    app.quit_and_restart(program, [kept] { kept->set_value(); });
    // Blocks without a limit, so this must not run on the loop's own thread, which has to ask the
    // pages and end the loop.
    answered.wait();
    return "the restart waits for the next start: a page was kept open";
}

// A copy started from outside the install tree gets an error here, which start_self_update takes
// as nothing to confirm.
Result<InstallTree, std::string> running_install_tree(const framework::App& app) {
    auto executable = app.paths().executable_path();
    auto root = default_install_root();
    if (!executable || !root) return err(std::string(kNotInstalledText));
    return find_install_tree(*executable, *root);
}

}  // namespace

// Swaps a path inside a version's folder for the same program under `current`, which still holds
// after an update has removed that folder. Outside an install tree the path comes back unchanged.
fs::path stable_shell_path(const fs::path& executable) {
    auto root = default_install_root();
    if (!root || !find_install_tree(executable, *root)) return executable;
    return shell_in(*root / "current");
}

namespace {

// The descriptor a watching front program reads, or -1.
int start_watch_fd = -1;

// Sends one byte for each step and does nothing without a watcher. A failed write is dropped, so
// that reporting cannot stop the start. The confirming step is the last: closing the pipe lets the
// watcher see its end, and later calls do nothing.
void report_start(char step) {
    if (start_watch_fd < 0) return;
    while (::write(start_watch_fd, &step, 1) < 0 && errno == EINTR) {
    }
    if (step == kStartConfirmed) {
        ::close(start_watch_fd);
        start_watch_fd = -1;
    }
}

}  // namespace

// The result says whether the variable was set, not whether its descriptor could be used. The
// variable is removed as soon as it has been read, so programs started later do not inherit it.
bool take_start_watch() {
    const char* text = std::getenv(std::string(kStartWatchVariable).c_str());
    if (text == nullptr) return false;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    ::unsetenv(std::string(kStartWatchVariable).c_str());
    // The whole text must be a number: "7" passes, "7x" does not. Numbers below 3 are the standard
    // streams.
    if (end == text || *end != '\0' || fd < 3 || fd > 1'000'000) return true;
    // Only the pipe a watcher hands over is written to.
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISFIFO(info.st_mode)) return true;
    // Only this process reports: web processes and later programs never see it.
    if (::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return true;
    start_watch_fd = static_cast<int>(fd);
    return true;
}

void note_shell_start(const fs::path& executable) {
    // A watched start is judged by its watcher, which knows how it ends.
    if (start_watch_fd >= 0) return;
    auto root = default_install_root();
    if (!root) return;
    auto tree = find_install_tree(executable, *root);
    if (!tree) return;
    if (auto instead = note_boot(tree->root, tree->version)) {
        // Reached only if the older version could not be started, since a successful exec does not
        // return. The present version then carries on.
        std::fprintf(stderr, "updater: %s\n", exec_shell(*instead).c_str());
    }
}

// The host and the key are fixed when the program is built.
UpdaterConfig built_updater_config() {
    return {"https://" + std::string(HALVORIN_DOWNLOADS_HOST) + "/updates/latest.json", HALVORIN_UPDATE_PUBKEY};
}

// Confirms and reports the start before it looks at the key, so that a build without updates still
// counts as started and is not gone back from.
void start_self_update(const framework::App& app, const UpdaterConfig& config) {
    if (auto tree = running_install_tree(app)) confirm_boot(tree->root, tree->version);
    report_start(kStartConfirmed);
    if (config.public_key.empty()) {
        std::fputs("updater: updates are not configured\n", stderr);
        return;
    }
    auto key = read_update_key(config.public_key);
    if (!key) {
        std::fputs("updater: the update-signing key cannot be read\n", stderr);
        return;
    }
    LinuxUpdaterSettings base;
    base.endpoint = config.endpoint;
    base.key = *key;
    base.running_version = app.config().version;
    if (auto version = parse_version(base.running_version)) {
        base.user_agent = app_host::shell_user_agent(*version, Platform::macos);
    }
    // Holds `app` by value, because the callback is used after this function has returned.
    base.restart = [app](const fs::path& program) -> std::string { return restart_through_loop(app, program); };
    // The install tree is looked up when the task asks for its updater. Until then `base` has no
    // root, and a copy that is not installed turns into an error for the task.
    start_self_update_task(app, [app, base]() -> Result<std::unique_ptr<SelfUpdater>, std::string> {
        auto tree = running_install_tree(app);
        if (!tree) return err(tree.error());
        LinuxUpdaterSettings settings = base;
        settings.root = tree->root;
        return make_linux_self_updater(std::move(settings));
    });
}

}  // namespace halvorin::app
