#pragma once
// Notifications without a server: shown ones are recorded; taps and other
// actions are played by tests.

#include <mutex>
#include <vector>

#include "halvorin/framework/headless/script.hpp"
#include "halvorin/framework/notifications.hpp"

namespace halvorin::framework::headless {

class HeadlessNotifications : public Notifications {
public:
    Result<void> show(const Notification& notification) override;
    void on_action(NotificationListener listener) override;
    bool server_present() override;

    void set_server_present(bool present);
    std::vector<Notification> shown() const;
    // The person clicks the last shown notification with the id (action "tap");
    // false when none was shown.
    bool tap(std::uint32_t id);
    bool act(std::uint32_t id, const std::string& action, std::optional<std::string> input = std::nullopt);
    // An action for a notification the service does not know (no id, no extras).
    void act_unknown(const std::string& action);
    // Op: "show".
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

private:
    void deliver(const NotificationAction& action);

    mutable std::mutex mutex_;
    std::vector<Notification> shown_;
    std::vector<NotificationListener> listeners_;
    bool present_ = true;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
