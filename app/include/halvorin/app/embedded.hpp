#pragma once
// The launcher pages built into the program: a perfect-hash table of
// Brotli-compressed files, made at build time by halvorin-embed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/framework/assets.hpp"

namespace halvorin::app {

struct EmbeddedEntry {
    std::string_view path;  // "/index.html"
    std::uint32_t offset;   // into the blob
    std::uint32_t compressed_size;
    std::uint32_t size;  // decompressed
};

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

struct PageHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;  // the page's own inline scripts
};

struct EmbeddedTable {
    std::uint64_t seed;
    std::span<const Displacement> displacements;
    std::span<const EmbeddedEntry> entries;
    std::string_view blob;
    std::span<const std::string_view> script_hashes;  // one per ".js" file
    std::span<const PageHashes> pages;
    std::uint64_t sequence;  // of "/launcher-build.json"
};

// The table of this build (generated).
const EmbeddedTable& launcher_table();

// The entry of exactly this path: one hash, one comparison, no decompression.
const EmbeddedEntry* find_entry(const EmbeddedTable& table, std::string_view path);
// The entry's decompressed bytes; a table that does not decompress is a broken build.
std::string decompress_entry(const EmbeddedTable& table, const EmbeddedEntry& entry);

class EmbeddedAssets : public framework::AssetProvider {
public:
    explicit EmbeddedAssets(const EmbeddedTable& table = launcher_table()) : table_(table) {}

    std::optional<std::string> get(std::string_view path) const override;
    // The global hashes, then the page's own (HTML pages only).
    std::vector<std::string> script_hashes(std::string_view path) const override;
    std::vector<std::string> paths() const;
    const EmbeddedTable& table() const { return table_; }

private:
    const EmbeddedTable& table_;
};

}  // namespace halvorin::app
