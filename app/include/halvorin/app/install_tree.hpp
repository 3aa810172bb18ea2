#pragma once
// The install tree the self-updater keeps, and how a start of a version that is
// not yet confirmed is judged. Shared by the full shell and the small front
// program, so it needs nothing beyond the JSON reader and the file helpers.
//
//   <root>/versions/<v>/bin/halvorin-shell (the front), bin/halvorin-shell-gui,
//   <root>/versions/<v>/share/halvorin/version
//   <root>/current -> versions/<v>, <root>/previous -> versions/<older>
//   <root>/install-state.json
//   <root>/start-watch.lock (held while a front watches a pending version's start)

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/result.hpp"

namespace halvorin::app {

inline constexpr std::string_view kNotInstalledText = "this copy is not installed for self-update";
inline constexpr std::string_view kShellBinary = "bin/halvorin-shell";
inline constexpr std::string_view kStartWatchLock = "start-watch.lock";
// Install folders and files are readable by all and writable by the person
// alone (the umask may take more away, never add).
inline constexpr mode_t kInstallFolderMode = 0755;
inline constexpr mode_t kInstallFileMode = 0644;

// "~/.local/lib/halvorin".
std::optional<std::filesystem::path> default_install_root();

// The tree starts programs, so no one else may write it: group and other
// write bits are taken from the root and everything beneath it. A part of
// another user's that others can write is refused (the text names it), and so
// is a folder between the home folder and the root that others can write:
// those are the person's own, left as they are. A part of the tree that
// cannot be read fails the walk.
Result<void, std::string> close_install_tree(const std::filesystem::path& root);

// Called after each step that changes the tree, with the step's name; tests
// end the process there to see what a kill at that instant leaves.
using AfterStep = std::function<void(std::string_view step)>;

struct InstallTree {
    std::filesystem::path root;
    std::string version;  // the running copy's folder name
};

// The running executable must be <root>/versions/<v>/bin/halvorin-shell with
// `current` at versions/<v>, in a tree no one else can write (close_install_tree).
Result<InstallTree, std::string> find_install_tree(const std::filesystem::path& executable,
                                                   const std::filesystem::path& root);

// The version a link such as `current` names: its target "versions/<v>".
std::optional<std::string> linked_version(const std::filesystem::path& link);
// Points <root>/<name> at versions/<version> through a new link renamed over the old one.
Result<void, std::string> point_link(const std::filesystem::path& root, std::string_view name,
                                     std::string_view version);
// Makes `folder` and its missing parents with kInstallFolderMode (the umask may take more away).
Result<void, std::string> make_install_folders(const std::filesystem::path& folder);

// What "install-state.json" keeps.
struct InstallState {
    std::optional<std::string> pending;  // installed, not yet confirmed by a finished start
    int boots = 0;                       // starts of the pending version counted without a watcher
    std::vector<std::string> rolled_back;
    friend bool operator==(const InstallState&, const InstallState&) = default;
};
InstallState read_install_state(const std::filesystem::path& root);
Result<void, std::string> write_install_state(const std::filesystem::path& root, const InstallState& state);

// Whether `version` was being left when the process doing it ended: still
// pending but already recorded as rolled back. Its next start goes back at once.
bool is_being_left(const InstallState& state, std::string_view version);

// Leaves `version` for the copy `previous` names, in steps that each leave a
// tree that goes back: the state records the version as rolled back while it
// stays pending ("given-up"), `current` points at `previous` ("switched"),
// and the version is no longer pending ("settled"). One line says so. Gives
// the program to start instead, or nothing when there is no other copy.
std::optional<std::filesystem::path> go_back(const std::filesystem::path& root, std::string_view version,
                                             const AfterStep& after_step = {});

// The front program beside `full_program` when that is the full shell
// (bin/halvorin-shell-gui) of a version still pending in the tree at `root`:
// a start of it made directly goes through the front, which watches it.
std::optional<std::filesystem::path> front_to_watch(const std::filesystem::path& full_program,
                                                    const std::filesystem::path& root);

// ---- A watched start ----
//
// The front program starts the full shell of a pending version as its child
// and watches it. The child is told through this variable which descriptor to
// report on: kStartConfirmed once its start has finished.
inline constexpr std::string_view kStartWatchVariable = "HALVORIN_START_WATCH";
inline constexpr char kStartConfirmed = 'c';

// Exit codes that say the machine, not the release, ended a start (and so do
// not count against a pending version): no display could be opened, the
// single-instance channel could not be set up (framework::kNoChannelExitCode),
// and a running instance did not take the launch
// (framework::kInstanceBusyExitCode).
inline constexpr int kNoDisplayExitCode = 69;
inline constexpr int kNoChannelExitCode = 71;
inline constexpr int kInstanceBusyExitCode = 75;

// Whether a program ended by `signal` crashed, rather than was stopped.
bool is_crash_signal(int signal);

// How a start that was not confirmed ended (a wait status). A crash signal or
// a non-zero exit fails it, wherever in the start it came (a configuration
// that panics, a version refused, a library missing at load: 127 from the
// loader), except the codes above. A stop signal (the session ending, a
// person's kill), quitting and a launch handed over (exit 0) never do.
bool is_failed_start(int wait_status);

}  // namespace halvorin::app
