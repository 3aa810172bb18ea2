#pragma once
// The install tree the self-updater keeps, and how a start of a version that is
// not yet confirmed is judged. Shared by the full shell and the small front
// program, so it needs nothing beyond the JSON reader and the file helpers.
//
//   <root>/versions/<v>/bin/halvorin-shell (the front), bin/halvorin-shell-gui,
//   <root>/versions/<v>/share/halvorin/version
//   <root>/current -> versions/<v>, <root>/previous -> versions/<older>
//   <root>/install-state.json

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/result.hpp"

namespace halvorin::app {

inline constexpr std::string_view kNotInstalledText = "this copy is not installed for self-update";
inline constexpr std::string_view kShellBinary = "bin/halvorin-shell";
// Install folders and files are readable by all and writable by the person alone.
inline constexpr mode_t kInstallFolderMode = 0755;
inline constexpr mode_t kInstallFileMode = 0644;

// "~/.local/lib/halvorin".
std::optional<std::filesystem::path> default_install_root();

struct InstallTree {
    std::filesystem::path root;
    std::string version;  // the running copy's folder name
};

// The running executable must be <root>/versions/<v>/bin/halvorin-shell with
// `current` at versions/<v>.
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
    int boots = 0;                       // unwatched starts of the pending version so far
    std::vector<std::string> rolled_back;
    friend bool operator==(const InstallState&, const InstallState&) = default;
};
InstallState read_install_state(const std::filesystem::path& root);
Result<void, std::string> write_install_state(const std::filesystem::path& root, const InstallState& state);

// Leaves `version` for the copy `previous` names: `current` points there, the
// version is recorded as rolled back and is no longer pending, and one line
// says so. Gives the program to start instead, or nothing when there is no
// other copy to go back to.
std::optional<std::filesystem::path> go_back(const std::filesystem::path& root, std::string_view version);

// ---- A watched start ----
//
// The front program starts the full shell of a pending version as its child
// and watches it. The child is told through this variable which descriptor to
// report on: kStartPrimary once it is the one running instance, kStartConfirmed
// once its start has finished.
inline constexpr std::string_view kStartWatchVariable = "HALVORIN_START_WATCH";
inline constexpr char kStartPrimary = 'p';
inline constexpr char kStartConfirmed = 'c';
// The full shell's exit code when no display can be opened: the release is not at fault.
inline constexpr int kNoDisplayExitCode = 69;

// How a start that was not confirmed ended (a wait status), and whether it had
// become the running instance: a crash signal always fails it; a non-zero
// exit fails it once it was the running instance (before that, another
// instance or the person's set-up stopped it), unless no display was there.
// A stop signal (the session ending, a person's kill) or a clean exit never does.
bool is_failed_start(int wait_status, bool was_primary);

}  // namespace halvorin::app
