// Crash-log lines: the reader never fails loudly, and every line it accepts
// writes back to a line that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halvorin/core/crash.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kNow = 1700000000000;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto record = halvorin::parse_crash_line(text, kNow)) {
        auto line = halvorin::crash_record_line(*record);
        if (!line) __builtin_trap();
        auto again = halvorin::parse_crash_line(*line, kNow);
        if (!again || !(*again == *record)) __builtin_trap();
        (void)halvorin::crash_signature(*record);
    }
    auto records = halvorin::load_crash_records(text, kNow);
    if (records.size() > halvorin::kMaxCrashRecordsKept) __builtin_trap();
    return 0;
}
