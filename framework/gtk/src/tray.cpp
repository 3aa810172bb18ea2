/*
 * Shows tray icons through AppIndicator, each with a GTK menu whose items call back with their id.
 * create builds the indicator and menu through run_on_main_sync, then files them in icons_; remove
 * and the destructor take them out of that map first and release the GTK objects afterwards.
 * mutex_ guards the map alone and is let go before each run_on_main_sync, since a main thread
 * waiting for the mutex would deadlock with a caller waiting for the main thread.
 */
#include "halvorin/framework/gtk/tray.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "halvorin/framework/menu.hpp"
#include "main_thread.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// One per menu item: its own copy of the id, and the handler shared by all items of the icon. The
// signal connection owns it and frees it through free_item_activation.
struct ItemActivation {
    std::string id;
    std::shared_ptr<TrayMenuHandler> handler;
};

void free_item_activation(gpointer data, GClosure*) { delete static_cast<ItemActivation*>(data); }

void on_item(GtkMenuItem*, gpointer data) {
    const auto* a = static_cast<const ItemActivation*>(data);
    // An empty std::function throws when called, so an icon created without a handler ignores
    // clicks.
    if (*a->handler) (*a->handler)(a->id);
}

}  // namespace

// indicator and menu each hold a reference that remove or the destructor must give back on the
// main thread; dropping the last shared_ptr releases neither.
struct IndicatorTray::Icon {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::shared_ptr<TrayMenuHandler> on_menu;
    TrayIconHandler on_icon;  // the host reports no icon events to us
};

IndicatorTray::IndicatorTray() = default;

IndicatorTray::~IndicatorTray() {
    std::map<std::string, std::shared_ptr<Icon>> icons;
    {
        std::lock_guard lock(mutex_);
        icons.swap(icons_);
    }
    if (icons.empty()) return;
    run_on_main_sync([&] {
        for (auto& [id, icon] : icons) {
            g_object_unref(icon->indicator);
            gtk_widget_destroy(icon->menu);
            g_object_unref(icon->menu);
        }
    });
}

// Asks the bus daemon whether the watcher's name has an owner, which starts no service. The query
// blocks for up to 2000 ms; no session bus, an error or a timeout all count as no host.
bool IndicatorTray::host_present() {
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (bus == nullptr) {
        g_clear_error(&failure);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &failure);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&failure);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

Result<void> IndicatorTray::create(const TraySpec& desc, TrayMenuHandler on_menu, TrayIconHandler on_icon) {
    if (desc.id.empty()) return error("a tray icon needs an id");
    {
        std::lock_guard lock(mutex_);
        if (icons_.count(desc.id) != 0) return error("the tray icon " + desc.id + " exists already");
    }
    if (!host_present()) return error(kNoTrayHostText);
    auto icon = std::make_shared<Icon>();
    icon->on_menu = std::make_shared<TrayMenuHandler>(std::move(on_menu));
    icon->on_icon = std::move(on_icon);
    run_on_main_sync([&] {
        // The named icon stays when the spec has no icon path.
        icon->indicator = app_indicator_new(desc.id.c_str(), "application-x-executable",
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (desc.icon_path) app_indicator_set_icon_full(icon->indicator, desc.icon_path->c_str(), desc.tooltip.c_str());
        // Hosts show the title as the icon's tooltip.
        app_indicator_set_title(icon->indicator, desc.tooltip.c_str());
        icon->menu = gtk_menu_new();
        // A new menu's reference is floating: sinking it makes it ours, so the pointer stays valid
        // through gtk_widget_destroy until the final unref.
        g_object_ref_sink(icon->menu);
        for (const auto& item : desc.menu) {
            // GTK reads an underscore in this label as a mnemonic mark, hence the escaping.
            GtkWidget* widget = gtk_menu_item_new_with_mnemonic(escape_mnemonic(item.text).c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_item), new ItemActivation{item.id, icon->on_menu},
                                  free_item_activation, GConnectFlags{});
            gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), widget);
        }
        gtk_widget_show_all(icon->menu);
        app_indicator_set_menu(icon->indicator, GTK_MENU(icon->menu));
        // An indicator starts out passive, that is hidden; activating it last shows it with its
        // menu already in place.
        app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
    });
    std::lock_guard lock(mutex_);
    icons_.emplace(desc.id, std::move(icon));
    return {};
}

Result<void> IndicatorTray::remove(const std::string& id) {
    std::shared_ptr<Icon> icon;
    {
        std::lock_guard lock(mutex_);
        auto found = icons_.find(id);
        if (found == icons_.end()) return error("the tray icon " + id + " does not exist");
        icon = found->second;
        // Once erased, a second remove of this id gets the error instead of releasing the objects
        // twice; the local shared_ptr keeps the icon alive for the teardown.
        icons_.erase(found);
    }
    run_on_main_sync([&] {
        app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(icon->indicator);
        gtk_widget_destroy(icon->menu);
        g_object_unref(icon->menu);
    });
    return {};
}

}  // namespace halvorin::framework::gtk
