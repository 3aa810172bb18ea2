// Notifications against a notification server of our own on a private session
// bus (the test runs under its own dbus-run-session).

#include <gtest/gtest.h>

#include <mutex>

#include "bus_server.hpp"
#include "gtk_support.hpp"
#include "halvorin/framework/gtk/notifications.hpp"

namespace halvorin::framework::gtk {
namespace {

using testing::BusServer;
using testing::spin_until;

// The input arguments of Notify spell out as (susssasa{sv}i), the same type string the handler
// below unpacks. The two must change together, since g_variant_get needs a format that matches the
// value it is given.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// The parts of one Notify call that the tests check. image_path stays empty when the call carries
// no string hint named "image-path".
struct Received {
    std::string summary, body, image_path;
    std::vector<std::string> actions;
};

// Stands in for the desktop's notification service: it answers GetCapabilities with or without
// "body-markup", and records each Notify call under the next id. Tests read the calls back through
// received() and send signals through bus(). The mutex keeps a copy taken by the test from
// overlapping an append made by the handler.
class FakeNotificationServer {
public:
    explicit FakeNotificationServer(bool markup)
        : server_("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
                  [this, markup](const std::string& method, GVariant* parameters) -> GVariant* {
                      if (method == "GetCapabilities") {
                          const gchar* with[] = {"body", "body-markup", "actions", nullptr};
                          const gchar* without[] = {"body", "actions", nullptr};
                          // "^as" turns a C string array into a variant and finds its length by
                          // the closing nullptr, so both arrays must end with one.
                          return g_variant_new("(^as)", markup ? with : without);
                      }
                      Received r;
                      const gchar *app, *icon, *summary, *body;
                      guint32 replaces;
                      GVariantIter* actions;
                      GVariant* hints;
                      gint32 timeout;
                      // The "&s" strings are borrowed from parameters and must be copied before
                      // the call ends. "as" hands back a new iterator and "@a{sv}" a new
                      // reference, which is why those two are released below.
                      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                                    &actions, &hints, &timeout);
                      r.summary = summary;
                      r.body = body;
                      const gchar* action;
                      while (g_variant_iter_loop(actions, "&s", &action)) r.actions.push_back(action);
                      g_variant_iter_free(actions);
                      const gchar* image = nullptr;
                      // The looked-up string still belongs to the hints, so it is copied into r
                      // before they are released.
                      if (g_variant_lookup(hints, "image-path", "&s", &image)) r.image_path = image;
                      g_variant_unref(hints);
                      std::lock_guard lock(mutex_);
                      received_.push_back(r);
                      // The id is computed after the append and still under the lock: the first
                      // notification gets 1001, the second 1002. The tests emit signals with 1001
                      // for that reason.
                      return g_variant_new("(u)", static_cast<guint32>(1000 + received_.size()));
                  }) {}

    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    BusServer& bus() { return server_; }

private:
    std::mutex mutex_;
    std::vector<Received> received_;
    // Declared last, so the mutex and the list its handler uses are built before it and destroyed
    // after it.
    BusServer server_;
};

TEST(GtkNotifications, ATapOnTheNotificationReportsTheCallersIdAndExtras) {
    FakeNotificationServer server(true);
    ASSERT_TRUE(server.bus().owns_name());
    DbusNotifications notifications("Halvorin");
    std::vector<NotificationAction> actions;
    notifications.on_action([&](const NotificationAction& a) { actions.push_back(a); });

    Notification n{42, "Notes & <Co>", "Water the plants\n<b>now</b>", "/tmp/icons/notes.png",
                   {{"slug", "\"notes\""}, {"path", "\"/today\""}}};
    ASSERT_TRUE(notifications.show(n));
    auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].summary, "Notes & <Co>");  // summaries are plain text
    // This server announces "body-markup", so the angle brackets must arrive escaped to be shown
    // as text.
    EXPECT_EQ(got[0].body, "Water the plants\n&lt;b&gt;now&lt;/b&gt;");
    EXPECT_EQ(got[0].image_path, "/tmp/icons/notes.png");
    EXPECT_EQ(got[0].actions, (std::vector<std::string>{"default", "Open"}));

    // The signal carries the server's id, 1001, while the callback must report the caller's own
    // 42. The action key "default" comes back as "tap".
    server.bus().emit("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", 1001u, "default"));
    ASSERT_TRUE(spin_until([&] { return actions.size() == 1; }));
    EXPECT_EQ(actions[0].action, "tap");
    EXPECT_EQ(actions[0].id, std::optional<std::uint32_t>(42));
    EXPECT_EQ(actions[0].extras.at("slug"), "\"notes\"");
    EXPECT_EQ(actions[0].extras.at("path"), "\"/today\"");

    // Once closed, later actions of that notification say nothing.
    server.bus().emit("org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", 1001u, 2u));
    server.bus().emit("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", 1001u, "default"));
    // The condition is never true, so this runs the loop for its whole limit and gives a wrongly
    // delivered action time to arrive.
    spin_until([] { return false; }, 1);
    EXPECT_EQ(actions.size(), 1u);
}

TEST(GtkNotifications, OnlyTheServerSpeaksForItsNotifications) {
    FakeNotificationServer server(false);
    ASSERT_TRUE(server.bus().owns_name());
    DbusNotifications notifications("Halvorin");
    EXPECT_TRUE(notifications.server_present());
    std::vector<NotificationAction> actions;
    notifications.on_action([&](const NotificationAction& a) { actions.push_back(a); });
    ASSERT_TRUE(notifications.show({7, "A & B", "<plain>", std::nullopt, {}}));
    // A server that reads no markup gets the texts as they are.
    EXPECT_EQ(server.received()[0].summary, "A & B");
    EXPECT_EQ(server.received()[0].body, "<plain>");

    // The impostor uses the same object path, interface, signal and id as the real server, so only
    // the sender differs. It emits "default" and the server "snooze", which shows whose signal got
    // through.
    BusServer impostor("org.example.Impostor", "/org/freedesktop/Notifications", kXml,
                       [](const std::string&, GVariant*) -> GVariant* { return nullptr; });
    impostor.emit("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", 1001u, "default"));
    server.bus().emit("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", 1001u, "snooze"));
    ASSERT_TRUE(spin_until([&] { return !actions.empty(); }));
    spin_until([] { return false; }, 1);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].action, "snooze");
    EXPECT_EQ(actions[0].id, std::optional<std::uint32_t>(7));
}

// No fake server is created here, so on the private bus nobody owns the notification name.
TEST(GtkNotifications, NoServerIsAFailureWithAText) {
    DbusNotifications notifications("Halvorin");
    EXPECT_FALSE(notifications.server_present());
    auto shown = notifications.show({1, "t", "b", std::nullopt, {}});
    ASSERT_FALSE(shown);
    EXPECT_NE(shown.error().text.find("no notification server"), std::string::npos) << shown.error().text;
}

}  // namespace
}  // namespace halvorin::framework::gtk
