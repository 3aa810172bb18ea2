// The tray on a private session bus (the test runs under its own
// dbus-run-session): without a tray host the icon cannot be made; with one, the
// icon registers itself with the host.

#include <gtest/gtest.h>

#include <mutex>

#include "bus_server.hpp"
#include "gtk_support.hpp"
#include "halvorin/framework/gtk/tray.hpp"

namespace halvorin::framework::gtk {
namespace {

using testing::BusServer;
using testing::kStatusNotifierWatcherXml;
using testing::spin_until;

// The first string is the id under which the icon is later removed, so the remove calls below must
// use the same spelling, "halvorin".
TraySpec shell_tray() {
    return {"halvorin", "Halvorin", std::nullopt, {{"zv-tray-open", "Open Halvorin"}, {"zv-tray-quit", "Quit"}}};
}

TEST(GtkTray, WithoutATrayHostTheIconCannotBeMade) {
    IndicatorTray tray;
    EXPECT_FALSE(IndicatorTray::host_present());
    auto made = tray.create(shell_tray(), {}, {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, kNoTrayHostText);
}

TEST(GtkTray, WithATrayHostTheIconRegistersItself) {
    std::mutex mutex;
    std::vector<std::string> registered;
    BusServer watcher(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kStatusNotifierWatcherXml,
        [&](const std::string& method, GVariant* parameters) -> GVariant* {
            if (method == "RegisterStatusNotifierItem") {
                const gchar* item = nullptr;
                // The "&s" form lends a pointer into the variant, so nothing is freed here, and
                // push_back copies the text into a string of its own.
                g_variant_get(parameters, "(&s)", &item);
                std::lock_guard lock(mutex);
                registered.push_back(item);
            }
            return nullptr;
        },
        [](const std::string& property) -> GVariant* {
            if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
            if (property == "ProtocolVersion") return g_variant_new_int32(0);
            // With length 0 the null array is not read, so other properties answer with an empty
            // string list.
            return g_variant_new_strv(nullptr, 0);
        });
    // The watcher must hold its bus name before the tray looks for a host, or the checks below
    // would meet an empty bus.
    ASSERT_TRUE(watcher.owns_name());
    EXPECT_TRUE(IndicatorTray::host_present());
    IndicatorTray tray;
    ASSERT_TRUE(tray.create(shell_tray(), {}, {}));
    EXPECT_FALSE(tray.create(shell_tray(), {}, {}));  // one icon per id
    // The registration may arrive after create has returned. The predicate takes the lock anew for
    // each look, so the handler can add its entry between two looks.
    EXPECT_TRUE(spin_until(
        [&] {
            std::lock_guard lock(mutex);
            return !registered.empty();
        },
        10));
    EXPECT_TRUE(tray.remove("halvorin"));
    // The first remove took the id, so a second one finds nothing.
    EXPECT_FALSE(tray.remove("halvorin"));
}

}  // namespace
}  // namespace halvorin::framework::gtk
