#pragma once
// The hash-and-displace scheme shared by the embedding tool and the lookup: one
// XXH3 hash of the path, split into a bucket selector and two displacement
// factors. The tool picks a seed and a displacement pair per bucket so that
// every path lands on a slot of its own.

#include <xxhash.h>

#include <cstdint>
#include <string_view>

namespace halvorin::app::perfect_hash {

// Paths per bucket on average; keeps the search short and the table small.
inline constexpr std::size_t kBucketSize = 5;

struct HashParts {
    std::uint32_t bucket_selector;
    std::uint32_t f1;
    std::uint32_t f2;
};

inline HashParts hash_path(std::string_view path, std::uint64_t seed) {
    const std::uint64_t h = XXH3_64bits_withSeed(path.data(), path.size(), seed);
    return {static_cast<std::uint32_t>(h >> 42), static_cast<std::uint32_t>((h >> 21) & 0x1F'FFFF),
            static_cast<std::uint32_t>(h & 0x1F'FFFF)};
}

inline std::size_t bucket_count(std::size_t entries) { return (entries + kBucketSize - 1) / kBucketSize; }

// The selector's 22 bits scaled onto the buckets: a multiply in place of a division.
inline std::size_t bucket_of(const HashParts& parts, std::size_t buckets) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(parts.bucket_selector) * buckets) >> 22);
}

// Unsigned arithmetic wraps, as both sides expect.
inline std::size_t slot_of(const HashParts& parts, std::uint32_t d1, std::uint32_t d2, std::size_t entries) {
    const std::uint32_t mixed = d2 + parts.f1 * d1 + parts.f2;
    return mixed % entries;
}

}  // namespace halvorin::app::perfect_hash
