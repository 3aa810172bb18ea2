// The desktop's notification permission against a notification server of our
// own on a private session bus (run under its own dbus-run-session).

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "bus_server.hpp"
#include "halvorin/app_host/notify_permission.hpp"
#include "halvorin/framework/gtk/notifications.hpp"

namespace halvorin::app_host {
namespace {

// Turns the callback-style query into a plain call: it waits for the completion to be called, then
// gives the reply text a page would see.
std::string_view ask(NotificationAuthority& authority, bool request) {
    PermissionAnswer answer;
    authority.query(request, answer.completion());
    return permission_reply(answer.wait());
}

TEST(NotifyPermissionGtk, GrantedWhileTheNotificationServerOwnsItsName) {
    framework::gtk::DbusNotifications notifications("Halvorin");
    DesktopNotificationAuthority authority(&notifications);
    // Nobody owns the notification name yet, so even an explicit request is answered "default"
    // rather than "granted".
    EXPECT_EQ(ask(authority, true), "default");
    {
        // The server lives only within this block, and its handler returns no capability list, so
        // the answers below rest on the name being owned.
        framework::gtk::testing::BusServer server(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method></interface></node>",
            [](const std::string&, GVariant*) -> GVariant* { return nullptr; });
        ASSERT_TRUE(server.owns_name());
        EXPECT_EQ(ask(authority, false), "granted");
        EXPECT_EQ(ask(authority, true), "granted");
    }
    // The same authority object is asked again after the server has gone, which shows that an
    // earlier "granted" is not remembered.
    EXPECT_EQ(ask(authority, false), "default");
}

}  // namespace
}  // namespace halvorin::app_host
