#pragma once
// Crash capture, the first step of the plugin's set-up: the crash reporter, the
// terminate handler in front of the previous one, and the subscriber to the
// system's crash diagnostics. And the launcher's crash commands, which read,
// compact and hand over the crash log.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/helpers.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/crash/diagnostics.hpp"

namespace halvorin::framework {
class App;
}  // namespace halvorin::framework

namespace halvorin::app_host {

// Where crash capture puts what it sets; the process's own values unless a
// test hands in its own.
struct CrashCaptureTargets {
    CrashReporterSlot* reporter = &crash_reporter();
    crash::LogPathSlot* subscriber_log = &crash::subscriber_log_path();
    crash::MetricSource* metrics = &crash::system_metric_source();
    std::function<std::optional<std::string>()> system_version;  // macos_version when empty
    bool install_terminate_handler = true;
};

// The set-up step. `data_dir` is the application data directory, nothing when
// it could not be resolved (then the shell runs without crash capture). Never
// fails and prints nothing.
void install_crash_capture(const std::string& version_text, const std::optional<std::filesystem::path>& data_dir,
                           const CrashCaptureTargets& targets = {});

// The set-up step with the application's data directory.
void install_crash_capture(const framework::App& app, const std::string& version_text);

// Puts a handler in front of the current terminate handler: it appends a
// "panic" record to the process's crash log, then runs the previous handler,
// then aborts. Installing it again changes nothing.
void install_terminate_handler();

// The launcher's crash commands, on the reporter's log (nothing set up: [] or
// null, no file touched); `now` is the wall clock in ms since 1970. Each writes
// the log back as loading made it: merged, cut and checked.
//
// The records, each with its "fingerprint"; `system_version` fills "os" where a
// record has none.
Result<json::OrderedJson, HostError> crash_records(const framework::App& app, std::string_view caller,
                                                   std::uint64_t now,
                                                   const CrashReporterSlot& slot = crash_reporter(),
                                                   const std::optional<std::string>& system_version = macos_version());
// Forgets the records the launcher has handed on.
Result<json::OrderedJson, HostError> crash_done(const framework::App& app, std::string_view caller,
                                                const std::vector<std::string>& ids, std::uint64_t now,
                                                const CrashReporterSlot& slot = crash_reporter());
// Removes the log.
Result<json::OrderedJson, HostError> crash_clear(const framework::App& app, std::string_view caller,
                                                 const CrashReporterSlot& slot = crash_reporter());

}  // namespace halvorin::app_host

// A broken invariant: the crash record is written, then the process aborts.
#define HALVORIN_ENSURE(condition, message)         \
    do {                                            \
        if (!(condition)) HALVORIN_PANIC(message);  \
    } while (false)
