#pragma once
// The system's permission to show notifications, as the launcher asks for it:
// an authority answers once with a small code through a one-shot completion,
// and the code becomes "granted", "denied" or "default".

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/notifications.hpp"

namespace halvorin::app_host {

enum class PermissionCode { granted = 0, denied = 1, undecided = 2 };

// The reply for a code; no code (the completion was dropped uncalled) is "default".
std::string_view permission_reply(std::optional<PermissionCode> code);

// The codes of the system's completions: a request's granted flag (an error
// counts as not granted), and a settings query's authorisation status
// (2, 3, 4 granted; 1 denied; 0 and anything else undecided).
PermissionCode request_completion_code(bool granted);
PermissionCode settings_completion_code(long authorization_status);

// The sending end of a one-value channel. It sends at most once; dropped
// without sending, it closes the channel.
class PermissionCompletion {
public:
    PermissionCompletion(const PermissionCompletion&) = delete;
    PermissionCompletion& operator=(const PermissionCompletion&) = delete;
    PermissionCompletion(PermissionCompletion&&) noexcept = default;
    PermissionCompletion& operator=(PermissionCompletion&&) noexcept = default;
    ~PermissionCompletion();

    void complete(PermissionCode code);

private:
    friend class PermissionAnswer;
    struct Channel {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<PermissionCode> code;
        bool closed = false;
    };
    explicit PermissionCompletion(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    void close(std::optional<PermissionCode> code);

    std::shared_ptr<Channel> channel_;
};

// The receiving end: waits for the first code or the channel's closing.
class PermissionAnswer {
public:
    PermissionAnswer();
    PermissionCompletion completion();  // once
    std::optional<PermissionCode> wait() const;

private:
    std::shared_ptr<PermissionCompletion::Channel> channel_;
};

// Where the permission comes from. `query` hands the completion on and may
// complete it later from any thread.
class NotificationAuthority {
public:
    virtual ~NotificationAuthority() = default;
    virtual void query(bool request, PermissionCompletion done) = 0;
};

// The freedesktop desktop asks no consent: a present notification server is
// "granted" (asked or not, there is no prompt); none, or no notification
// service at all, is undecided.
class DesktopNotificationAuthority : public NotificationAuthority {
public:
    explicit DesktopNotificationAuthority(framework::Notifications* notifications)
        : notifications_(notifications) {}
    void query(bool request, PermissionCompletion done) override;

private:
    framework::Notifications* notifications_;
};

// The command's body with a given authority. Blocks until the authority
// answers: run it on the blocking pool.
Result<json::OrderedJson, HostError> notify_permission(framework::App& app, std::string_view caller_label,
                                                       bool request, NotificationAuthority& authority);

// The same with the desktop's authority over the app's notification service.
Result<json::OrderedJson, HostError> notify_permission(framework::App& app, std::string_view caller_label,
                                                       bool request);

}  // namespace halvorin::app_host
