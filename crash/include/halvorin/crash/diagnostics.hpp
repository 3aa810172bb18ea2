#pragma once
// Crash and hang diagnostics that the system delivers about earlier runs of the
// shell, turned into crash records. The system side (the MetricKit subscriber)
// only exists on macOS; everything that reads a payload is plain C++.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/crash.hpp"

namespace halvorin::crash {

// At most this many diagnostics of each kind are read from one payload.
inline constexpr std::size_t kMaxDiagnosticsPerKind = 20;

// The `what` of a signal number: "SIGSEGV", "SIGBUS", … or "Signal".
std::string_view signal_name(std::int64_t signal);

// The records of one payload's JSON form, crash diagnostics first, every one
// with `at`. Invalid JSON gives no records; missing members give records with
// what there is.
std::vector<CrashRecord> records_from_payload(std::string_view payload_json, std::uint64_t at);

// A path set at most once and then only read, from any thread, without a lock.
class LogPathSlot {
public:
    struct ProcessWide {};

    constexpr LogPathSlot() = default;
    constexpr explicit LogPathSlot(ProcessWide) : process_wide_(true) {}
    ~LogPathSlot();
    LogPathSlot(const LogPathSlot&) = delete;
    LogPathSlot& operator=(const LogPathSlot&) = delete;

    // False, and the path is dropped, when the slot was set before.
    bool set(std::filesystem::path path);
    const std::filesystem::path* get() const noexcept { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<const std::filesystem::path*> value_{nullptr};
    bool process_wide_ = false;
};

// Where the subscriber of this process appends its records.
LogPathSlot& subscriber_log_path() noexcept;

// The body of the subscriber's delivery method: each element is one payload's
// JSON form (nothing when the payload had none). Appends every payload's
// records to the slot's log; does nothing while the slot is unset.
void on_diagnostic_payloads(const std::vector<std::optional<std::string>>& payloads,
                            const LogPathSlot& slot = subscriber_log_path());

// The system's diagnostics source, as far as the set-up needs it.
class MetricSource {
public:
    virtual ~MetricSource() = default;
    // Whether the system's metric manager exists in this process.
    virtual bool manager_available() = 0;
    // Registers the subscriber class and hands one subscriber to the manager;
    // false when the manager gave nothing to subscribe to.
    virtual bool add_subscriber() = 0;
};

// The source of this build: no metric manager exists outside macOS.
MetricSource& system_metric_source();

// Sets the slot to the crash log's path and, the first time only, subscribes to
// the system's diagnostics. True when a subscriber was registered.
bool install_metric_subscriber(const std::filesystem::path& log_path, LogPathSlot& slot = subscriber_log_path(),
                               MetricSource& source = system_metric_source());

}  // namespace halvorin::crash
