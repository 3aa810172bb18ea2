#pragma once
// The catalogue cache: the check of a catalogue text and its entries, the
// entity-tag and Cache-Control rules, how a launcher answer updates the cache,
// and the file "catalog-cache.json".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin {

inline constexpr std::size_t kMaxCatalogBytes = 2'097'152;
inline constexpr std::size_t kMaxCatalogEntries = 1000;
inline constexpr std::size_t kMinEtagBytes = 2;
inline constexpr std::size_t kMaxEtagBytes = 256;
inline constexpr std::uint64_t kDefaultMaxAgeS = 60;
inline constexpr std::uint64_t kMaxAgeCapS = 86'400;
inline constexpr std::uint64_t kSwrCapS = 604'800;
// The cache file holds the body as a JSON string: at worst every byte escaped
// as two, plus the other members.
inline constexpr std::size_t kMaxCatalogFileBytes = 2 * kMaxCatalogBytes + 4096;

// What the launcher hands in for one catalogue request.
struct CatalogAnswer {
    std::uint16_t status = 0;
    std::optional<std::string> etag;
    std::optional<std::string> cacheControl;
    std::string body;
};

// The five members of one catalogue entry that the check reads. The views
// point into the JSON entry they were read from.
struct EntryCheck {
    std::string_view slug;
    std::string_view name;
    std::string_view icon;
    std::string_view themeColor;
    std::string_view installable;
};

// The kept catalogue; written to the file with its members in this order.
struct CatalogCache {
    std::string body;                 // the sanitised catalogue text
    std::optional<std::string> etag;  // kept only when it passes is_valid_etag
    std::uint64_t fetched_at_ms = 0;  // time of the last 200 or 304 answer
    std::uint64_t max_age_s = 0;
    std::uint64_t swr_s = 0;
    friend bool operator==(const CatalogCache&, const CatalogCache&) = default;
};

enum class CatalogErrorKind { TooLarge, NotJson, BadShape, NothingCached, Status };

struct CatalogError {
    CatalogErrorKind kind = CatalogErrorKind::BadShape;
    std::uint16_t status = 0;  // only for Status
    friend bool operator==(const CatalogError&, const CatalogError&) = default;
};

// "TooLarge", "NotJson", "BadShape", "NothingCached" or "Status(404)".
std::string to_string(const CatalogError& error);

struct SanitizedCatalog {
    std::string text;  // compact, object members sorted by name
    std::size_t dropped = 0;
};

using SlugSet = std::unordered_set<std::string>;

// Checks a whole catalogue text and drops the entries that fail check_entry.
Result<SanitizedCatalog, CatalogError> sanitize_catalog(std::string_view text, std::string_view apps_domain);

// The five members of an entry when it is an object holding them all as strings.
std::optional<EntryCheck> read_entry_check(const json::Json& entry);

// Keep (true) or drop one entry; a kept entry's slug is added to `kept_slugs`.
bool check_entry(const json::Json& entry, std::string_view apps_domain, SlugSet& kept_slugs);

bool is_valid_etag(std::string_view tag);

struct CacheLifetimes {
    std::uint64_t max_age_s = kDefaultMaxAgeS;
    std::uint64_t swr_s = 0;
    friend bool operator==(const CacheLifetimes&, const CacheLifetimes&) = default;
};

// Lifetimes read from a Cache-Control value; none gives (60, 0).
CacheLifetimes cache_lifetimes(std::optional<std::string_view> cache_control);

struct CatalogApplied {
    bool changed = false;
    std::size_t dropped = 0;
    friend bool operator==(const CatalogApplied&, const CatalogApplied&) = default;
};

// Updates `cache` from one launcher answer; on an error the cache is untouched.
// A clock before 1970 counts as 0.
Result<CatalogApplied, CatalogError> apply_catalog_answer(const CatalogAnswer& answer,
                                                          std::optional<CatalogCache>& cache,
                                                          std::string_view apps_domain, std::int64_t now_ms);

// The file's content: one compact object, members in declared order.
std::string catalog_cache_json(const CatalogCache& cache);

// Reads the file's content back. Nothing when the record does not read, its body
// no longer passes sanitize_catalog or its tag is not valid; the lifetimes are
// capped. The stored body is kept as stored.
std::optional<CatalogCache> read_catalog_cache(std::string_view file_text, std::string_view apps_domain);

// The cache from a file; nothing when it is missing, too large or fails the checks.
std::optional<CatalogCache> load_catalog_cache(const std::filesystem::path& path, std::string_view apps_domain);

// Rewrites the file whole through write_state_file.
Result<void, std::string> write_catalog_cache(const std::filesystem::path& path, const CatalogCache& cache);

}  // namespace halvorin
