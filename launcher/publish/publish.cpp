/*
 * Turns a built launcher folder into a signed publication. publish_launcher drives the steps in a
 * fixed order: collect and check the files, build the manifest text from their entries, write the
 * distinct contents and the manifest, then have minisign sign what was written. Each step returns
 * a Result, and the first failure ends the run with its message. Nothing is written until the
 * files and settings have been accepted. Signing works on manifest.json as it lies on disk, so it
 * has to follow the writing.
 */
#include "publish.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/minisign.hpp"
#include "halvorin/core/slug.hpp"

extern char** environ;

namespace halvorin::publish {
namespace {

namespace fs = std::filesystem;
namespace lu = launcher_update;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An empty file gives an empty string; a file that cannot be opened gives nullopt.
std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

std::string mib(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// One file of the folder, read and checked; the refusal names the file.
Result<LauncherFile, std::string> read_launcher_file(const fs::path& folder, const fs::directory_entry& item) {
    const std::string path = item.path().lexically_relative(folder).generic_string();
    std::error_code ec;
    // is_regular_file follows links, so a link to a regular file would pass it; the second test
    // turns such links away.
    if (!item.is_regular_file(ec) || item.is_symlink(ec)) return err(path + ": not a regular file");
    if (!launcher_file_kind(path)) return err(path + ": a launcher may not hold this path");
    const auto size = item.file_size(ec);
    if (ec) return err(path + ": " + ec.message());
    // The size limits come before the read, so an oversized file is refused without being loaded.
    if (size == 0) return err(path + ": empty");
    if (size > lu::kMaxFileBytes) return err(path + ": over " + mib(lu::kMaxFileBytes));
    auto bytes = read_whole(item.path());
    if (!bytes) return err(path + ": cannot be read");
    // Size and hash are both taken from the bytes just read, not from the earlier size query, so
    // the entry describes exactly the content that is kept.
    FileEntry entry{path, bytes->size(), sha256_hex(*bytes)};
    if (auto checked = check_launcher_file(entry, *bytes); !checked) {
        return err(path + ": refused (" + std::string(launcher_update_error_text(checked.error())) + ")");
    }
    return LauncherFile{std::move(entry), std::move(*bytes)};
}

// Compares major, then minor, then patch: 0.3.0 is not above 0.3.4, 0.3.5 is, and equal versions
// pass.
bool not_above(const VersionTriple& a, const VersionTriple& b) {
    return std::tie(a.major, a.minor, a.patch) <= std::tie(b.major, b.minor, b.patch);
}

// Runs a program found on PATH and waits for it; its output goes to ours.
Result<void, std::string> run_program(const std::vector<std::string>& args) {
    // The pointers refer into args, which must stay unchanged until the spawn. No command shell is
    // involved, so a path with spaces stays one argument.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, hence the message is made from its result and
    // not from errno. The null file actions leave our terminal to the child, which lets minisign
    // ask for a password.
    if (int failed = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); failed != 0) {
        return err(args[0] + " could not be started: " + std::generic_category().message(failed));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return err(args[0] + " could not be waited for");
    }
    // A program ended by a signal counts as failed, like one with a nonzero exit status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return err(args[0] + " failed");
    return Ok{};
}

constexpr std::string_view kWebManifest = "manifest.webmanifest";

}  // namespace

Result<std::vector<LauncherFile>, std::string> collect_launcher_files(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return err(folder.string() + " is not a folder");
    std::vector<LauncherFile> files;
    std::uint64_t total = 0;
    // An error while walking ends the loop and is reported after it, so a partly read folder is
    // never taken for a whole one.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Real folders are only walked into. A link to a folder goes on to read_launcher_file,
        // which refuses it as not a regular file.
        if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
        // The web app manifest belongs to the built-in pages alone: an update
        // has no kind of file for it, and nothing in the shell reads it.
        if (it->path() == folder / kWebManifest) continue;
        auto file = read_launcher_file(folder, *it);
        if (!file) return err(file.error());
        total += file->entry.size;
        files.push_back(std::move(*file));
        // Both totals are checked after each file, so an oversized folder stops the walk early
        // instead of being read to its end.
        if (files.size() > lu::kMaxFiles) return err("more than " + std::to_string(lu::kMaxFiles) + " files");
        if (total > lu::kMaxTotalBytes) return err("the files hold over " + mib(lu::kMaxTotalBytes));
    }
    if (ec) return err(folder.string() + ": " + ec.message());
    // Directory iteration has no fixed order; sorting makes the same folder give the same list of
    // files.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.entry.path < b.entry.path; });
    std::set<std::string> lower_paths;
    for (const auto& file : files) {
        if (!lower_paths.insert(lower_ascii(file.entry.path)).second) {
            return err(file.entry.path + ": another path differs from it only in case");
        }
    }
    if (!lower_paths.count("index.html")) return err(std::string("there is no index.html"));
    return files;
}

Result<std::string, std::string> manifest_text(const ManifestSettings& settings, const std::vector<FileEntry>& files) {
    if (settings.sequence == 0 || settings.sequence > lu::kMaxSequence) {
        return err(std::string("the sequence must lie between 1 and 2^53 - 1"));
    }
    if (settings.validity == 0 || settings.validity > lu::kMaxValidity) {
        return err(std::string("the validity must lie between 1 second and 180 days"));
    }
    // Guards the sum written as "expires" below. Subtracting from the maximum cannot wrap, while
    // adding first could.
    if (settings.issued > UINT64_MAX - settings.validity) return err(std::string("the issue time is too large"));
    auto min = parse_version(settings.shell.min);
    auto max = parse_version(settings.shell.max);
    if (!min || !max || !not_above(*min, *max)) {
        return err(std::string("the shell range must be two versions such as 0.3.0 and 0.3.4, the first not above "
                               "the second"));
    }
    // Refuses both mismatches at once: revoking with files (true against false) and publishing
    // without any (false against true).
    if (settings.revoke != files.empty()) {
        return err(std::string(settings.revoke ? "a revoking manifest lists no files" : "no files to publish"));
    }
    json::OrderedJson listed = json::OrderedJson::array();
    for (const auto& file : files) listed.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}});
    // OrderedJson keeps members in the order of insertion, so the order of these lines is the
    // order in the text.
    json::OrderedJson manifest = {
        {"kind", std::string(lu::kKind)},
        {"format", lu::kFormat},
        {"sequence", settings.sequence},
        {"issued", settings.issued},
        {"expires", settings.issued + settings.validity},
        {"shell", {{"min", settings.shell.min}, {"max", settings.shell.max}}},
        {"stores", json::OrderedJson::array({std::string(lu::kStore)})},
        {"revoke", settings.revoke},
        {"files", std::move(listed)},
    };
    // The signature covers these exact bytes, indentation and final newline included, so the text
    // must reach the disk unchanged.
    std::string text = manifest.dump(1) + "\n";
    if (text.size() > lu::kMaxManifestBytes) return err(std::string("the manifest would be over 128 KiB"));
    return text;
}

Result<void, std::string> write_publication(const fs::path& out, std::string_view manifest,
                                            const std::vector<LauncherFile>& files) {
    std::error_code ec;
    fs::create_directories(out / "f", ec);
    if (ec) return err(out.string() + ": " + ec.message());
    // The contents go first: if one of them fails, the function returns with the earlier manifest
    // and signature still untouched.
    for (const auto& file : files) {
        if (!replace_file(out / "f", file.entry.sha256, file.bytes)) {
            return err((out / "f" / file.entry.sha256).string() + " cannot be written");
        }
    }
    // A signature of an earlier manifest must not stay beside the new one.
    fs::remove(out / "manifest.json.sig", ec);
    if (!replace_file(out, "manifest.json", manifest)) return err((out / "manifest.json").string() + " cannot be written");
    return Ok{};
}

Result<void, std::string> sign_manifest(const fs::path& out, const fs::path& secret_key) {
    const fs::path manifest = out / "manifest.json";
    const fs::path signature = out / "manifest.json.sig";
    if (auto signed_ok = run_program({"minisign", "-S", "-s", secret_key.string(), "-m", manifest.string(), "-x",
                                      signature.string()});
        !signed_ok) {
        return signed_ok;
    }
    auto text = read_small_file(out, "manifest.json.sig", lu::kMaxSignatureBytes);
    auto parsed = text ? minisign::parse_signature(*text) : std::nullopt;
    const std::array<std::uint8_t, 2> prehashed = {'E', 'D'};
    // An unreadable file, an unparsable one and a signature of the other algorithm all end here,
    // and the signature is removed so that the folder does not look finished.
    if (!parsed || parsed->algorithm != prehashed) {
        std::error_code ec;
        fs::remove(signature, ec);
        return err(std::string("minisign did not make a pre-hashed signature (an older minisign needs -H)"));
    }
    return Ok{};
}

Result<void, std::string> publish_launcher(const fs::path* launcher, const ManifestSettings& settings,
                                           const fs::path& secret_key, const fs::path& out) {
    std::vector<LauncherFile> files;
    // A null launcher leaves the list empty, which manifest_text accepts only when settings.revoke
    // is set.
    if (launcher) {
        auto collected = collect_launcher_files(*launcher);
        if (!collected) return err(collected.error());
        files = std::move(*collected);
    }
    std::vector<FileEntry> entries;
    // The entries are copied before the loop below moves files away, and they keep duplicates,
    // since each path needs its own line in the manifest.
    for (const auto& file : files) entries.push_back(file.entry);
    auto manifest = manifest_text(settings, entries);
    if (!manifest) return err(manifest.error());
    // Each distinct content is uploaded once.
    std::set<std::string> seen;
    std::vector<LauncherFile> distinct;
    for (auto& file : files) {
        if (seen.insert(file.entry.sha256).second) distinct.push_back(std::move(file));
    }
    if (auto written = write_publication(out, *manifest, distinct); !written) return written;
    return sign_manifest(out, secret_key);
}

}  // namespace halvorin::publish
