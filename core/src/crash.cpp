/*
 * Keeps a crash log with one JSON object per line, from writing single records to loading a
 * reduced list. Writers go through append_crash_line or rewrite_locked, which rely on one process
 * mutex and a per-thread depth counter. Loading parses and cleans each line, sorts by time, drops
 * near-duplicates, merges repeats and keeps the newest records. Panics first try to build their
 * line on the stack and only try the lock, since a dying thread must not block. A reporter has to
 * be set in the slot first, or record_crash and record_panic do nothing.
 */
#include "halvorin/core/crash.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/usage.hpp"
#include "halvorin/core/utf8.hpp"
#include "log_append.hpp"
#include "saturating.hpp"

namespace halvorin {

namespace {

using json::Json;

// Indexed by the numeric value of CrashKind in both directions, so the order must match the
// enumerators. The names are also what the log stores: renaming one makes parse_crash_line refuse
// the lines already written with it.
constexpr std::array<std::string_view, 8> kKindNames = {
    "panic", "crash", "native_crash", "anr", "low_memory", "init_failure", "web_process", "hang"};

constexpr std::uint64_t kDayMs = 86'400'000;
constexpr std::uint64_t kThirtyDaysMs = 2'592'000'000;
constexpr std::uint64_t kNearDuplicateMs = 15'000;
constexpr std::size_t kMaxWhatBytes = 96;
constexpr std::size_t kMaxFunctionChars = 160;
constexpr std::size_t kMaxShortNameBytes = 80;
constexpr std::size_t kMaxVersionChars = 20;

using detail::saturating_add;

bool is_short_name_char(char c) {
    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
}

bool is_function_char(char c) {
    return is_ascii_alnum(c) || std::string_view("_$.:<>&*~, ()[]{}#=+-").find(c) != std::string_view::npos;
}

// A text that fails here is dropped whole by parse_crash_line, not shortened, while the rest of
// the record stays.
bool what_is_valid(std::string_view what) {
    if (what.empty() || what.size() > kMaxWhatBytes || !is_ascii_letter(what.front())) return false;
    return std::all_of(what.begin(), what.end(), [](char c) {
        return is_ascii_alnum(c) || c == '.' || c == '_' || c == '$' || c == '-';
    });
}

// Takes what follows the last slash, backslash or exclamation mark, so "app.jar!lib/x.so" gives
// "x.so" and a path ending in a separator gives nothing. The result points into path and must not
// outlive it; nothing is allocated, which lets the panic path use it.
std::optional<std::string_view> short_file_name_view(std::string_view path) {
    const auto cut = path.find_last_of("/\\!");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (name.empty() || name.size() > kMaxShortNameBytes) return std::nullopt;
    if (!std::all_of(name.begin(), name.end(), is_short_name_char)) return std::nullopt;
    return name;
}

// ---- reading one line ----

// record_fields gives the shared null for a member that is not there at all.
bool is_missing(const Json* field) { return field == &json::null_json(); }

// A text member with an empty default: missing is "", null or another type refuses.
bool read_text_field(const Json* field, std::string& out) {
    if (is_missing(field)) {
        out.clear();
        return true;
    }
    auto text = json::as_text(*field);
    if (!text) return false;
    out = std::string(*text);
    return true;
}

// An optional text member: missing and null are absent, another type refuses.
bool read_optional_text(const Json* field, std::optional<std::string>& out) {
    if (field->is_null()) {
        out.reset();
        return true;
    }
    auto text = json::as_text(*field);
    if (!text) return false;
    out = std::string(*text);
    return true;
}

// The reader returns an optional, and an empty one means a wrong type or range, which refuses the
// value instead of treating it as absent.
template <class Int, class Reader>
bool read_optional_number(const Json* field, std::optional<Int>& out, Reader reader) {
    if (field->is_null()) {
        out.reset();
        return true;
    }
    auto n = reader(*field);
    if (!n) return false;
    out = *n;
    return true;
}

std::optional<Frame> read_frame(const Json& value) {
    auto fields = json::record_fields(value, {"function", "module", "line", "offset"});
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    Frame frame;
    if (!read_optional_text(f[0], frame.function)) return std::nullopt;
    if (!read_optional_text(f[1], frame.module)) return std::nullopt;
    if (!read_optional_number(f[2], frame.line, [](const Json& j) { return json::as_u32(j); })) return std::nullopt;
    if (!read_optional_number(f[3], frame.offset, [](const Json& j) { return json::as_u64(j); })) return std::nullopt;
    return frame;
}

bool read_frames(const Json* field, std::vector<Frame>& out) {
    out.clear();
    if (is_missing(field)) return true;
    if (!field->is_array()) return false;
    out.reserve(std::min<std::size_t>(field->size(), kMaxCrashFrames));
    for (const Json& item : *field) {
        auto frame = read_frame(item);
        if (!frame) return false;
        // Frames past the limit are still read before being left out, so a malformed frame refuses
        // the whole line wherever it stands.
        if (out.size() < kMaxCrashFrames) out.push_back(std::move(*frame));
    }
    return true;
}

// The members as the file holds them, before any rule is applied.
struct RawLine {
    CrashRecord record;
    std::string kind;
    std::string process;
};

std::optional<RawLine> read_raw_line(std::string_view line) {
    auto parsed = json::parse_strict(line);
    if (!parsed) return std::nullopt;
    auto fields = json::record_fields(*parsed, {"id", "at", "kind", "what", "version", "os", "process", "app",
                                                "foreground", "frames", "count"});
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    RawLine raw;
    CrashRecord& r = raw.record;
    if (!read_text_field(f[0], r.id)) return std::nullopt;
    if (is_missing(f[1])) {
        r.at = 0;
    } else if (auto at = json::as_u64(*f[1])) {
        r.at = *at;
    } else {
        return std::nullopt;
    }
    if (!read_text_field(f[2], raw.kind)) return std::nullopt;
    if (!read_optional_text(f[3], r.what)) return std::nullopt;
    if (!read_optional_text(f[4], r.version)) return std::nullopt;
    if (!read_optional_text(f[5], r.os)) return std::nullopt;
    if (!read_text_field(f[6], raw.process)) return std::nullopt;
    if (!read_optional_text(f[7], r.app)) return std::nullopt;
    if (!read_optional_number(f[8], r.foreground, [](const Json& j) { return json::as_bool(j); })) {
        return std::nullopt;
    }
    if (!read_frames(f[9], r.frames)) return std::nullopt;
    if (is_missing(f[10])) {
        r.count = 0;
    } else if (auto count = json::as_u32(*f[10])) {
        r.count = *count;
    } else {
        return std::nullopt;
    }
    return raw;
}

// Unknown text, including the empty text of a missing member, becomes Other, whereas an unknown
// kind refuses the line.
CrashProcess process_of(std::string_view text) {
    if (text == "main") return CrashProcess::Main;
    if (text == "web") return CrashProcess::Web;
    return CrashProcess::Other;
}

// Every id starting with "u-" collapses to "built", so records without frames from such apps can
// share a signature. Other ids have to pass check_slug.
std::optional<std::string> clean_app(const std::optional<std::string>& app) {
    if (!app) return std::nullopt;
    if (*app == "built" || app->starts_with("u-")) return std::string("built");
    return check_slug(*app);
}

std::optional<std::string> clean_function(const std::optional<std::string>& function) {
    if (!function) return std::nullopt;
    // The cut comes before the check, so a bad character beyond the limit does no harm, while one
    // inside it drops the whole name.
    const std::string_view cut = utf8::take_chars(*function, kMaxFunctionChars);
    if (cut.empty() || !std::all_of(cut.begin(), cut.end(), is_function_char)) return std::nullopt;
    return std::string(cut);
}

// Full module paths shrink to bare file names here. A line or offset alone does not keep a frame:
// without a function or a module it is removed.
void clean_frames(std::vector<Frame>& frames) {
    for (Frame& frame : frames) {
        frame.function = clean_function(frame.function);
        frame.module = short_file_name(frame.module);
    }
    std::erase_if(frames, [](const Frame& frame) { return !frame.function && !frame.module; });
}

// Accepts times from 30 days back to one day ahead. The lower bound adds to `at` rather than
// subtracting from `now`, so a small `now` cannot wrap below zero, and the sums saturate at the
// top. The 0 given for a missing time is refused.
bool at_is_in_window(std::uint64_t at, std::uint64_t now) {
    return at >= 1 && at <= saturating_add(now, kDayMs) && saturating_add(at, kThirtyDaysMs) >= now;
}

// ---- loading ----

bool is_anchor(const CrashRecord& r) {
    return r.kind == CrashKind::Panic || (r.kind == CrashKind::Crash && !r.frames.empty());
}

// Subtracts the smaller from the larger, because the unsigned difference would otherwise wrap.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Whether an anchor time in the ascending list lies less than 15 s from `at`.
bool near_any(const std::vector<std::uint64_t>& sorted_times, std::uint64_t at) {
    // Only the first time not before `at` and the one just ahead of it in the list can be nearest,
    // so two checks are enough. With times 1000 and 40000 and `at` 20000, the gaps are 20000 and
    // 19000, so neither is near.
    auto it = std::lower_bound(sorted_times.begin(), sorted_times.end(), at);
    if (it != sorted_times.end() && distance(*it, at) < kNearDuplicateMs) return true;
    return it != sorted_times.begin() && distance(*std::prev(it), at) < kNearDuplicateMs;
}

// Records of kinds that a panic or a crash with frames already explains.
void drop_near_duplicates(std::vector<CrashRecord>& records) {
    std::vector<std::uint64_t> panic_or_crash;  // every anchor
    std::vector<std::uint64_t> crash_with_frames;
    for (const CrashRecord& r : records) {
        if (!is_anchor(r)) continue;
        panic_or_crash.push_back(r.at);
        if (r.kind == CrashKind::Crash) crash_with_frames.push_back(r.at);
    }
    // All anchor times are collected before anything is erased, so an anchor that comes after a
    // record counts as well. A native crash gives way to a panic or a crash with frames; a crash
    // without frames gives way only to a crash with frames, so a nearby panic leaves it in place.
    std::erase_if(records, [&](const CrashRecord& r) {
        if (r.kind == CrashKind::NativeCrash) return near_any(panic_or_crash, r.at);
        if (r.kind == CrashKind::Crash && r.frames.empty()) return near_any(crash_with_frames, r.at);
        return false;
    });
}

// Repeats of one failure within a day become one record with a count.
std::vector<CrashRecord> merge_repeats(std::vector<CrashRecord> records) {
    using Key = std::pair<std::string, std::optional<std::string>>;
    std::vector<CrashRecord> result;
    // Per signature and version, the result entries still inside the window,
    // oldest first. Records arrive in ascending time, so an entry that falls out
    // of one record's window is out of every later record's window too.
    std::map<Key, std::deque<std::size_t>> open;
    for (CrashRecord& record : records) {
        auto& entries = open[Key{crash_signature(record), record.version}];
        while (!entries.empty() && record.at - result[entries.front()].at >= kDayMs) entries.pop_front();
        if (!entries.empty()) {
            CrashRecord& kept = result[entries.front()];
            // The id is a hash of time and signature, so a record with the kept one's id is taken
            // as a second copy of the same event and adds nothing. The sum is made in 64 bits so
            // it cannot wrap before the cap applies.
            if (kept.id != record.id) {
                kept.count = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(std::uint64_t{kept.count} + record.count, kMaxCrashCount));
            }
            continue;
        }
        entries.push_back(result.size());
        result.push_back(std::move(record));
    }
    return result;
}

// ---- the lock ----

// The one crash-log lock; the depth lets a holder append or rewrite again.
constinit std::mutex g_crash_log_mutex;
// How many holds this thread has on the mutex. Above zero the thread must not lock again, because
// std::mutex is not recursive.
thread_local unsigned t_crash_log_depth = 0;

enum class LockWait { Wait, TryOnly };

// A panicking thread must never block: when another thread holds the lock it
// appends without it (at worst that line races a rewrite).
void append_crash_line(const std::filesystem::path& log, std::string_view line, LockWait wait) noexcept {
    const char* path = log.c_str();
    // This thread already holds the lock, for instance when the change callback of
    // update_crash_log appends or panics, so it writes directly.
    if (t_crash_log_depth > 0) {
        detail::append_log_line(path, line, kCrashLogLimit, detail::LogSync::Full);
        return;
    }
    const bool locked = wait == LockWait::Wait ? (g_crash_log_mutex.lock(), true) : g_crash_log_mutex.try_lock();
    // Raised only when the lock was really taken, so that the lowering and unlocking below match
    // it.
    if (locked) ++t_crash_log_depth;
    detail::append_log_line(path, line, kCrashLogLimit, detail::LogSync::Full);
    if (locked) {
        --t_crash_log_depth;
        g_crash_log_mutex.unlock();
    }
}

// The caller must hold the crash-log lock. An empty list removes the file instead of leaving an
// empty one, and a record that cannot be turned into a line is left out of the new text.
Result<void, std::string> rewrite_locked(const std::filesystem::path& log, const std::vector<CrashRecord>& records) {
    if (records.empty()) return remove_state_file(log);
    std::string text;
    for (const CrashRecord& record : records) {
        if (auto line = crash_record_line(record)) text += *line;
    }
    return write_state_file(log, text);
}

// ---- the panic line, built on the stack ----

class StackLine {
public:
    void put(std::string_view text) {
        // size_ never exceeds kCapacity, so the subtraction cannot wrap. The overflow flag stays
        // set: a later, shorter piece may still be stored, so the text is usable only if ok()
        // holds at the end.
        if (text.size() > kCapacity - size_) {
            overflow_ = true;
            return;
        }
        std::copy(text.begin(), text.end(), data_.begin() + static_cast<std::ptrdiff_t>(size_));
        size_ += text.size();
    }
    void put_number(std::uint64_t n) {
        char digits[24];
        auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), n);
        if (ec != std::errc()) {
            overflow_ = true;
            return;
        }
        put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    // A JSON string of printable ASCII; anything else is left to the full writer.
    bool put_json_text(std::string_view text) {
        put("\"");
        for (char c : text) {
            // Bytes above 0x7f are refused whether char is signed or not: they are either
            // negative, and so below 0x20, or above 0x7e. A refusal leaves an unfinished string in
            // the buffer, and the caller must discard it.
            if (c < 0x20 || c > 0x7e) return false;
            if (c == '"' || c == '\\') put("\\");
            put(std::string_view(&c, 1));
        }
        put("\"");
        return true;
    }
    bool ok() const { return !overflow_; }
    std::string_view view() const { return std::string_view(data_.data(), size_); }

private:
    static constexpr std::size_t kCapacity = 2048;
    std::array<char, kCapacity> data_{};
    std::size_t size_ = 0;
    bool overflow_ = false;
};

// The same bytes crash_record_line gives for the panic record.
bool build_panic_line(StackLine& out, std::uint64_t at, std::string_view file, std::uint32_t line,
                      const CrashReporter& reporter) {
    out.put(R"({"id":"","at":)");
    out.put_number(at);
    out.put(R"(,"kind":"panic","what":"Panic","version":)");
    if (!out.put_json_text(reporter.version)) return false;
    if (reporter.os) {
        out.put(R"(,"os":)");
        if (!out.put_json_text(*reporter.os)) return false;
    }
    out.put(R"(,"process":"main","frames":[{)");
    if (auto name = short_file_name_view(file)) {
        out.put(R"("function":")");
        // Needs no JSON escaping, since short_file_name_view lets through only ASCII letters,
        // digits, dot, underscore, plus and hyphen.
        out.put(*name);
        out.put(":");
        out.put_number(line);
        out.put(R"(",)");
    }
    out.put(R"("module":)");
    if (!out.put_json_text(file)) return false;
    out.put(R"(,"line":)");
    out.put_number(line);
    out.put("}]}\n");
    return out.ok();
}

// Heap-using counterpart of build_panic_line; both must describe the same frame, or one panic site
// would get two signatures.
CrashRecord panic_record(std::uint64_t at, std::string_view file, std::uint32_t line) {
    CrashRecord record = new_crash_record(CrashKind::Panic, at);
    record.what = "Panic";
    Frame frame;
    if (auto name = short_file_name_view(file)) frame.function = std::string(*name) + ":" + std::to_string(line);
    frame.module = std::string(file);
    frame.line = line;
    record.frames.push_back(std::move(frame));
    return record;
}

// Fills only what the record lacks, so a version or os already set by the caller wins.
void complete_from_reporter(CrashRecord& record, const CrashReporter& reporter) {
    if (!record.version) record.version = reporter.version;
    if (!record.os && reporter.os) record.os = reporter.os;
}

void write_stderr(std::string_view text) noexcept {
    // Continues after partial writes and retries when a signal interrupts; other failures end it
    // silently. Raw write leaves nothing in a stream buffer that std::abort would discard.
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// constinit makes the slot ready before any dynamic initialisation, so code that runs in static
// initialisers can already use it.
constinit CrashReporterSlot g_process_slot{CrashReporterSlot::ProcessWide{}};

}  // namespace

std::string_view crash_kind_name(CrashKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<CrashKind> parse_crash_kind(std::string_view text) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == text) return static_cast<CrashKind>(i);
    }
    return std::nullopt;
}

std::string_view crash_process_name(CrashProcess process) {
    switch (process) {
        case CrashProcess::Main: return "main";
        case CrashProcess::Web: return "web";
        case CrashProcess::Other: return "other";
    }
    return "other";
}

// A clock set before 1970 gives 0, a time that at_is_in_window refuses when the log is loaded.
std::uint64_t now_ms() noexcept {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

CrashRecord new_crash_record(CrashKind kind, std::uint64_t at) {
    CrashRecord record;
    record.kind = kind;
    record.at = at;
    return record;
}

json::OrderedJson crash_record_json(const CrashRecord& record) {
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = record.id;
    out["at"] = record.at;
    out["kind"] = std::string(crash_kind_name(record.kind));
    if (record.what) out["what"] = *record.what;
    if (record.version) out["version"] = *record.version;
    if (record.os) out["os"] = *record.os;
    out["process"] = std::string(crash_process_name(record.process));
    if (record.app) out["app"] = *record.app;
    if (record.foreground) out["foreground"] = *record.foreground;
    if (!record.frames.empty()) {
        json::OrderedJson frames = json::OrderedJson::array();
        for (const Frame& frame : record.frames) {
            json::OrderedJson f = json::OrderedJson::object();
            if (frame.function) f["function"] = *frame.function;
            if (frame.module) f["module"] = *frame.module;
            if (frame.line) f["line"] = *frame.line;
            if (frame.offset) f["offset"] = *frame.offset;
            frames.push_back(std::move(f));
        }
        out["frames"] = std::move(frames);
    }
    // A count of 1 is left out. Reading gives 0 for a missing count, and parse_crash_line clamps
    // that back to 1.
    if (record.count > 1) out["count"] = record.count;
    return out;
}

std::optional<std::string> crash_record_line(const CrashRecord& record) {
    try {
        return json::dump_compact(crash_record_json(record)) + "\n";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Bad structure, an unknown kind or a time outside the window refuses the line. An unusable what,
// version, os or app only clears that member, and the record survives.
std::optional<CrashRecord> parse_crash_line(std::string_view line, std::uint64_t now) {
    try {
        auto raw = read_raw_line(line);
        if (!raw) return std::nullopt;
        auto kind = parse_crash_kind(raw->kind);
        if (!kind) return std::nullopt;
        CrashRecord record = std::move(raw->record);
        record.kind = *kind;
        if (!at_is_in_window(record.at, now)) return std::nullopt;
        if (record.what && !what_is_valid(*record.what)) record.what.reset();
        record.version = normalise_version_text(record.version);
        record.os = normalise_version_text(record.os);
        record.process = process_of(raw->process);
        record.app = clean_app(record.app);
        clean_frames(record.frames);
        record.count = std::clamp<std::uint32_t>(record.count, 1, kMaxCrashCount);
        // The id stored in the line is ignored, which is why a panic line can carry an empty one.
        // This step must come last, because the hash covers the cleaned fields.
        record.id = crash_record_id(record);
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Identifies a failure without its time or version; merge_repeats adds the version to its key
// itself. A panic in the main process with one frame "a.cpp:12" gives
// "panic|main|Panic||a.cpp:12".
std::string crash_signature(const CrashRecord& record) {
    std::string frames_part;
    // Only the first four frames count, so stacks that differ deeper down are treated as the same
    // failure.
    const std::size_t shown = std::min<std::size_t>(record.frames.size(), 4);
    for (std::size_t i = 0; i < shown; ++i) {
        const Frame& frame = record.frames[i];
        if (i > 0) frames_part += '|';
        if (frame.function) {
            frames_part += *frame.function;
        } else {
            // A frame without a function is named by module and hexadecimal offset: "x.so" with
            // offset 255 gives "x.so+ff". A 64-bit value needs at most 16 hex digits, so the
            // buffer is large enough.
            char hex[17];
            auto [end, ec] = std::to_chars(std::begin(hex), std::end(hex), frame.offset.value_or(0), 16);
            frames_part += frame.module.value_or("");
            frames_part += '+';
            frames_part.append(hex, ec == std::errc() ? end : hex);
        }
    }
    // The app matters only when there are no frames; with frames, the same stack in two apps gives
    // one signature.
    const std::string app_part = record.frames.empty() ? record.app.value_or("") : "";
    std::string signature(crash_kind_name(record.kind));
    signature += '|';
    signature += crash_process_name(record.process);
    signature += '|';
    signature += record.what.value_or("");
    signature += '|';
    signature += app_part;
    signature += '|';
    signature += frames_part;
    return signature;
}

std::string crash_record_id(const CrashRecord& record) {
    return hex_u64(fnv1a64(std::to_string(record.at) + "|" + crash_signature(record)));
}

std::vector<CrashRecord> load_crash_records(std::string_view text, std::uint64_t now) {
    std::vector<CrashRecord> records;
    for (std::string_view line : split(text, '\n')) {
        // A line that does not parse is skipped, so a torn write costs only the lines it touched.
        if (auto record = parse_crash_line(line, now)) records.push_back(std::move(*record));
    }
    // The later steps need ascending time. The sort is stable, so among records of the same
    // millisecond the one written first stays first and is the one that merging keeps.
    std::stable_sort(records.begin(), records.end(),
                     [](const CrashRecord& a, const CrashRecord& b) { return a.at < b.at; });
    // Must run before merging, which keeps only the first time of each group: a native crash
    // beside the second of two equal panics would otherwise lose its anchor and stay.
    drop_near_duplicates(records);
    records = merge_repeats(std::move(records));
    if (records.size() > kMaxCrashRecordsKept) {
        // The oldest records are at the front, so the newest ones remain.
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxCrashRecordsKept));
    }
    return records;
}

std::optional<std::string> short_file_name(std::optional<std::string_view> path) {
    if (!path) return std::nullopt;
    auto name = short_file_name_view(*path);
    if (!name) return std::nullopt;
    return std::string(*name);
}

// Takes the first run of digits and dots, up to 20 characters, without trailing dots: "Android
// 14.1.2-beta" gives "14.1.2" and "v7." gives "7". Text without a digit gives nullopt.
std::optional<std::string> normalise_version_text(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto first = std::find_if(text->begin(), text->end(), is_ascii_digit);
    if (first == text->end()) return std::nullopt;
    std::string out;
    for (auto it = first; it != text->end() && out.size() < kMaxVersionChars; ++it) {
        if (!is_ascii_digit(*it) && *it != '.') break;
        out += *it;
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    if (out.empty()) return std::nullopt;
    return out;
}

// Only the outermost holder on a thread locks, so locks can be nested. The object must be
// destroyed on the thread that created it, since the depth is per thread and a std::mutex has to
// be unlocked by its owner.
CrashLogLock::CrashLogLock() {
    if (t_crash_log_depth == 0) g_crash_log_mutex.lock();
    ++t_crash_log_depth;
}

CrashLogLock::~CrashLogLock() {
    if (--t_crash_log_depth == 0) g_crash_log_mutex.unlock();
}

void append_crash_record(const std::filesystem::path& log, const CrashRecord& record) {
    try {
        auto line = crash_record_line(record);
        if (!line) return;
        append_crash_line(log, *line, LockWait::Wait);
    } catch (const std::exception&) {
        // Appending is silent: the record is lost.
    }
}

Result<void, std::string> rewrite_crash_log(const std::filesystem::path& log,
                                            const std::vector<CrashRecord>& records) {
    CrashLogLock hold;
    return rewrite_locked(log, records);
}

Result<std::vector<CrashRecord>, std::string> update_crash_log(
    const std::filesystem::path& log, std::uint64_t now,
    const std::function<void(std::vector<CrashRecord>&)>& change) {
    // One hold covers reading, changing and writing, so a waiting append from another thread lands
    // after the rewrite instead of being overwritten. The callback should add records through the
    // vector: a line it appends to the file is replaced by the rewrite below.
    CrashLogLock hold;
    std::vector<CrashRecord> records = load_crash_records(read_log_or_empty(log), now);
    // The callback may be empty; the call then just writes the log back in its cleaned and merged
    // form.
    if (change) change(records);
    auto written = rewrite_locked(log, records);
    if (!written) return err(written.error());
    return records;
}

CrashReporterSlot::~CrashReporterSlot() {
    // A process-wide slot keeps its reporter to the end, so a crash recorded during shutdown can
    // still read it.
    if (!process_wide_) delete value_.load(std::memory_order_acquire);
}

bool CrashReporterSlot::set(CrashReporter reporter) {
    auto* fresh = new CrashReporter(std::move(reporter));
    const CrashReporter* expected = nullptr;
    // Only the first reporter is installed; a later one is deleted and the call returns false. The
    // release half of the ordering publishes the finished object to threads that load the pointer
    // with acquire.
    if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
}

CrashReporterSlot& crash_reporter() noexcept { return g_process_slot; }

void record_crash(CrashRecord record, const CrashReporterSlot& slot) {
    const CrashReporter* reporter = slot.get();
    if (!reporter) return;
    try {
        complete_from_reporter(record, *reporter);
    } catch (const std::exception&) {
        return;
    }
    append_crash_record(reporter->log_path, record);
}

void record_panic(std::string_view file, std::uint32_t line, const CrashReporterSlot& slot) noexcept {
    const CrashReporter* reporter = slot.get();
    if (!reporter) return;
    const std::uint64_t at = now_ms();
    StackLine fast;
    // A false result can leave partial text in the buffer, so the fallback builds a new record
    // from the same time and never reuses it.
    if (build_panic_line(fast, at, file, line, *reporter)) {
        append_crash_line(reporter->log_path, fast.view(), LockWait::TryOnly);
        return;
    }
    // An unusual location (very long, or bytes that need escaping): the full writer.
    try {
        CrashRecord record = panic_record(at, file, line);
        complete_from_reporter(record, *reporter);
        if (auto text = crash_record_line(record)) append_crash_line(reporter->log_path, *text, LockWait::TryOnly);
    } catch (...) {
        // Out of memory while already failing: the record is lost.
    }
}

void panic_at(const char* file, std::uint32_t line, std::string_view message) noexcept {
    // A null file becomes an empty path. Its frame then has no function and an empty module, so
    // loading removes the frame, yet the panic itself is kept.
    const std::string_view where = file ? std::string_view(file) : std::string_view();
    // The log is written before stderr, so a blocked or closed stderr cannot cost the record.
    record_panic(where, line);
    char number[16];
    auto [end, ec] = std::to_chars(std::begin(number), std::end(number), line);
    write_stderr("panic at ");
    write_stderr(where);
    write_stderr(":");
    write_stderr(std::string_view(number, ec == std::errc() ? static_cast<std::size_t>(end - number) : 0));
    write_stderr(": ");
    write_stderr(message);
    write_stderr("\n");
    std::abort();
}

}  // namespace halvorin
