// The embedded launcher table beside its baselines, on a build of the
// shipped size: a lookup against std::unordered_map::find, and a lookup with
// decompression against a bare Brotli decompression of the same entry.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "halvorin/app/embedded.hpp"

namespace halvorin::app {
// The signature has to match what halvorin-embed writes, which puts its table function in this
// namespace and takes the function's name as an optional third argument.
const EmbeddedTable& bench_launcher_table();
}

namespace {

using halvorin::app::EmbeddedEntry;
using halvorin::app::EmbeddedTable;

const EmbeddedTable& table() { return halvorin::app::bench_launcher_table(); }

// The paths in a fixed shuffled order, so neither side walks memory in order.
const std::vector<std::string>& paths() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        for (const auto& entry : table().entries) out.emplace_back(entry.path);
        // The step only depends on the index, so the order is the same in each run. With 10
        // entries, i = 1 swaps with 7919 % 10 = 9 and i = 2 with 15838 % 10 = 8.
        for (std::size_t i = 0; i < out.size(); ++i) std::swap(out[i], out[(i * 7919) % out.size()]);
        return out;
    }();
    return list;
}

void BM_TableLookup(benchmark::State& state) {
    const auto& keys = paths();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvorin::app::find_entry(table(), keys[i]));
        // Wrapping by comparison keeps a division out of the timed loop. The table must hold at
        // least one entry.
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_TableLookup);

void BM_UnorderedMapFind(benchmark::State& state) {
    std::unordered_map<std::string, const EmbeddedEntry*> map;
    for (const auto& entry : table().entries) map.emplace(std::string(entry.path), &entry);
    const auto& keys = paths();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(keys[i]));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_UnorderedMapFind);

// A mid-sized entry, decompressed whole.
const EmbeddedEntry& sample() {
    static const EmbeddedEntry* chosen = [] {
        const EmbeddedEntry* best = &table().entries[0];
        for (const auto& entry : table().entries) {
            // Keeps the largest entry of at most 8192 bytes: sizes 500, 9000 and 8000, in that
            // order, give 8000.
            if (entry.size > best->size && entry.size <= 8192) best = &entry;
        }
        return best;
    }();
    return *chosen;
}

void BM_LookupWithDecompression(benchmark::State& state) {
    halvorin::app::EmbeddedAssets assets(table());
    const std::string path(sample().path);
    for (auto _ : state) benchmark::DoNotOptimize(assets.get(path));
    // Counts decompressed bytes, as the bare benchmark does, so the two throughputs can be set
    // side by side.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * sample().size);
}
BENCHMARK(BM_LookupWithDecompression);

void BM_BareBrotliDecompression(benchmark::State& state) {
    const EmbeddedEntry& entry = sample();
    const auto* input = reinterpret_cast<const std::uint8_t*>(table().blob.data() + entry.offset);
    for (auto _ : state) {
        std::string out(entry.size, '\0');
        // Brotli reads this as the room in the output and overwrites it with the decoded length,
        // so it is set again for each call.
        std::size_t size = out.size();
        BrotliDecoderDecompress(entry.compressed_size, input, &size, reinterpret_cast<std::uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * entry.size);
}
BENCHMARK(BM_BareBrotliDecompression);

}  // namespace

BENCHMARK_MAIN();
