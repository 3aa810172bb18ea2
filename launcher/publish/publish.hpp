#pragma once
// Publishing a launcher update: the files of a built launcher folder, checked
// as the shell checks them, a manifest that lists them by path, size and
// SHA-256, its pre-hashed minisign signature, and every file under its hash,
// in a folder ready to upload.
//
//   <out>/manifest.json       the manifest
//   <out>/manifest.json.sig   its minisign signature
//   <out>/f/<sha256>          each distinct file

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "halvorin/core/launcher_update.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin::publish {

struct ManifestSettings {
    std::uint64_t sequence = 0;
    std::uint64_t issued = 0;    // seconds since 1970
    std::uint64_t validity = 0;  // seconds after "issued", at most 180 days
    ShellRange shell;            // the shell versions the pages work with
    bool revoke = false;         // withdraws every installed update; lists no files
};

struct LauncherFile {
    FileEntry entry;
    std::string bytes;
};

// Every regular file under the folder, in byte order of their paths, when the
// whole set passes what the shell asks of an update's files: the path rule and
// each kind's content rule, at most 4 MiB a file, at most 512 files and
// 16 MiB in all, an "index.html", no two paths equal ignoring case.
Result<std::vector<LauncherFile>, std::string> collect_launcher_files(const std::filesystem::path& folder);

// The manifest text (members in their documented order) when the settings are
// sound: a sequence from 1 to 2^53 - 1, a validity from 1 s to 180 days, a
// shell range of two versions with min <= max. A revoking manifest takes no files.
Result<std::string, std::string> manifest_text(const ManifestSettings& settings, const std::vector<FileEntry>& files);

// Writes manifest.json and f/<sha256> into `out` (made when missing).
Result<void, std::string> write_publication(const std::filesystem::path& out, std::string_view manifest,
                                            const std::vector<LauncherFile>& files);

// Signs <out>/manifest.json with the minisign secret key into
// <out>/manifest.json.sig (minisign asks for the key's password when it has
// one); refuses a signature that is not pre-hashed.
Result<void, std::string> sign_manifest(const std::filesystem::path& out, const std::filesystem::path& secret_key);

// All of it: the launcher folder (none for a revoking manifest), the manifest,
// the files and the signature.
Result<void, std::string> publish_launcher(const std::filesystem::path* launcher, const ManifestSettings& settings,
                                           const std::filesystem::path& secret_key, const std::filesystem::path& out);

}  // namespace halvorin::publish
