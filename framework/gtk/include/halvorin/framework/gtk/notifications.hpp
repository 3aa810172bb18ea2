#pragma once
// Local notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/notifications.hpp"

extern "C" {
typedef struct _GDBusConnection GDBusConnection;
}

namespace halvorin::framework::gtk {

class DbusNotifications : public Notifications {
public:
    // `dispatch` runs the listeners of one action (default: on the main thread,
    // where the server's signals arrive).
    explicit DbusNotifications(std::string app_name, std::function<void(std::function<void()>)> dispatch = {});
    ~DbusNotifications() override;

    Result<void> show(const Notification& notification) override;
    void on_action(NotificationListener listener) override;
    // The server's well-known name has an owner on the session bus.
    bool server_present() override;

    // Called from the bus's signal handler.
    void deliver(const std::string& sender, std::uint32_t server_id, const std::string& action_key);
    void forget(const std::string& sender, std::uint32_t server_id);

private:
    struct Shown {
        std::uint32_t id;
        std::map<std::string, std::string> extras;
    };
    Result<GDBusConnection*> connection();
    Result<std::string> server_owner(GDBusConnection* bus);
    bool server_reads_markup(GDBusConnection* bus);

    std::string app_name_;
    std::function<void(std::function<void()>)> dispatch_;
    std::mutex mutex_;
    GDBusConnection* bus_ = nullptr;
    unsigned action_subscription_ = 0;
    unsigned closed_subscription_ = 0;
    std::optional<bool> markup_;
    std::string owner_;  // unique name of the server that shows ours
    std::map<std::uint32_t, Shown> shown_;  // by the server's id
    std::deque<std::uint32_t> shown_order_;
    std::vector<NotificationListener> listeners_;
};

}  // namespace halvorin::framework::gtk
