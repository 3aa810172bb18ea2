#include "halvorin/app/update.hpp"

#include <cstdio>
#include <utility>

#include "halvorin/framework/dialogs.hpp"

namespace halvorin::app {

std::string update_dialog_message(std::string_view version) {
    return "Halvorin " + std::string(version) +
           " is ready to install. It takes a few seconds; your apps reopen where you left them.";
}

namespace {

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
    auto answer = dialogs->message(dialog);
    return answer && *answer && **answer == 0;
}

void schedule_check(const framework::App& app, SelfUpdaterMaker make, std::chrono::seconds wait) {
    app.runtime().after(wait, [app, make = std::move(make)]() mutable {
        // The check waits on the network and on the person: the blocking pool.
        app.runtime().spawn_blocking([app, make = std::move(make)]() mutable {
            if (auto done = run_update_check(app, make); !done) {
                std::fprintf(stderr, "updater: %s\n", done.error().c_str());
            }
            // Measured from the end of this check, so an open dialog delays the next.
            schedule_check(app, std::move(make), kUpdateCheckInterval);
        });
    });
}

}  // namespace

Result<void, std::string> run_update_check(const framework::App& app, const SelfUpdaterMaker& make) {
    auto updater = make();
    if (!updater) return err(updater.error());
    auto found = (*updater)->check();
    if (!found) return err(found.error());
    if (!*found) return {};
    const AvailableUpdate& update = **found;
    auto archive = (*updater)->download(update);
    if (!archive) return err(archive.error());
    if (!person_wants_restart(app, update)) return {};
    if (auto installed = (*updater)->install(update, *archive); !installed) return err(installed.error());
    return err((*updater)->restart());
}

void start_self_update_task(const framework::App& app, SelfUpdaterMaker make) {
    schedule_check(app, std::move(make), kFirstUpdateCheck);
}

}  // namespace halvorin::app
