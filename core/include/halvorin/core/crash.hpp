#pragma once
// Crash records and the crash log "crashes.jsonl": one JSON line per failure,
// checked, merged and cut to the newest 20 whenever the log is read.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin {

// In the order the reader lists them.
enum class CrashKind { Panic, Crash, NativeCrash, Anr, LowMemory, InitFailure, WebProcess, Hang };

std::string_view crash_kind_name(CrashKind kind);
std::optional<CrashKind> parse_crash_kind(std::string_view text);

enum class CrashProcess { Main, Web, Other };

std::string_view crash_process_name(CrashProcess process);

struct Frame {
    std::optional<std::string> function;
    std::optional<std::string> module;
    std::optional<std::uint32_t> line;
    std::optional<std::uint64_t> offset;

    friend bool operator==(const Frame&, const Frame&) = default;
};

// The crash log's name in the application data directory.
inline constexpr std::string_view kCrashLogName = "crashes.jsonl";
inline constexpr std::size_t kMaxCrashFrames = 32;
inline constexpr std::uint32_t kMaxCrashCount = 9999;
inline constexpr std::size_t kMaxCrashRecordsKept = 20;
// Nothing is appended once the log is larger than this.
inline constexpr std::uint64_t kCrashLogLimit = 65536;

struct CrashRecord {
    std::string id;  // empty until the record has been read back
    std::uint64_t at = 0;
    CrashKind kind = CrashKind::Panic;
    std::optional<std::string> what;
    std::optional<std::string> version;
    std::optional<std::string> os;
    CrashProcess process = CrashProcess::Main;
    std::optional<std::string> app;
    std::optional<bool> foreground;
    std::vector<Frame> frames;
    std::uint32_t count = 1;

    friend bool operator==(const CrashRecord&, const CrashRecord&) = default;
};

// Wall-clock milliseconds since 1970; 0 before 1970 or when it does not fit.
std::uint64_t now_ms() noexcept;

CrashRecord new_crash_record(CrashKind kind, std::uint64_t at);

// The record as a line object, members in line order, optional ones only when present.
json::OrderedJson crash_record_json(const CrashRecord& record);
// The record's line (compact JSON and "\n"); nothing when it cannot be written.
std::optional<std::string> crash_record_line(const CrashRecord& record);

// A checked and cleaned record, its id recomputed; nothing when the line is refused.
std::optional<CrashRecord> parse_crash_line(std::string_view line, std::uint64_t now);

std::string crash_signature(const CrashRecord& record);
// 16 lower-case hex digits of FNV-1a 64 over "{at}|{signature}".
std::string crash_record_id(const CrashRecord& record);

// The surviving records of a log text, oldest first: checked, near-duplicates
// of a panic or crash dropped, repeats merged, the newest 20 kept.
std::vector<CrashRecord> load_crash_records(std::string_view text, std::uint64_t now);

// The part after the last "/", "\" or "!" when it is 1 to 80 bytes of [A-Za-z0-9._+-].
std::optional<std::string> short_file_name(std::optional<std::string_view> path);
// From the first digit on while digits and "." follow, at most 20, no trailing ".".
std::optional<std::string> normalise_version_text(std::optional<std::string_view> text);

// The one lock of the crash log in this process, shared by every appender and
// every read-and-rewrite of the log. A thread may take it again while it holds it.
class [[nodiscard]] CrashLogLock {
public:
    CrashLogLock();
    ~CrashLogLock();
    CrashLogLock(const CrashLogLock&) = delete;
    CrashLogLock& operator=(const CrashLogLock&) = delete;
};

// Appends one line (size cap, O_APPEND, one write, fsync) under the crash-log
// lock. Every failure is silent.
void append_crash_record(const std::filesystem::path& log, const CrashRecord& record);

// Rewrites the log whole (through "crashes.tmp" and a rename) under the
// crash-log lock; no records removes it (a missing log is no failure).
Result<void, std::string> rewrite_crash_log(const std::filesystem::path& log,
                                            const std::vector<CrashRecord>& records);

// Loads the log, lets `change` edit the records and rewrites the log with the
// result, all under the crash-log lock so no appended line is lost in between.
// Gives the records written.
Result<std::vector<CrashRecord>, std::string> update_crash_log(
    const std::filesystem::path& log, std::uint64_t now,
    const std::function<void(std::vector<CrashRecord>&)>& change);

// Where the process's crash records go.
struct CrashReporter {
    std::filesystem::path log_path;
    std::string version;            // "{}.{}.{}"
    std::optional<std::string> os;  // the system's version text, when it could be read
};

// A reporter that is set at most once and then only read, from any thread and
// without a lock (a panicking thread reads it too). The process has one
// (`crash_reporter()`); tests make their own.
class CrashReporterSlot {
public:
    // The process's own slot keeps its value to the very end, so a thread that
    // panics while the process exits still finds it.
    struct ProcessWide {};

    constexpr CrashReporterSlot() = default;
    constexpr explicit CrashReporterSlot(ProcessWide) : process_wide_(true) {}
    ~CrashReporterSlot();
    CrashReporterSlot(const CrashReporterSlot&) = delete;
    CrashReporterSlot& operator=(const CrashReporterSlot&) = delete;

    // False, and the value is dropped, when the slot was set before.
    bool set(CrashReporter reporter);
    const CrashReporter* get() const noexcept { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<const CrashReporter*> value_{nullptr};
    bool process_wide_ = false;
};

CrashReporterSlot& crash_reporter() noexcept;

// Completes the record from the reporter (version, os) and appends it to the
// reporter's log; without a reporter nothing is written.
void record_crash(CrashRecord record, const CrashReporterSlot& slot = crash_reporter());

// The panic hook's body: a "panic" record with one frame for the source
// location. Safe on a panicking thread: no blocking lock, and the line is built
// on the stack unless the location is unusually long.
void record_panic(std::string_view file, std::uint32_t line,
                  const CrashReporterSlot& slot = crash_reporter()) noexcept;

// A broken invariant: records the panic, prints it on standard error and aborts.
[[noreturn]] void panic_at(const char* file, std::uint32_t line, std::string_view message) noexcept;

}  // namespace halvorin

#define HALVORIN_PANIC(message) ::halvorin::panic_at(__FILE__, __LINE__, (message))
