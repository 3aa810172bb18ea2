/*
 * Turns JSON payloads of crash and hang diagnostics into crash records and appends them to a log.
 * Installing stores the log path in a slot that is set once; a later delivery reads the slot,
 * parses each payload and appends its records, and does nothing while the slot is empty. The
 * lookup helpers answer with null or an empty optional for what is absent or of the wrong shape,
 * so an odd diagnostic gives a sparser record instead of an error.
 */
#include "halvorin/crash/diagnostics.hpp"

#include <exception>
#include <utility>

#include "halvorin/core/json.hpp"

namespace halvorin::crash {
namespace {

using json::Json;

struct DiagnosticGroup {
    std::string_view member;
    CrashKind kind;
};

// Crash diagnostics are written before hangs.
constexpr DiagnosticGroup kGroups[] = {
    {"crashDiagnostics", CrashKind::NativeCrash},
    {"hangDiagnostics", CrashKind::Hang},
};

// The result points into object and is valid only as long as that is. A value that is not an
// object counts as having no members, so lookups can be chained without type checks.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    if (!value) return std::nullopt;
    auto text = json::as_text(*value);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// A non-null result has at least one element, which is what lets the callers use front() on it.
const Json* non_empty_array(const Json* value) {
    return value && value->is_array() && !value->empty() ? value : nullptr;
}

// An integer signal wins over the kind: a hang with signal 11 is "SIGSEGV", a hang without one is
// "Hang", and a crash without one stays unnamed.
std::optional<std::string> what_of(const Json& metadata, CrashKind kind) {
    const Json* signal = member(metadata, "signal");
    if (signal && signal->is_number_integer()) {
        // An integer too large for 64 bits still names no known signal.
        return std::string(signal_name(json::as_i64(*signal).value_or(-1)));
    }
    if (kind == CrashKind::Hang) return std::string("Hang");
    return std::nullopt;
}

// The stack of the thread the diagnostic is about, else the first one.
const Json* chosen_stack(const Json& diagnostic) {
    const Json* tree = member(diagnostic, "callStackTree");
    const Json* stacks = tree ? non_empty_array(member(*tree, "callStacks")) : nullptr;
    if (!stacks) return nullptr;
    for (const Json& stack : *stacks) {
        const Json* attributed = member(stack, "threadAttributed");
        if (attributed && json::as_bool(*attributed) == true) return &stack;
    }
    return &stacks->front();
}

// The first root frame and then the first sub-frame of each, at most 32.
std::vector<Frame> frames_of(const Json& diagnostic) {
    std::vector<Frame> frames;
    const Json* stack = chosen_stack(diagnostic);
    const Json* roots = stack ? non_empty_array(member(*stack, "callStackRootFrames")) : nullptr;
    const Json* current = roots ? &roots->front() : nullptr;
    // The frame limit also bounds the walk on deep nesting: a chain of 40 stops after 32. An
    // element that is not an object still adds a frame, with both fields empty.
    while (current && frames.size() < kMaxCrashFrames) {
        Frame frame;
        frame.module = text_member(*current, "binaryName");
        if (const Json* offset = member(*current, "offsetIntoBinaryTextSegment")) frame.offset = json::as_u64(*offset);
        frames.push_back(std::move(frame));
        const Json* subframes = non_empty_array(member(*current, "subFrames"));
        current = subframes ? &subframes->front() : nullptr;
    }
    return frames;
}

CrashRecord record_of(const Json& diagnostic, CrashKind kind, std::uint64_t at) {
    CrashRecord record = new_crash_record(kind, at);
    const Json* metadata = member(diagnostic, "diagnosticMetaData");
    // Missing metadata is replaced by a value without members, so the lookups below need no null
    // checks and the record keeps its kind, time and frames.
    const Json& meta = metadata && metadata->is_object() ? *metadata : json::null_json();
    record.what = what_of(meta, kind);
    record.version = text_member(meta, "appVersion");
    record.os = text_member(meta, "osVersion");
    record.frames = frames_of(diagnostic);
    return record;
}

// Constant initialization makes the slot usable before any dynamic initializer runs. The tag keeps
// the destructor from freeing the path, so a thread still running at exit can go on using the
// pointer it got.
constinit LogPathSlot g_subscriber_log{LogPathSlot::ProcessWide{}};

class NoMetricKit final : public MetricSource {
public:
    bool manager_available() override { return false; }
    bool add_subscriber() override { return false; }
};

}  // namespace

// SIGBUS is 10 on macOS and 7 on Linux, so both numbers give that name. The views refer to string
// literals and stay valid for the whole run.
std::string_view signal_name(std::int64_t signal) {
    switch (signal) {
        case 4: return "SIGILL";
        case 5: return "SIGTRAP";
        case 6: return "SIGABRT";
        case 7: return "SIGBUS";
        case 8: return "SIGFPE";
        case 10: return "SIGBUS";
        case 11: return "SIGSEGV";
        default: return "Signal";
    }
}

std::vector<CrashRecord> records_from_payload(std::string_view payload_json, std::uint64_t at) {
    // Declared outside the try block so that records read before an exception are still returned.
    std::vector<CrashRecord> records;
    try {
        auto payload = json::parse_strict(payload_json);
        if (!payload) return records;
        for (const DiagnosticGroup& group : kGroups) {
            const Json* diagnostics = member(*payload, group.member);
            if (!diagnostics || !diagnostics->is_array()) continue;
            std::size_t taken = 0;
            for (const Json& diagnostic : *diagnostics) {
                // The count is compared before it is raised, so the 21st diagnostic finds 20 and
                // ends the loop. It starts again at zero for the next group.
                if (taken++ == kMaxDiagnosticsPerKind) break;
                records.push_back(record_of(diagnostic, group.kind, at));
            }
        }
    } catch (const std::exception&) {
        // Out of memory on a huge payload: it gives what was read so far.
    }
    return records;
}

LogPathSlot::~LogPathSlot() {
    if (!process_wide_) delete value_.load(std::memory_order_acquire);
}

bool LogPathSlot::set(std::filesystem::path path) {
    auto* fresh = new std::filesystem::path(std::move(path));
    const std::filesystem::path* expected = nullptr;
    // Only the first caller replaces the null; a later or concurrent one fails here and frees its
    // own copy, so a published pointer never changes. The release half pairs with the acquire load
    // in get, so a reader that sees the pointer also sees the finished path.
    if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
}

LogPathSlot& subscriber_log_path() noexcept { return g_subscriber_log; }

void on_diagnostic_payloads(const std::vector<std::optional<std::string>>& payloads, const LogPathSlot& slot) {
    const std::filesystem::path* log = slot.get();
    if (!log) return;
    for (const auto& payload : payloads) {
        if (!payload) continue;
        // The time of delivery, not of the failure: the payload does not say.
        const std::uint64_t at = now_ms();
        for (const CrashRecord& record : records_from_payload(*payload, at)) append_crash_record(*log, record);
    }
}

MetricSource& system_metric_source() {
    static NoMetricKit source;
    return source;
}

bool install_metric_subscriber(const std::filesystem::path& log_path, LogPathSlot& slot, MetricSource& source) {
    // The slot comes first because it guards against a second subscription, and because a delivery
    // may follow as soon as the subscriber is added. The path stays set when no manager exists, so
    // a later call returns false here.
    if (!slot.set(log_path)) return false;
    if (!source.manager_available()) return false;
    return source.add_subscriber();
}

}  // namespace halvorin::crash
