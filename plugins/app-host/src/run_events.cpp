/*
 * Sends each framework run event to usage tracking, the window menu, the reminders refresh or the
 * code that decides how long the process lives. Closing the launcher while the shell still has
 * work only hides it and sets `launcher_closed`; focusing it again clears the flag. While the flag
 * is set, destroying the last other window ends the app, unless reminders still need the shell.
 * The handlers that use Reminders look it up with `try_get` and do without it when it is absent.
 */
#include "halvorin/app_host/run_events.hpp"

#include <string>
#include <string_view>

#include "halvorin/app_host/desktop_menu.hpp"
#include "halvorin/app_host/desktop_sign_in.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/usage.hpp"

namespace halvorin::app_host {

namespace {

using framework::RunEventKind;

// Some open window other than the launcher and `leaving`.
bool other_window_open(const framework::App& app, std::string_view leaving) {
    for (const std::string& label : app.window_labels()) {
        if (label != kLauncherLabel && label != leaving) return true;
    }
    return false;
}

void on_close_requested(const framework::App& app, const framework::RunEvent& event) {
    Reminders* reminders = app.state().try_get<Reminders>();
    if (reminders == nullptr) return;  // before the ready event: the window simply closes
    if (event.label != kLauncherLabel) {
        request_reminders_refresh(*reminders);
        return;
    }
    // With no other window open and no reminders needing the shell, the close goes through. One
    // open app window is enough to keep the launcher.
    if (!other_window_open(app, kLauncherLabel) && !reminders_need_shell(*reminders)) return;
    // The shell still has work: keep the launcher, hidden.
    event.prevent();
    // The flag is set whether or not hiding works, since the result of hide is dropped.
    reminders->launcher_closed.store(true);
    if (auto launcher = app.window(kLauncherLabel)) (void)launcher->hide();
}

void on_destroyed(const framework::App& app, const std::string& label) {
    Reminders* reminders = app.state().try_get<Reminders>();
    if (reminders == nullptr || label == kLauncherLabel) return;
    if (!reminders->launcher_closed.load()) return;
    if (reminders_need_shell(*reminders)) return;
    // The dying window's own label is left out, so it cannot keep the app alive if it is still
    // listed.
    if (other_window_open(app, label)) return;
    app.exit(kLastWindowExitCode);
}

void on_focused(const framework::App& app, const std::string& label) {
    usage_focus_switch(app, label, Focus::Gained);
    if (label == kLauncherLabel) {
        // The launcher is in use again, so closing the last app window must no longer end the
        // process.
        if (Reminders* reminders = app.state().try_get<Reminders>()) reminders->launcher_closed.store(false);
    }
    rebuild_window_menu(app, label);
}

void on_reopen(const framework::App& app) {
    if (app.state().try_get<Reminders>() == nullptr) return;
    show_launcher(app);
    open_notified_app(app, std::nullopt);
}

}  // namespace

void on_run_event(const framework::App& app, const framework::RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::exit:
            usage_tick(app);
            break;
        case RunEventKind::window_focused:
            on_focused(app, event.label);
            break;
        case RunEventKind::window_blurred:
            usage_focus_switch(app, event.label, Focus::Lost);
            break;
        case RunEventKind::window_close_requested:
            on_close_requested(app, event);
            break;
        case RunEventKind::window_destroyed:
            // The focus loss is recorded first, because on_destroyed may exit the app.
            usage_focus_switch(app, event.label, Focus::Lost);
            on_destroyed(app, event.label);
            break;
        case RunEventKind::menu:
            on_menu_event(app, event.menu_id);
            break;
        case RunEventKind::reopen:
            on_reopen(app);
            break;
        case RunEventKind::ready:
        case RunEventKind::exit_requested:
            break;
    }
}

}  // namespace halvorin::app_host
