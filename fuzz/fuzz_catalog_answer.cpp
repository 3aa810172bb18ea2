// One launcher catalogue answer: the status, the ETag and Cache-Control values
// and the body, each on its own line ("-" for an absent header), applied to an
// empty cache and to a kept one. The cache either stays as it was or holds a
// record that loads back from its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/core/catalog_cache.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;
using halvorin::fuzz::take_line;

constexpr std::string_view kDomain = "apps.halvorin.example";

std::optional<std::string> header(std::string_view line) {
    if (line == "-") return std::nullopt;
    return std::string(line);
}

void apply_to(const halvorin::CatalogAnswer& answer, std::optional<halvorin::CatalogCache> cache) {
    const auto before = cache;
    auto applied = halvorin::apply_catalog_answer(answer, cache, kDomain, 1'780'000'000'000);
    if (!applied.ok()) {
        check(cache == before);
        return;
    }
    check(cache.has_value());
    check(cache->max_age_s <= halvorin::kMaxAgeCapS && cache->swr_s <= halvorin::kSwrCapS);
    check(!cache->etag || halvorin::is_valid_etag(*cache->etag));
    check(halvorin::read_catalog_cache(halvorin::catalog_cache_json(*cache), kDomain) == cache);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto status_line = take_line(text);
    const auto etag_line = take_line(text);
    const auto cache_control_line = take_line(text);

    unsigned status = 0;
    for (char c : status_line.substr(0, 5)) status = status * 10 + static_cast<unsigned char>(c) % 10;
    halvorin::CatalogAnswer answer{static_cast<std::uint16_t>(status), header(etag_line),
                                   header(cache_control_line), std::string(text)};

    const auto lifetimes = halvorin::cache_lifetimes(answer.cacheControl);
    check(lifetimes.max_age_s <= halvorin::kMaxAgeCapS && lifetimes.swr_s <= halvorin::kSwrCapS);
    if (answer.etag) (void)halvorin::is_valid_etag(*answer.etag);

    apply_to(answer, std::nullopt);
    apply_to(answer, halvorin::CatalogCache{R"({"entries":[]})", std::string("\"v0\""), 5, 60, 0});
    return 0;
}
