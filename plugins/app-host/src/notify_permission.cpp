/*
 * Answers a request for the notification permission with one of the words granted, denied or
 * default. The command runs in blocking mode: it makes a PermissionAnswer, hands the matching
 * PermissionCompletion to a NotificationAuthority and sleeps in wait() until that completion
 * closes. Both halves share one Channel with the mutex, the condition variable, the closed flag
 * and the code. A completion closes with a code through complete(), or with none when it is
 * destroyed unused, so a forgotten answer still ends the wait.
 */
#include "halvorin/app_host/notify_permission.hpp"

#include <utility>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/setup.hpp"

namespace halvorin::app_host {

std::string_view permission_reply(std::optional<PermissionCode> code) {
    // No code means the completion was dropped unanswered, which the caller sees just like
    // undecided.
    if (!code) return "default";
    switch (*code) {
        case PermissionCode::granted: return "granted";
        case PermissionCode::denied: return "denied";
        case PermissionCode::undecided: break;
    }
    return "default";
}

PermissionCode request_completion_code(bool granted) {
    return granted ? PermissionCode::granted : PermissionCode::denied;
}

PermissionCode settings_completion_code(long authorization_status) {
    switch (authorization_status) {
        case 2:  // authorized
        case 3:  // provisional
        case 4:  // ephemeral
            return PermissionCode::granted;
        case 1: return PermissionCode::denied;
        default: return PermissionCode::undecided;
    }
}

PermissionCompletion::~PermissionCompletion() { close(std::nullopt); }

void PermissionCompletion::complete(PermissionCode code) { close(code); }

void PermissionCompletion::close(std::optional<PermissionCode> code) {
    // Taken out first: a second send, or the drop after a send, finds nothing.
    std::shared_ptr<Channel> channel = std::move(channel_);
    if (!channel) return;
    {
        // The code and the closed flag change under one lock, so a waiter that sees closed also
        // sees the code that belongs to it.
        std::lock_guard lock(channel->mutex);
        channel->code = code;
        channel->closed = true;
    }
    channel->changed.notify_all();
}

PermissionAnswer::PermissionAnswer() : channel_(std::make_shared<PermissionCompletion::Channel>()) {}

PermissionCompletion PermissionAnswer::completion() { return PermissionCompletion(channel_); }

std::optional<PermissionCode> PermissionAnswer::wait() const {
    std::unique_lock lock(channel_->mutex);
    // The wait tests the flag, not the notification. A completion closed before wait() starts, as
    // the desktop authority does inside query(), therefore returns at once, and a spurious wake-up
    // goes back to sleep.
    channel_->changed.wait(lock, [&] { return channel_->closed; });
    return channel_->code;
}

// The request flag is ignored, as nobody is prompted here. A present notification server counts as
// granted; no server, or no Notifications object, gives undecided and so the reply default, not
// denied.
void DesktopNotificationAuthority::query(bool, PermissionCompletion done) {
    const bool present = notifications_ != nullptr && notifications_->server_present();
    done.complete(present ? PermissionCode::granted : PermissionCode::undecided);
}

Result<json::OrderedJson, HostError> notify_permission(framework::App&, std::string_view caller_label, bool request,
                                                       NotificationAuthority& authority) {
    // Checked before the authority is queried, so a refused caller cannot set off a prompt.
    if (caller_label != kLauncherLabel) return err(HostError::launcher_only());
    PermissionAnswer answer;
    authority.query(request, answer.completion());
    return json::OrderedJson(std::string(permission_reply(answer.wait())));
}

Result<json::OrderedJson, HostError> notify_permission(framework::App& app, std::string_view caller_label,
                                                       bool request) {
    DesktopNotificationAuthority authority(app.state().try_get<framework::Notifications>());
    return notify_permission(app, caller_label, request, authority);
}

// The authority may wait on the desktop: on the blocking pool, so no worker waits.
std::vector<CommandRow> notify_permission_command_rows() {
    auto body = [](framework::App& app, std::string_view label, bool request) {
        return notify_permission(app, label, request);
    };
    return {command_row("notify_permission", CommandMode::blocking, body, arg::flag("request"))};
}

}  // namespace halvorin::app_host
