#pragma once
// The self-updater of this platform: the check and the signed download, the
// release archive staged (release_archive.hpp) and probed (probe.hpp), the
// switch in the install tree (install_tree.hpp), and a way back after starts
// that never finish.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app/install_tree.hpp"
#include "halvorin/app/probe.hpp"
#include "halvorin/app/release_archive.hpp"
#include "halvorin/app/update.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/minisign.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app {

inline constexpr std::string_view kReleasePlatform = "linux-x86_64";
inline constexpr std::size_t kMaxEndpointAnswerBytes = 64 * 1024;
inline constexpr std::size_t kMaxReleaseArchiveBytes = 256 * 1024 * 1024;
inline constexpr std::chrono::seconds kEndpointTimeout{30};
inline constexpr std::chrono::seconds kDownloadTimeout{600};
// An unwatched version whose starts never reach the end of the setup hook this many times is left.
inline constexpr int kUnconfirmedBootLimit = 3;

// The endpoint's answer {"version","platforms":{"linux-x86_64":{"url","signature"}}}:
// a release greater than the running one, a release version, never rolled back.
// `skipped` (when given) tells why a release named is not offered.
Result<std::optional<AvailableUpdate>, std::string> read_endpoint_answer(std::string_view body,
                                                                         const VersionTriple& running,
                                                                         const std::vector<std::string>& rolled_back,
                                                                         std::string* skipped = nullptr);

// Moves a staged copy into place, then switches in steps that each leave a
// tree that runs the old version or watches the new one: the folder is placed
// ("placed"), `previous` points at the version that last ran ("previous"; it
// stays when `current` is pending, never started to the end), the
// state names the new one pending ("pending"), and `current` points at it
// ("current"). A failure before the switch leaves `current` as it was and no
// staging folder.
Result<void, std::string> place_release(const std::filesystem::path& root, std::string_view version,
                                        const std::filesystem::path& staging, const AfterStep& after_step = {});
// Stages and places in one go.
Result<void, std::string> install_release(const std::filesystem::path& root, std::string_view version,
                                          std::string_view archive, const AfterStep& after_step = {});

// An unwatched start of the running version (after the single-instance
// check): only a full shell installed without the front beside it counts its
// own starts. Gives the executable to start instead when this version is to be left.
std::optional<std::filesystem::path> note_boot(const std::filesystem::path& root, std::string_view version);
// The end of a start: the version is confirmed (and nothing else is pending);
// versions other than `current` and `previous` are removed.
void confirm_boot(const std::filesystem::path& root, std::string_view version);

// Replaces this process by `executable` with the process's own arguments;
// returns the failure's text.
std::string exec_shell(const std::filesystem::path& executable);

struct LinuxUpdaterSettings {
    std::filesystem::path root;
    std::string running_version;
    std::string endpoint;
    minisign::PublicKey key;
    std::string user_agent;
    // Starts the installed shell in place of this process; returns only on failure.
    std::function<std::string(const std::filesystem::path&)> restart = exec_shell;
};
std::unique_ptr<SelfUpdater> make_linux_self_updater(LinuxUpdaterSettings settings);

// The path that keeps naming the shell across updates: <root>/current/bin/halvorin-shell
// for an installed copy, else `executable` itself.
std::filesystem::path stable_shell_path(const std::filesystem::path& executable);

// Takes over the descriptor a watching front program reports on, if any; first
// thing in the full shell's run, before any other thread or program starts.
// True when a watcher started this process.
bool take_start_watch();
// A start of the shell as the one running instance, before anything else is
// made. A watched start is judged by its watcher; an unwatched one counts the
// boots of an unconfirmed version and goes back to the previous copy after too many.
// `executable`: the running program.
void note_shell_start(const std::filesystem::path& executable);
// Where updates come from and the key they must verify with.
struct UpdaterConfig {
    std::string endpoint;
    std::string public_key;  // standard base64 of a minisign public-key file; empty: updates are off
};
// The build's own: the downloads host's "/updates/latest.json" and the configured key.
UpdaterConfig built_updater_config();

// The end of the setup hook: confirms the running version, prunes old copies
// and starts the self-update task (when an update-signing key is configured).
void start_self_update(const framework::App& app, const UpdaterConfig& config = built_updater_config());

}  // namespace halvorin::app
