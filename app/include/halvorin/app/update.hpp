#pragma once
// The self-update task: a check 20 s after the setup hook and 6 hours after the
// end of each check; a found release is downloaded, offered in a dialog, and on
// "Restart now" installed and started.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app {

inline constexpr std::chrono::seconds kFirstUpdateCheck{20};
inline constexpr std::chrono::seconds kUpdateCheckInterval{21'600};
inline constexpr std::string_view kUpdateDialogTitle = "Update Halvorin";
inline constexpr std::string_view kRestartNowButton = "Restart now";
inline constexpr std::string_view kLaterButton = "Later";

// A release the endpoint offers: its version text and where its signed archive is.
struct AvailableUpdate {
    std::string version;
    std::string url;
    std::string signature;  // the minisign signature file's text
    // Already installed by an earlier "Restart now" whose restart a page kept:
    // only the restart is left to offer.
    bool installed = false;
};

// What the task asks of the platform's self-updater, in this order.
class SelfUpdater {
public:
    virtual ~SelfUpdater() = default;
    // Nothing when no newer release is offered.
    virtual Result<std::optional<AvailableUpdate>, std::string> check() = 0;
    // Downloads the archive, verifies it against the update-signing key and
    // readies it to install, so that what can be checked is checked before the
    // person is asked. Gives what install and discard take.
    virtual Result<std::string, std::string> download(const AvailableUpdate& update) = 0;
    virtual Result<void, std::string> install(const AvailableUpdate& update, const std::string& prepared) = 0;
    // The person said "Later": the readied copy goes.
    virtual void discard(const std::string& prepared) = 0;
    // Starts the installed copy in place of this process; returns only on failure.
    virtual std::string restart() = 0;
};

using SelfUpdaterMaker = std::function<Result<std::unique_ptr<SelfUpdater>, std::string>()>;

std::string update_dialog_message(std::string_view version);
// What the person is told when the update they agreed to cannot be made.
std::string install_failed_message(std::string_view version, std::string_view reason);
std::string restart_failed_message(std::string_view version, std::string_view reason);

// One check: make, check, download, ask, install and restart. Runs on the
// blocking pool (the dialog's wait blocks it). An error is the line's text.
Result<void, std::string> run_update_check(const framework::App& app, const SelfUpdaterMaker& make);

// Starts the endless task on the application's run time. `scheduled` (for
// tests that drive the clock) is called each time the next check's timer is
// set: once here, then at the end of each check.
void start_self_update_task(const framework::App& app, SelfUpdaterMaker make, std::function<void()> scheduled = {});

}  // namespace halvorin::app
