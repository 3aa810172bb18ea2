#include "halvorin/app/update.hpp"

#include <cstdio>
#include <utility>

#include "halvorin/framework/dialogs.hpp"

namespace halvorin::app {

std::string update_dialog_message(std::string_view version) {
    return "Halvorin " + std::string(version) +
           " is ready to install. It takes a few seconds; your apps reopen where you left them.";
}

std::string install_failed_message(std::string_view version, std::string_view reason) {
    return "Halvorin " + std::string(version) + " could not be installed: " + std::string(reason) +
           ". Halvorin goes on with the version you have.";
}

std::string restart_failed_message(std::string_view version, std::string_view reason) {
    return "Halvorin " + std::string(version) + " is installed but could not be started: " + std::string(reason) +
           ". It starts the next time you open Halvorin.";
}

namespace {

// The person agreed and waits for the restart: a failure must not pass unseen.
void tell_failure(const framework::App& app, std::string message) {
    auto* dialogs = app.state().try_get<framework::Dialogs>();
    if (dialogs == nullptr) return;
    framework::MessageDialog dialog;
    dialog.kind = framework::MessageKind::warning;
    dialog.title = std::string(kUpdateDialogTitle);
    dialog.message = std::move(message);
    (void)framework::message_and_wait(*dialogs, dialog);
}

// "Restart now" is yes; "Later", any other close and an answer that cannot be
// had are no.
bool person_wants_restart(const framework::App& app, const AvailableUpdate& update) {
    auto* dialogs = app.state().try_get<framework::Dialogs>();
    if (dialogs == nullptr) return false;
    framework::MessageDialog dialog;
    dialog.kind = framework::MessageKind::info;
    dialog.title = std::string(kUpdateDialogTitle);
    dialog.message = update_dialog_message(update.version);
    dialog.buttons = {std::string(kRestartNowButton), std::string(kLaterButton)};
    // The check runs on the blocking pool and waits there: one such question
    // at a time, and the main loop (every window, the exit) goes on meanwhile.
    auto answer = framework::message_and_wait(*dialogs, dialog);
    return answer && *answer && **answer == 0;
}

void schedule_check(const framework::App& app, SelfUpdaterMaker make, std::chrono::seconds wait,
                    std::function<void()> scheduled) {
    app.runtime().after(wait, [app, make = std::move(make), scheduled]() mutable {
        // The check waits on the network and on the person: the blocking pool.
        app.runtime().spawn_blocking([app, make = std::move(make), scheduled = std::move(scheduled)]() mutable {
            if (auto done = run_update_check(app, make); !done) {
                std::fprintf(stderr, "updater: %s\n", done.error().c_str());
            }
            // Measured from the end of this check, so an open dialog delays the next.
            schedule_check(app, std::move(make), kUpdateCheckInterval, std::move(scheduled));
        });
    });
    if (scheduled) scheduled();
}

}  // namespace

Result<void, std::string> run_update_check(const framework::App& app, const SelfUpdaterMaker& make) {
    auto updater = make();
    if (!updater) return err(updater.error());
    auto found = (*updater)->check();
    if (!found) return err(found.error());
    if (!*found) return {};
    const AvailableUpdate& update = **found;
    // A release installed by an earlier "Restart now" whose restart a page
    // kept needs only the restart: nothing is downloaded or installed again.
    std::string prepared;
    if (!update.installed) {
        auto archive = (*updater)->download(update);
        if (!archive) return err(archive.error());
        prepared = std::move(*archive);
    }
    if (!person_wants_restart(app, update)) {
        if (!update.installed) (*updater)->discard(prepared);
        return {};
    }
    if (!update.installed) {
        if (auto installed = (*updater)->install(update, prepared); !installed) {
            tell_failure(app, install_failed_message(update.version, installed.error()));
            return err(installed.error());
        }
    }
    std::string failure = (*updater)->restart();
    tell_failure(app, restart_failed_message(update.version, failure));
    return err(std::move(failure));
}

void start_self_update_task(const framework::App& app, SelfUpdaterMaker make, std::function<void()> scheduled) {
    schedule_check(app, std::move(make), kFirstUpdateCheck, std::move(scheduled));
}

}  // namespace halvorin::app
