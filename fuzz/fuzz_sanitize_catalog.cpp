// The catalogue check on arbitrary text: no crash, and what it keeps passes
// again unchanged (so a kept catalogue always loads back from the cache file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvorin/core/catalog_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kDomain = "apps.halvorin.example";
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = halvorin::sanitize_catalog(text, kDomain);
    if (!first.ok()) return 0;
    if (first->text.size() > halvorin::kMaxCatalogBytes) std::abort();
    auto second = halvorin::sanitize_catalog(first->text, kDomain);
    if (!second.ok() || second->text != first->text || second->dropped != 0) std::abort();

    halvorin::CatalogCache cache{first->text, std::nullopt, 1, 2, 3};
    auto loaded = halvorin::read_catalog_cache(halvorin::catalog_cache_json(cache), kDomain);
    if (!loaded || !(*loaded == cache)) std::abort();
    return 0;
}
