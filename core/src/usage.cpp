/*
 * Turns foreground time of app windows into log lines and folds those lines into usage records for
 * each day and app. A small state machine over an optional open stretch yields time increments,
 * which are appended to a log in the data directory as compact JSON lines. The log text is later
 * folded into records, which have a line format of their own and are read back with a 30-day cut.
 * Parsers answer nullopt for a line they cannot accept and the readers skip it, so one broken line
 * does not spoil the rest. Appending and rewriting share one process-wide lock that a thread may
 * take again while holding it.
 */
#include "halvorin/core/usage.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"
#include "log_append.hpp"
#include "saturating.hpp"

namespace halvorin {

namespace {

using json::Json;

constexpr std::int64_t kDayMillis = 86'400'000;
constexpr std::int64_t kThirtyDaysMillis = 2'592'000'000;
// Lines stamped up to one minute ahead of now are still counted; later ones are skipped.
constexpr std::int64_t kFutureSlackMs = 60'000;
// A line that claims 30,000,000 ms is counted as 21,600,000.
constexpr std::uint64_t kMaxCountedMs = 21'600'000;


using detail::saturating_add;

// A line is older than 30 days when at + 30 days lies before now.
bool is_older_than_thirty_days(std::int64_t at, std::int64_t now) {
    // The sum saturates so that an at near the int64 maximum cannot overflow; a line exactly 30
    // days old is kept.
    return saturating_add(at, kThirtyDaysMillis) < now;
}

// Dereferences field unchecked, so the caller must pass a real pointer. A negative number is
// refused just like a value of the wrong type.
std::optional<std::int64_t> non_negative_i64(const Json* field) {
    auto n = json::as_i64(*field);
    if (!n || *n < 0) return std::nullopt;
    return n;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // An empty file still gives an empty string: inserting no characters sets failbit on bytes,
    // but here only the input stream is tested.
    if (in.bad()) return std::nullopt;
    return std::move(bytes).str();
}

// Found means its metadata can be read (links followed).
bool can_be_found(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

// constinit makes the mutex usable before any dynamic initialisation has run.
constinit std::mutex g_usage_mutex;
// Number of UsageLogLock objects the current thread holds; only the steps from 0 to 1 and back
// touch the mutex.
thread_local unsigned t_usage_depth = 0;

}  // namespace

// Measures the time since the previous tick and hands it out as an increment. Nothing is returned
// for a gap of 0, a gap above kMaxStretchGapMs or a stretch that has run longer than
// kMaxStretchSpanMs. With last_tick at 1,000 a tick at 6,000 yields 5,000 ms, provided both limits
// allow it.
std::optional<StretchIncrement> tick_foreground_stretch(std::optional<OpenStretch>& open, std::uint64_t t) {
    if (!open) return std::nullopt;
    // A clock that went back gives a gap of 0 instead of an unsigned wrap to a huge number.
    const std::uint64_t gap = t > open->last_tick ? t - open->last_tick : 0;
    // Moves even when the gap is then rejected, so rejected time is dropped and not added to the
    // next increment.
    open->last_tick = t;
    const std::uint64_t since_start = t > open->start ? t - open->start : 0;
    if (gap < 1 || gap > kMaxStretchGapMs || since_start > kMaxStretchSpanMs) return std::nullopt;
    StretchIncrement increment{open->label, gap, open->new_visit};
    // Cleared only once an increment goes out, so a rejected first tick leaves the visit to be
    // counted by the next accepted one.
    open->new_visit = false;
    return increment;
}

// Applies a focus change; the increment returned belongs to the label being left, not to the new
// one. If A last ticked at 1,000 and B gains focus at 4,000, A gets 3,000 ms and B opens at 4,000.
// Gaining focus again with the same label changes nothing.
std::optional<StretchIncrement> switch_foreground_stretch(std::optional<OpenStretch>& open,
                                                          std::string_view label, Focus focus,
                                                          std::uint64_t t) {
    const bool same = open && open->label == label;
    if (focus == Focus::Lost) {
        // A loss reported for another label must not close the stretch that is open now.
        if (!same) return std::nullopt;
        auto increment = tick_foreground_stretch(open, t);
        open.reset();
        return increment;
    }
    if (same) return std::nullopt;
    auto increment = tick_foreground_stretch(open, t);
    // Start and last tick are both t, so the new label earns nothing until a later tick.
    open = OpenStretch{std::string(label), t, t, true};
    return increment;
}

// A label without a leading underscore is returned as it is, without a slug check. Of the others,
// only a tool label whose rest passes check_slug keeps a name of its own; the remainder is counted
// as launcher.
std::string window_app_name(std::string_view label) {
    if (!label.starts_with("_")) return std::string(label);
    constexpr std::string_view kToolPrefix = "_tool-";
    if (label.starts_with(kToolPrefix)) {
        if (auto slug = check_slug(label.substr(kToolPrefix.size()))) return *slug;
    }
    return "launcher";
}

// Folds built and names beginning with u- into one name. It runs both when a line is written and
// when it is folded, so lines that already hold other spellings end in the same bucket.
std::optional<std::string> usage_app_name(std::string_view app) {
    if (app == "built" || app.starts_with("u-")) return std::string("built");
    return check_slug(app);
}

std::string stretch_line(const Stretch& stretch) {
    json::OrderedJson out = json::OrderedJson::object();
    out["app"] = stretch.app;
    out["at"] = stretch.at;
    out["ms"] = stretch.ms;
    out["v"] = stretch.v;
    return json::dump_compact(out) + "\n";
}

std::optional<Stretch> parse_stretch_line(std::string_view line) {
    try {
        auto parsed = json::parse_strict(line);
        if (!parsed) return std::nullopt;
        auto fields = json::record_fields(*parsed, {"app", "at", "ms", "v"});
        if (!fields) return std::nullopt;
        // The indexes follow the order of the names passed to record_fields, so the two must be
        // changed together.
        const auto& f = *fields;
        auto app = json::as_text(*f[0]);
        auto at = non_negative_i64(f[1]);
        auto ms = json::as_u64(*f[2]);
        auto v = json::as_u32(*f[3]);
        // Any 32-bit v is accepted here; records_from_stretches later skips values above 1.
        if (!app || !at || !ms || !v) return std::nullopt;
        return Stretch{std::string(*app), *at, *ms, *v};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

json::OrderedJson usage_record_json(const Record& record) {
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = record.id;
    out["at"] = record.at;
    if (record.app) out["app"] = *record.app;
    out["seconds"] = record.seconds;
    out["visits"] = record.visits;
    return out;
}

std::string usage_record_line(const Record& record) { return json::dump_compact(usage_record_json(record)) + "\n"; }

std::optional<Record> parse_usage_record_line(std::string_view line) {
    try {
        auto parsed = json::parse_strict(line);
        if (!parsed) return std::nullopt;
        auto fields = json::record_fields(*parsed, {"id", "at", "app", "seconds", "visits"});
        if (!fields) return std::nullopt;
        const auto& f = *fields;
        Record record;
        auto id = json::as_text(*f[0]);
        auto at = non_negative_i64(f[1]);
        auto seconds = non_negative_i64(f[3]);
        auto visits = json::as_u32(*f[4]);
        if (!id || !at || !seconds || !visits) return std::nullopt;
        // Only app may be null, meaning a record without an app; a value that is neither null nor
        // text fails the whole line.
        if (!f[2]->is_null()) {
            auto app = json::as_text(*f[2]);
            if (!app) return std::nullopt;
            record.app = std::string(*app);
        }
        record.id = std::string(*id);
        record.at = *at;
        record.seconds = *seconds;
        record.visits = *visits;
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Only the outermost lock of a thread takes the mutex. A caller already holding one can therefore
// call append_usage_stretch or write_usage_taken, which lock for themselves, without deadlock.
UsageLogLock::UsageLogLock() {
    if (t_usage_depth == 0) g_usage_mutex.lock();
    ++t_usage_depth;
}

// Must run on the thread that made the lock, because the depth is counted for each thread.
UsageLogLock::~UsageLogLock() {
    if (--t_usage_depth == 0) g_usage_mutex.unlock();
}

void append_usage_stretch(const std::filesystem::path& data_dir, std::string_view app, std::int64_t at,
                          std::uint64_t ms, bool new_visit) {
    auto name = usage_app_name(app);
    if (!name) return;
    try {
        const std::string line = stretch_line(Stretch{*name, at, ms, new_visit ? 1u : 0u});
        const std::filesystem::path path = data_dir / kUsageLogName;
        UsageLogLock hold;
        detail::append_log_line(path.c_str(), line, kUsageLogLimit, detail::LogSync::None);
    } catch (const std::exception&) {
        // Usage writing is silent; the increment is lost.
    }
}

// A missing file, a failed read and invalid UTF-8 all give the same empty text.
std::string read_text_or_empty(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes || !utf8::is_valid(*bytes)) return {};
    return std::move(*bytes);
}

// Unlike read_text_or_empty this does not check UTF-8, so a bad byte does not discard the whole
// log.
std::string read_log_or_empty(const std::filesystem::path& path) { return read_whole_file(path).value_or(""); }

std::vector<Record> read_usage_records(std::string_view text, std::int64_t now) {
    std::vector<Record> records;
    for (std::string_view line : split(text, '\n')) {
        auto record = parse_usage_record_line(line);
        if (record && !is_older_than_thirty_days(record->at, now)) records.push_back(std::move(*record));
    }
    return records;
}

Result<void, std::string> write_usage_taken(const std::filesystem::path& data_dir,
                                            const std::vector<Record>& records) {
    const std::filesystem::path path = data_dir / kUsageTakenName;
    UsageLogLock hold;
    // No records means no file, rather than an empty one.
    if (records.empty()) return remove_state_file(path);
    std::string text;
    for (const Record& record : records) text += usage_record_line(record);
    std::filesystem::path temp = path;
    temp += ".tmp";
    return write_file_through(temp, path, text);
}

// Depends only on its arguments, so folding the same log again gives the same id. The separators
// matter: without them notes, 12, 3 and notes, 1, 23 would both hash notes123.
std::string usage_record_id(std::string_view app, std::int64_t at, std::uint64_t ms) {
    std::string text(app);
    text += '|';
    text += std::to_string(at);
    text += '|';
    text += std::to_string(ms);
    return hex_u64(fnv1a64(text));
}

// Buckets keep the order in which their first counted line appears. The id comes from that first
// line, with its uncapped ms, while at moves to the latest line of the bucket.
std::vector<Record> records_from_stretches(std::string_view text, std::int64_t now) {
    struct Bucket {
        std::string id;
        std::string app;
        std::int64_t at = 0;
        std::uint64_t total_ms = 0;
        std::uint32_t visits = 0;
    };
    std::vector<Bucket> buckets;
    // Holds indexes, not pointers, because buckets may reallocate while it grows.
    std::map<std::pair<std::int64_t, std::string>, std::size_t> bucket_of;  // (day, app)
    const std::int64_t latest = saturating_add(now, kFutureSlackMs);

    for (std::string_view line : split(text, '\n')) {
        auto stretch = parse_stretch_line(line);
        if (!stretch) continue;
        auto name = usage_app_name(stretch->app);
        if (!name) continue;
        if (stretch->at > latest || is_older_than_thirty_days(stretch->at, now) || stretch->v > 1) continue;
        const std::uint64_t counted = std::min(stretch->ms, kMaxCountedMs);
        // Values of at from 172,800,000 to 259,199,999 all fall on day 2.
        auto key = std::make_pair(stretch->at / kDayMillis, *name);
        auto found = bucket_of.find(key);
        if (found == bucket_of.end()) {
            bucket_of.emplace(std::move(key), buckets.size());
            // Braced initialisers are evaluated left to right, so the id is computed from name
            // before name is moved away.
            buckets.push_back(Bucket{usage_record_id(*name, stretch->at, stretch->ms), std::move(*name), stretch->at,
                                     counted, stretch->v});
            continue;
        }
        Bucket& bucket = buckets[found->second];
        bucket.total_ms += counted;  // each line adds at most six hours
        // v is 0 or 1 here, so stopping at the maximum is enough to keep the count from wrapping.
        bucket.visits = bucket.visits == std::numeric_limits<std::uint32_t>::max() ? bucket.visits
                                                                                    : bucket.visits + stretch->v;
        bucket.at = std::max(bucket.at, stretch->at);
    }

    std::vector<Record> records;
    for (Bucket& bucket : buckets) {
        // The division to seconds happens after summing, so short lines add up: 600 ms and 600 ms
        // give 1 second, while a bucket of 999 ms is left out.
        if (bucket.total_ms < 1000) continue;
        records.push_back(Record{std::move(bucket.id), bucket.at, std::move(bucket.app),
                                 static_cast<std::int64_t>(bucket.total_ms / 1000), bucket.visits});
    }
    return records;
}

bool is_fresh_install(const std::optional<std::filesystem::path>& data_dir,
                      const std::optional<std::filesystem::path>& second) {
    // An unknown location answers false, so it does not pass for a new install.
    if (!data_dir || !second) return false;
    return !can_be_found(*data_dir / kUsageKnownName) && !can_be_found(*second);
}

}  // namespace halvorin
