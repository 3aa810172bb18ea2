/*
 * Records shown notifications and plays back a user's actions on them to the registered listeners.
 * An action on a known id carries that notification's extras, while an unknown one carries just
 * its name. Both go through deliver, which calls the listeners without holding mutex_.
 */
#include "halvorin/framework/headless/notifications.hpp"

namespace halvorin::framework::headless {

Result<void> HeadlessNotifications::show(const Notification& notification) {
    if (auto failure = failures_.take("show")) return error(*failure);
    std::lock_guard lock(mutex_);
    // With no server present the notification is refused and not recorded, so it cannot be acted
    // on later.
    if (!present_) return error("no notification server");
    shown_.push_back(notification);
    return {};
}

void HeadlessNotifications::on_action(NotificationListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

bool HeadlessNotifications::server_present() {
    std::lock_guard lock(mutex_);
    return present_;
}

void HeadlessNotifications::set_server_present(bool present) {
    std::lock_guard lock(mutex_);
    present_ = present;
}

std::vector<Notification> HeadlessNotifications::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

bool HeadlessNotifications::tap(std::uint32_t id) { return act(id, kTapAction); }

bool HeadlessNotifications::act(std::uint32_t id, const std::string& action, std::optional<std::string> input) {
    NotificationAction event;
    {
        std::lock_guard lock(mutex_);
        // rend() stands for "not found". The search runs from the newest entry back, so an id
        // shown twice yields the extras of its latest showing.
        auto found = shown_.rend();
        for (auto it = shown_.rbegin(); it != shown_.rend(); ++it) {
            if (it->id == id) {
                found = it;
                break;
            }
        }
        if (found == shown_.rend()) return false;
        event.action = action;
        event.input = std::move(input);
        event.id = id;
        event.extras = found->extras;
    }
    deliver(event);
    return true;
}

void HeadlessNotifications::act_unknown(const std::string& action) {
    NotificationAction event;
    event.action = action;
    deliver(event);
}

void HeadlessNotifications::deliver(const NotificationAction& action) {
    std::vector<NotificationListener> listeners;
    {
        std::lock_guard lock(mutex_);
        // Working on a copy lets a listener register another one; the newcomer first hears the
        // next action.
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(action);
}

}  // namespace halvorin::framework::headless
