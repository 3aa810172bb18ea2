/*
 * Serves the launcher's files from a table built into the program: find_entry locates a path by
 * perfect hash, and decompress_entry unpacks its Brotli data afresh on each get, with no cache.
 */
#include "halvorin/app/embedded.hpp"

#include <brotli/decode.h>

#include "halvorin/core/crash.hpp"
#include "perfect_hash.hpp"

namespace halvorin::app {

const EmbeddedEntry* find_entry(const EmbeddedTable& table, std::string_view path) {
    if (table.entries.empty() || table.displacements.empty()) return nullptr;
    const auto parts = perfect_hash::hash_path(path, table.seed);
    const Displacement& d = table.displacements[perfect_hash::bucket_of(parts, table.displacements.size())];
    const EmbeddedEntry& entry = table.entries[perfect_hash::slot_of(parts, d.d1, d.d2, table.entries.size())];
    // Every path hashes to some slot, so an unknown one lands on another file's entry; only this
    // comparison tells them apart.
    return entry.path == path ? &entry : nullptr;
}

std::string decompress_entry(const EmbeddedTable& table, const EmbeddedEntry& entry) {
    std::string out(entry.size, '\0');
    // Holds the output's capacity going in and the number of bytes written coming out. A stream
    // longer than entry.size fails to decode; a shorter one is caught by the size comparison.
    std::size_t decoded = out.size();
    const auto* input = reinterpret_cast<const std::uint8_t*>(table.blob.data() + entry.offset);
    const auto result = BrotliDecoderDecompress(entry.compressed_size, input, &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
        HALVORIN_PANIC("an embedded launcher file does not decompress");
    }
    return out;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
    const EmbeddedEntry* entry = find_entry(table_, path);
    if (!entry) return std::nullopt;
    return decompress_entry(table_, *entry);
}

std::vector<std::string> EmbeddedAssets::script_hashes(std::string_view path) const {
    std::vector<std::string> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
    // The table's shared hashes come first; a path without a page entry gets those alone.
    for (const PageHashes& page : table_.pages) {
        if (page.path == path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    }
    return hashes;
}

std::vector<std::string> EmbeddedAssets::paths() const {
    std::vector<std::string> paths;
    // Follows slot order, which is not sorted by name.
    for (const EmbeddedEntry& entry : table_.entries) paths.emplace_back(entry.path);
    return paths;
}

}  // namespace halvorin::app
