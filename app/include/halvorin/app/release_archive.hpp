#pragma once
// The release archive of a self-update: kept in an unnamed file of the install
// tree while it downloads, unpacked into a staging folder beside the versions
// (files and folders only), checked to be the version it was offered as and
// probed (probe.hpp). What stage_release leaves is ready to be put in place.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "halvorin/core/result.hpp"

namespace halvorin::app {

inline constexpr std::size_t kMaxUnpackedBytes = 512 * 1024 * 1024;
// Staging folders are "versions/.staging-<version>-<random>".
inline constexpr std::string_view kStagingPrefix = ".staging-";

// Regular files and folders only, no absolute path, "..", link or device, at
// most `max_bytes` in all; `staging` must exist and be empty.
Result<void, std::string> unpack_release(std::string_view archive, const std::filesystem::path& staging,
                                         std::size_t max_bytes = kMaxUnpackedBytes);
// As unpack_release, from an open archive file read from its current offset.
Result<void, std::string> unpack_release_file(int archive_fd, const std::filesystem::path& staging,
                                              std::size_t max_bytes = kMaxUnpackedBytes);

// A file of the install tree's disk that has no name, for the download: a
// process killed during it leaves nothing behind.
Result<int, std::string> open_download_file(const std::filesystem::path& root);

// Why a release could not be staged; `refused` when the signed release itself
// is at fault, which no later try can change: it is not the version it was
// offered as, holds an entry other than a file or folder inside it (a path
// leading out, a link), or its copy fails the probe.
struct StageFailure {
    std::string text;
    bool refused = false;
};
// Unpacks, checks and probes the release into a new staging folder of the
// tree, ready to switch to. Any failure leaves no staging folder.
Result<std::filesystem::path, StageFailure> stage_release(const std::filesystem::path& root, std::string_view version,
                                                          std::string_view archive);
Result<std::filesystem::path, StageFailure> stage_release_file(const std::filesystem::path& root,
                                                               std::string_view version, int archive_fd);
// Removes a staged copy; only a staging folder of this tree, whatever the path says.
void discard_staged(const std::filesystem::path& root, const std::filesystem::path& staged);

}  // namespace halvorin::app
