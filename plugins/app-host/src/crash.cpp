/*
 * Records crashes in a log under the app's data directory and lets the launcher read, acknowledge
 * and clear them. Installing capture fills the reporter slot with the log path, version and system
 * version, and hooks the terminate handler and the metric subscriber when asked or able to. The
 * three commands find the log through that same slot, so before capture is installed they answer
 * as if there were no records. They accept calls from the launcher alone and run on the blocking
 * pool.
 */
#include "halvorin/app_host/crash.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/usage.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;

// An uncaught exception or a noexcept breach carries no source location.
constexpr std::string_view kTerminateFile = "terminate";

// Atomic because the handler may run on whichever thread fails. The release store in
// install_terminate_handler pairs with the acquire load below.
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};

// Writes the record first, since the previous handler is not expected to return. The line is 0
// because there is no source position to give. The abort covers both having no previous handler
// and one that does return, as a terminate handler must not return.
[[noreturn]] void record_then_terminate() noexcept {
    record_panic(kTerminateFile, 0);
    if (std::terminate_handler previous = g_previous_terminate.load(std::memory_order_acquire)) previous();
    std::abort();
}

// The launcher's view of a record: an app it may not name is left out (and so
// out of the fingerprint too), and the running system stands in for a missing os.
json::OrderedJson crash_reply_element(CrashRecord record, ReportableApps& reportable,
                                      const std::optional<std::string>& system_version) {
    if (record.app && !reportable(*record.app)) record.app.reset();
    if (!record.os) record.os = system_version;
    json::OrderedJson element = crash_record_json(record);
    element["fingerprint"] = crash_signature(record);
    return element;
}

// Clamps before the cast: a clock reading of -1 would otherwise become the largest 64-bit value
// and put the time far in the future.
std::uint64_t crash_now_ms(const framework::App& app) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(command_now_ms(app), 0));
}

}  // namespace

// Calling this twice is harmless because of the check below. Without it the second call would save
// this handler as its own predecessor, and a crash would call it again and again.
void install_terminate_handler() {
    std::terminate_handler current = std::get_terminate();
    if (current == &record_then_terminate) return;
    // Saved before the new handler goes live, so a crash straight after set_terminate still finds
    // its predecessor.
    g_previous_terminate.store(current, std::memory_order_release);
    std::set_terminate(&record_then_terminate);
}

// Without a data directory nothing is installed and the slot is left as it was. The system_version
// hook in targets, when given, replaces macos_version.
void install_crash_capture(const std::string& version_text, const std::optional<fs::path>& data_dir,
                           const CrashCaptureTargets& targets) {
    if (!data_dir) return;
    std::optional<std::string> os = targets.system_version ? targets.system_version() : macos_version();
    std::error_code ignored;
    // An error here is not reported, so that start-up goes on even if the directory cannot be
    // made.
    fs::create_directories(*data_dir, ignored);
    targets.reporter->set(CrashReporter{*data_dir / kCrashLogName, version_text, std::move(os)});
    if (targets.install_terminate_handler) install_terminate_handler();
    // Read back from the slot, so the subscriber gets the path of the reporter that the slot
    // holds.
    if (const CrashReporter* reporter = targets.reporter->get()) {
        crash::install_metric_subscriber(reporter->log_path, *targets.subscriber_log, *targets.metrics);
    }
}

// Resolves the data directory from the app's paths and turns a failed lookup into nullopt, which
// the other overload takes as no capture.
void install_crash_capture(const framework::App& app, const std::string& version_text) {
    auto data_dir = app.paths().app_data_dir();
    install_crash_capture(version_text, data_dir ? std::optional<fs::path>(*data_dir) : std::nullopt);
}

// Reads the log through update_crash_log with no edit of its own, then shapes each record for the
// launcher. One ReportableApps serves the whole reply. An empty slot gives an empty array, not an
// error, so the launcher needs no special case.
Result<json::OrderedJson, HostError> crash_records(const framework::App& app, std::string_view caller,
                                                   std::uint64_t now, const CrashReporterSlot& slot,
                                                   const std::optional<std::string>& system_version) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    const CrashReporter* reporter = slot.get();
    if (!reporter) return json::OrderedJson::array();
    auto records = update_crash_log(reporter->log_path, now, {});
    if (!records) return err(crash_io_error(records.error()));

    ReportableApps reportable(app.state().get<AppHostState>());
    json::OrderedJson answer = json::OrderedJson::array();
    for (CrashRecord& record : *records) answer.push_back(crash_reply_element(std::move(record), reportable, system_version));
    return answer;
}

// Removes the records whose ids the launcher names. Ids that match nothing are ignored, so
// repeating the call does no harm. The edit is passed as a callback so that it applies to the
// records update_crash_log has loaded, not to a copy read earlier.
Result<json::OrderedJson, HostError> crash_done(const framework::App&, std::string_view caller,
                                                const std::vector<std::string>& ids, std::uint64_t now,
                                                const CrashReporterSlot& slot) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    const CrashReporter* reporter = slot.get();
    if (!reporter) return json::OrderedJson(nullptr);
    auto kept = update_crash_log(reporter->log_path, now, [&ids](std::vector<CrashRecord>& records) {
        std::erase_if(records, [&ids](const CrashRecord& record) {
            return std::find(ids.begin(), ids.end(), record.id) != ids.end();
        });
    });
    if (!kept) return err(crash_io_error(kept.error()));
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson, HostError> crash_clear(const framework::App&, std::string_view caller,
                                                 const CrashReporterSlot& slot) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    const CrashReporter* reporter = slot.get();
    if (!reporter) return json::OrderedJson(nullptr);
    // Replaces the contents with an empty list without going through the records, so this command
    // needs no current time.
    auto removed = rewrite_crash_log(reporter->log_path, {});
    if (!removed) return err(crash_io_error(removed.error()));
    return json::OrderedJson(nullptr);
}

// File work under the crash-log lock: on the blocking pool.
std::vector<CommandRow> crash_command_rows() {
    return {
        command_row("crash_records", CommandMode::blocking,
                    [](framework::App& app, std::string_view caller) {
                        return crash_records(app, caller, crash_now_ms(app));
                    }),
        command_row("crash_done", CommandMode::blocking,
                    [](framework::App& app, std::string_view caller, std::vector<std::string> ids) {
                        return crash_done(app, caller, ids, crash_now_ms(app));
                    },
                    arg::texts("ids")),
        command_row("crash_clear", CommandMode::blocking,
                    [](framework::App& app, std::string_view caller) { return crash_clear(app, caller); }),
    };
}

}  // namespace halvorin::app_host
