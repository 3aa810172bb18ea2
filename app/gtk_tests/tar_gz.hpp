#pragma once
// Gzipped tar archives made in memory, as the shell's tests hand releases to
// the installer.

#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace halvorin::app::testing {

struct TarEntry {
    std::string path;
    std::string body;
    mode_t type = AE_IFREG;
    std::string link;  // for links (a hard link when the type is AE_IFREG)
    int perm = 0644;
};

// Whether the archive's last block is padded with zeros to libarchive's block
// size (its default), or the archive ends with the gzip stream's trailer.
enum class TarPadding { blocks, none };

inline std::string tar_gz(const std::vector<TarEntry>& entries, TarPadding padding) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    if (padding == TarPadding::none) archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, static_cast<mode_t>(e.perm));
        // A regular entry with a link is a hard link to that path, with no body.
        const bool hard_link = e.type == AE_IFREG && !e.link.empty();
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        if (hard_link) archive_entry_set_hardlink(entry, e.link.c_str());
        archive_entry_set_size(entry, e.type == AE_IFREG && !hard_link ? static_cast<la_int64_t>(e.body.size()) : 0);
        archive_write_header(writer, entry);
        if (e.type == AE_IFREG && !hard_link) archive_write_data(writer, e.body.data(), e.body.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

}  // namespace halvorin::app::testing
