// The catalogue check against a plain parse and write of the same text.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "halvorin/core/catalog_cache.hpp"

namespace {

constexpr std::string_view kDomain = "apps.halvorin.example";

// Prose with quotes and non-ASCII, as descriptions are, cut on a character boundary.
std::string description(std::size_t bytes) {
    // One sentence takes 59 bytes: the dash counts for three and the accented letter for two.
    const std::string sentence = "Plan your week \xe2\x80\x94 keep \"notes\", lists and caf\xc3\xa9 receipts. ";
    std::string text;
    while (text.size() + sentence.size() <= bytes) text += sentence;
    // Pads with single-byte letters to the exact size asked for. For 130 bytes, two sentences give
    // 118 and twelve letters follow. The loop above never passes the limit, so the subtraction
    // cannot wrap.
    text.append(bytes - text.size(), 'x');
    return text;
}

nlohmann::json generated_entries(std::size_t description_bytes) {
    nlohmann::json entries = nlohmann::json::array();
    // The index makes every slug unique and mixes the optional values: every third entry is
    // standalone and every fifth is a game.
    for (int i = 0; i < 1000; ++i) {
        std::string slug = "app-" + std::to_string(i);
        nlohmann::json e = nlohmann::json::object();
        e["slug"] = slug;
        e["name"] = "App number " + std::to_string(i) + " \xe2\x80\x94 caf\xc3\xa9";
        e["icon"] = "https://" + slug + "." + std::string(kDomain) + "/icons/512.png";
        e["themeColor"] = "#1b1840";
        e["installable"] = i % 3 == 0 ? "standalone" : "browser";
        e["category"] = i % 5 == 0 ? "game" : "productivity";
        e["device"] = nlohmann::json::array({"device:notify.ask", "device:camera"});
        e["rating"] = 4.5;
        e["downloads"] = 100000 + i;
        e["description"] = description(description_bytes);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string catalog_text(std::size_t description_bytes) {
    nlohmann::json catalog = nlohmann::json::object();
    catalog["version"] = 7;
    catalog["entries"] = generated_entries(description_bytes);
    return catalog.dump();
}

// 1,000 entries filling just under 2 MiB, shaped like the service's catalogue.
const std::string& generated_catalog() {
    // Built on the first call and then shared, so both benchmarks work on the same bytes. They
    // fetch it before their timed loops.
    static const std::string text = [] {
        std::size_t bare = catalog_text(0).size();
        // The room left beside the bare entries is split evenly, and the division rounds down.
        std::size_t per_entry = (halvorin::kMaxCatalogBytes - bare) / 1000;
        std::string text = catalog_text(per_entry);
        // Escaped quotes make the text longer than the raw descriptions.
        while (text.size() > halvorin::kMaxCatalogBytes) {
            // Dividing and adding one takes off more than the overshoot: 2,500 bytes too many cost
            // each entry 3 bytes, 3,000 in all. The step is never zero, so the loop always moves
            // on.
            per_entry -= (text.size() - halvorin::kMaxCatalogBytes) / 1000 + 1;
            text = catalog_text(per_entry);
        }
        return text;
    }();
    return text;
}

void BM_SanitizeCatalog(benchmark::State& state) {
    const std::string& text = generated_catalog();
    for (auto _ : state) {
        auto result = halvorin::sanitize_catalog(text, kDomain);
        // A refused catalogue or dropped entries would mean less work than intended, so the run is
        // marked as an error instead of giving a flattering time. The result is read only after
        // ok().
        if (!result.ok() || result->dropped != 0) state.SkipWithError("catalogue refused");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SanitizeCatalog)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseDump(benchmark::State& state) {
    const std::string& text = generated_catalog();
    for (auto _ : state) {
        // Parsing and writing back without any checks is the baseline to hold the catalogue check
        // against.
        std::string out = nlohmann::json::parse(text).dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond);

}  // namespace
