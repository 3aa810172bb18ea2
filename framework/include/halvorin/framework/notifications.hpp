#pragma once
// Local notifications. The default action (the person clicking the notification
// itself) is reported as the action "tap" with the shell's own id and extras.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

struct Notification {
    std::uint32_t id = 0;  // the caller's own id, handed back with its actions
    std::string title;
    std::string body;
    std::optional<std::string> icon_path;
    std::map<std::string, std::string> extras;  // name → JSON text of the value
};

struct NotificationAction {
    std::string action;                  // "tap" for the default action
    std::optional<std::string> input;    // text the person typed, when any
    std::optional<std::uint32_t> id;     // the caller's id, when the notification is known
    std::map<std::string, std::string> extras;
};
using NotificationListener = std::function<void(const NotificationAction& action)>;

inline constexpr const char* kTapAction = "tap";

class Notifications {
public:
    virtual ~Notifications() = default;
    virtual Result<void> show(const Notification& notification) = 0;
    // A notification server is there to show notifications now (the desktop
    // asks no consent, so this is all the permission there is).
    virtual bool server_present() = 0;
    // Listeners run for every action, in the order they were added.
    virtual void on_action(NotificationListener listener) = 0;
};

// A body for a server that reads markup in bodies ("body-markup"): &, <, >, '
// and " as entities. Titles are plain text to every server.
std::string escape_notification_markup(const std::string& text);

}  // namespace halvorin::framework
