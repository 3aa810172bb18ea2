#include "halvorin/app_host/crash.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "halvorin/app_host/helpers.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;

// An uncaught exception or a noexcept breach carries no source location.
constexpr std::string_view kTerminateFile = "terminate";

std::atomic<std::terminate_handler> g_previous_terminate{nullptr};

[[noreturn]] void record_then_terminate() noexcept {
    record_panic(kTerminateFile, 0);
    if (std::terminate_handler previous = g_previous_terminate.load(std::memory_order_acquire)) previous();
    std::abort();
}

}  // namespace

void install_terminate_handler() {
    std::terminate_handler current = std::get_terminate();
    if (current == &record_then_terminate) return;
    g_previous_terminate.store(current, std::memory_order_release);
    std::set_terminate(&record_then_terminate);
}

void install_crash_capture(const std::string& version_text, const std::optional<fs::path>& data_dir,
                           const CrashCaptureTargets& targets) {
    if (!data_dir) return;
    std::optional<std::string> os = targets.system_version ? targets.system_version() : macos_version();
    std::error_code ignored;
    fs::create_directories(*data_dir, ignored);
    targets.reporter->set(CrashReporter{*data_dir / kCrashLogName, version_text, std::move(os)});
    if (targets.install_terminate_handler) install_terminate_handler();
    if (const CrashReporter* reporter = targets.reporter->get()) {
        crash::install_metric_subscriber(reporter->log_path, *targets.subscriber_log, *targets.metrics);
    }
}

void install_crash_capture(const framework::App& app, const std::string& version_text) {
    auto data_dir = app.paths().app_data_dir();
    install_crash_capture(version_text, data_dir ? std::optional<fs::path>(*data_dir) : std::nullopt);
}

}  // namespace halvorin::app_host
