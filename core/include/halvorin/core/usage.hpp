#pragma once
// Usage records: the open foreground stretch, the stretch lines of "usage.jsonl",
// per-app, per-day records and the files that hold them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin {

// The usage files in the application data directory.
inline constexpr std::string_view kUsageLogName = "usage.jsonl";
inline constexpr std::string_view kUsagePartName = "usage.part.jsonl";
inline constexpr std::string_view kUsageTakenName = "usage.taken.jsonl";
inline constexpr std::string_view kUsageKnownName = "usage.known";

// Nothing is appended to "usage.jsonl" once it is larger than this.
inline constexpr std::uint64_t kUsageLogLimit = 262144;
inline constexpr std::size_t kMaxTakenUsageRecords = 200;
// Longest increment a tick gives, and longest stretch that still counts.
inline constexpr std::uint64_t kMaxStretchGapMs = 120000;
inline constexpr std::uint64_t kMaxStretchSpanMs = 7200000;

// The stretch of the window in front; times in ms since the usage clock's start.
struct OpenStretch {
    std::string label;
    std::uint64_t start = 0;
    std::uint64_t last_tick = 0;
    bool new_visit = true;

    friend bool operator==(const OpenStretch&, const OpenStretch&) = default;
};

// One measured piece of time in front.
struct StretchIncrement {
    std::string label;
    std::uint64_t ms = 0;
    bool new_visit = false;

    friend bool operator==(const StretchIncrement&, const StretchIncrement&) = default;
};

enum class Focus { Gained, Lost };

std::optional<StretchIncrement> tick_foreground_stretch(std::optional<OpenStretch>& open, std::uint64_t t);
std::optional<StretchIncrement> switch_foreground_stretch(std::optional<OpenStretch>& open,
                                                          std::string_view label, Focus focus,
                                                          std::uint64_t t);

// The app text of a window: an app's label, a tool's slug, or "launcher".
std::string window_app_name(std::string_view label);
// "built" for the person's own apps, a slug as it is, nothing otherwise.
std::optional<std::string> usage_app_name(std::string_view app);

// One line of "usage.jsonl".
struct Stretch {
    std::string app;
    std::int64_t at = 0;  // wall-clock ms since 1970
    std::uint64_t ms = 0;
    std::uint32_t v = 0;  // 1 on the first increment of a visit

    friend bool operator==(const Stretch&, const Stretch&) = default;
};

// One usage record: an app's time in front on one UTC day.
struct Record {
    std::string id;
    std::int64_t at = 0;  // the latest line counted
    std::optional<std::string> app;
    std::int64_t seconds = 0;
    std::uint32_t visits = 0;

    friend bool operator==(const Record&, const Record&) = default;
};

std::string stretch_line(const Stretch& stretch);
// Object form (all four members) or array form; negative times are refused.
std::optional<Stretch> parse_stretch_line(std::string_view line);

// The record as an object, members in declared order, "app" only when present.
json::OrderedJson usage_record_json(const Record& record);
std::string usage_record_line(const Record& record);
// Object form ("app" may be missing) or array form; negative times are refused.
std::optional<Record> parse_usage_record_line(std::string_view line);

// The one lock of the usage files in this process: each append holds it, and
// the usage commands hold it across their read, rename and rewrite of the files.
// A thread may take it again while it holds it.
class [[nodiscard]] UsageLogLock {
public:
    UsageLogLock();
    ~UsageLogLock();
    UsageLogLock(const UsageLogLock&) = delete;
    UsageLogLock& operator=(const UsageLogLock&) = delete;
};

// Appends one stretch line to "usage.jsonl" in the data directory, unless the
// app has no usage name or the file is over its limit. Failures are silent.
void append_usage_stretch(const std::filesystem::path& data_dir, std::string_view app, std::int64_t at,
                          std::uint64_t ms, bool new_visit);

// The whole file, or the empty text when it is missing, unreadable or not UTF-8.
std::string read_text_or_empty(const std::filesystem::path& path);
// The whole file, or the empty text when it is missing or unreadable. For logs
// whose lines are judged one by one: a bad byte costs its line, not the file.
std::string read_log_or_empty(const std::filesystem::path& path);

// The records of "usage.taken.jsonl" text that are at most 30 days old, in order.
std::vector<Record> read_usage_records(std::string_view text, std::int64_t now);

// Rewrites "usage.taken.jsonl" through "usage.taken.jsonl.tmp" and a rename;
// no records removes it (a missing file is no failure).
Result<void, std::string> write_usage_taken(const std::filesystem::path& data_dir,
                                            const std::vector<Record>& records);

std::string usage_record_id(std::string_view app, std::int64_t at, std::uint64_t ms);

// Per-app, per-UTC-day records of stretch lines, in the order their buckets opened.
std::vector<Record> records_from_stretches(std::string_view text, std::int64_t now);

// A first run: neither "usage.known" in the data directory nor the second path exists.
bool is_fresh_install(const std::optional<std::filesystem::path>& data_dir,
                      const std::optional<std::filesystem::path>& second);

}  // namespace halvorin
