// Usage lines: stretch and record readers, and the aggregation over any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halvorin/core/usage.hpp"

// Gives the same text to the two line readers and to the two functions that work over a whole
// text. A line that a reader accepts must be equal after being written and read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::int64_t kNow = 1700000000000;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto stretch = halvorin::parse_stretch_line(text)) {
        auto again = halvorin::parse_stretch_line(halvorin::stretch_line(*stretch));
        if (!again || !(*again == *stretch)) __builtin_trap();
    }
    if (auto record = halvorin::parse_usage_record_line(text)) {
        auto again = halvorin::parse_usage_record_line(halvorin::usage_record_line(*record));
        if (!again || !(*again == *record)) __builtin_trap();
    }
    // Each record derived from stretches must last at least one second and carry an id of 16
    // characters; text that yields no records passes.
    for (const auto& record : halvorin::records_from_stretches(text, kNow)) {
        if (record.seconds < 1 || record.id.size() != 16) __builtin_trap();
    }
    (void)halvorin::read_usage_records(text, kNow);
    return 0;
}
