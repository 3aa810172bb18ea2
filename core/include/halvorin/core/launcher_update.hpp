#pragma once
// Launcher updates: signed manifests listing a newer set of launcher pages, the
// local "state.json" of the update store, and the checks every launcher file
// must pass before it is stored or used. No networking and no threads here;
// callers hold the update folder's lock around every folder operation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/config.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/minisign.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin {

// Prefix of the page globals our framework injects into the launcher; an
// updated launcher page may not mention it (in any letter case).
inline constexpr std::string_view kFrameworkGlobalPrefix = "__HALVORIN_IPC";

namespace launcher_update {
inline constexpr std::string_view kKind = "halvorin-launcher-update";
inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::uint64_t kMaxSequence = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr std::uint64_t kMaxValidity = 15'552'000;             // 180 days
inline constexpr std::uint64_t kMaxClockSkew = 86'400;
inline constexpr std::size_t kMaxManifestBytes = 131'072;
inline constexpr std::size_t kMaxSignatureBytes = 4096;
inline constexpr std::size_t kMaxStateBytes = 65'536;
inline constexpr std::size_t kMaxFiles = 512;
inline constexpr std::uint64_t kMaxFileBytes = 4'194'304;
inline constexpr std::uint64_t kMaxTotalBytes = 16'777'216;
inline constexpr std::size_t kMaxFailed = 32;
inline constexpr std::size_t kMaxPathBytes = 160;
inline constexpr std::string_view kStore = "direct";
inline constexpr std::string_view kStateFile = "state.json";

std::string manifest_file_name(std::uint64_t sequence);    // "m-{}.json"
std::string signature_file_name(std::uint64_t sequence);   // "m-{}.sig"
std::string launcher_file_name(std::string_view sha256);   // "f-{}"
}  // namespace launcher_update

// The failures of launcher updates; each one's text is its name.
enum class LauncherUpdateError : std::uint8_t {
    Off = 0,
    TooBig = 1,
    Signature = 2,
    Manifest = 3,
    Expired = 4,
    Shell = 5,
    Store = 6,
    NotNewer = 7,
    EmbeddedNewer = 8,
    Path = 9,
    Content = 10,
    Hash = 11,
    Missing = 12,
    Disk = 13,
};

std::string_view launcher_update_error_text(LauncherUpdateError error);

struct ShellRange {
    std::string min;  // version texts; parsed when the range is checked
    std::string max;
};

struct FileEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits
};

struct Manifest {
    std::string kind;
    std::uint32_t format = 0;
    std::uint64_t sequence = 0;
    std::uint64_t issued = 0;
    std::uint64_t expires = 0;
    ShellRange shell;
    std::vector<std::string> stores;
    bool revoke = false;
    std::vector<FileEntry> files;
};

// The content of "state.json", written in this member order.
struct State {
    std::string keys;
    std::uint64_t highest = 0;
    std::optional<std::uint64_t> current;
    std::uint32_t boots = 0;
    std::vector<std::uint64_t> failed;
};

State fresh_update_state(std::string keys_text);

// What the checks know about the running shell; made afresh for each check.
struct UpdateContext {
    std::vector<minisign::PublicKey> keys;  // tried in this order
    std::string keys_text;                  // recorded in "state.json"
    std::uint64_t embedded_sequence = 0;    // the built-in launcher pages
    std::uint64_t now = 0;                  // wall clock, whole seconds since 1970
    VersionTriple version;
    StoreChannel store = StoreChannel::direct;
};

// A context is active when it exists, has keys and the build's store is "direct".
bool is_active(const UpdateContext* context);

// The manifest, once its signature verifies with a trusted key and every rule holds.
Result<Manifest, LauncherUpdateError> verify_manifest(const UpdateContext* context, std::string_view manifest,
                                                      std::string_view signature);

// Whether a manifest of this sequence may be installed (force: it revokes).
Result<void, LauncherUpdateError> check_update_sequence(const UpdateContext* context, const State& state,
                                                        std::uint64_t sequence, bool force);

// "state.json" of the folder when it is sound and made for these keys; a fresh
// state otherwise (not written).
State read_update_state(const std::filesystem::path& folder, std::string_view keys_text);

// The compact text of a state, in declared member order.
std::string update_state_text(const State& state);

Result<void, LauncherUpdateError> write_update_state(const std::filesystem::path& folder, const State& state);

// Records a failed sequence (never installed again) and, once that is written,
// drops every stored manifest and file.
void mark_update_failed(const std::filesystem::path& folder, State state, std::uint64_t sequence);

// Removes everything in the folder but "state.json" and, with a manifest, its
// two manifest files and its launcher files.
void prune_launcher_files(const std::filesystem::path& folder, const Manifest* keep);

// ---- Launcher file checks ----

enum class LauncherFileKind { Page, Text, Png, Jpeg, Webp, Woff2 };

// The kind a launcher path names; nothing when the path rule refuses it.
std::optional<LauncherFileKind> launcher_file_kind(std::string_view path);

// Path, then size and SHA-256, then the content rule of the file's kind.
Result<void, LauncherUpdateError> check_launcher_file(const FileEntry& entry, std::string_view bytes);

// Reads folder/name with at most `limit` bytes (read_small_file's contract).
using SmallFileReader =
    std::function<std::optional<std::string>(const std::filesystem::path&, std::string_view, std::size_t)>;

// The stored bytes of an entry ("f-{sha256}"), checked; Missing when unreadable.
Result<std::string, LauncherUpdateError> load_launcher_file(const std::filesystem::path& folder,
                                                            const SmallFileReader& reader, const FileEntry& entry);
// The same with read_small_file as the reader.
Result<std::string, LauncherUpdateError> load_launcher_file(const std::filesystem::path& folder,
                                                            const FileEntry& entry);

// The text without its leading white space, control characters and byte order marks.
std::string_view trim_start_blank(std::string_view text);

}  // namespace halvorin
