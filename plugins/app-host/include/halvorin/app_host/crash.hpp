#pragma once
// Crash capture, the first step of the plugin's set-up: the crash reporter, the
// terminate handler in front of the previous one, and the subscriber to the
// system's crash diagnostics.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "halvorin/core/crash.hpp"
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

}  // namespace halvorin::app_host

// A broken invariant: the crash record is written, then the process aborts.
#define HALVORIN_ENSURE(condition, message)         \
    do {                                            \
        if (!(condition)) HALVORIN_PANIC(message);  \
    } while (false)
