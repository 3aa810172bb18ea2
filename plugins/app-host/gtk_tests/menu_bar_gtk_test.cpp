// An app window's menu bar on the real desktop: built from the app's record,
// and a choice in it reaching the page as its event.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "gtk_support.hpp"
#include "halvorin/app_host/desktop_menu.hpp"
#include "halvorin/app_host/run_events.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/gtk/desktop_services.hpp"

namespace halvorin::app_host {
namespace {

using framework::gtk::testing::children_of;
using framework::gtk::testing::spin_until;
using framework::gtk::testing::TempFolder;

// One app whose menu has a single row. The label "Help" is what the bar shows, while the id "help"
// is what the page gets back in the event's detail.
constexpr const char* kCatalog = R"({"entries":[{"slug":"shop","name":"Shop","presentation":{
  "menu":[{"id":"help","label":"Help","kind":"event"}]}}]})";

// The domains match the address the test page is loaded under: slug "shop" plus apps_domain gives
// shop.apps.halvorin.example.
AppHostConfig host_config() {
    AppHostConfig config;
    config.apps_domain = "apps.halvorin.example";
    config.service_domain = "halvorin.example";
    config.catalog_file = "catalog-cache.json";
    config.version = VersionTriple{0, 3, 4};
    config.store = StoreChannel::direct;
    config.platform = Platform::macos;
    return config;
}

// Set-up with only the menu of the defaults: no crash capture, updates or push.
SetupHooks menu_only_hooks() {
    // Starting from the defaults keeps each hook that isn't replaced below, so the menu is built
    // by the same code as in a normal set-up.
    SetupHooks hooks = default_setup_hooks();
    hooks.install_crash_capture = [](const framework::App&, const std::string&) {};
    hooks.start_launcher_updates = [](const framework::App&, const std::string&) {};
    hooks.install_push_glue = [](const framework::App&, const std::shared_ptr<MacPush>&) -> std::optional<std::string> {
        return std::nullopt;
    };
    return hooks;
}

// Looks only at the direct children of the window's top box. Null means there is no bar yet, which
// lets the test poll this function until one appears.
GtkWidget* menu_bar_of(GtkWindow* window) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    if (box == nullptr || !GTK_IS_BOX(box)) return nullptr;
    for (GtkWidget* child : children_of(box)) {
        if (GTK_IS_MENU_BAR(child)) return child;
    }
    return nullptr;
}

// Gives an empty text for a widget that isn't a menu item or has no label, since building a
// std::string from a null pointer is undefined.
std::string label_of(GtkWidget* item) {
    const gchar* label = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
    return label != nullptr ? label : "";
}

// Returns the first direct child with exactly this label and does not descend into submenus, so a
// row has to be looked up in its own submenu.
GtkWidget* find_item(GtkWidget* shell, const std::string& label) {
    for (GtkWidget* child : children_of(shell)) {
        if (label_of(child) == label) return child;
    }
    return nullptr;
}

TEST(AppWindowMenuGtk, TheBarFollowsTheAppAndARowEventReachesThePage) {
    TempFolder folder;
    ::chmod(folder.path().c_str(), 0700);
    framework::AppConfig config;
    config.identifier = "example.halvorin.app-host-menu-test";
    config.args = {"halvorin"};
    config.paths.data_dir = folder.path() / "data";
    framework::Builder builder(config);
    framework::gtk::DesktopServicesOptions options;
    options.app_id = config.identifier;
    options.product_name = "Halvorin";
    options.instance_folder = folder.path();
    // The list is a temporary that the loop keeps alive, so each plugin can be moved out of it.
    for (auto& plugin : framework::gtk::desktop_service_plugins(options)) builder.plugin(std::move(plugin));
    framework::Plugin host;
    host.name = "app-host";
    host.setup = [](framework::App& app) {
        return setup_app_host(app, host_config(), SetupOptions{system_clock(), menu_only_hooks()});
    };
    host.on_run_event = on_run_event;
    builder.plugin(std::move(host));

    framework::gtk::GtkOptions gtk_options;
    gtk_options.website_data_dir = folder.path() / "web";
    auto made = framework::gtk::GtkBackend::create(gtk_options);
    ASSERT_TRUE(made);
    // Ownership of the backend passes to the builder on the next line, so the plain pointer is
    // taken first. It is needed later to reach the native window and the web view.
    framework::gtk::GtkBackend* backend = made->get();
    auto built = builder.build(std::move(*made));
    ASSERT_TRUE(built);
    framework::App app = *built;
    {
        // The state is available only once build has run the plugin's setup. The inner block
        // releases the catalogue lock before the menu is built, because looking up an app takes
        // that same lock.
        auto& state = app.state().get<AppHostState>();
        std::lock_guard lock(state.catalog.mutex);
        CatalogCache cache;
        cache.body = kCatalog;
        state.catalog.value = cache;
    }

    framework::WindowDesc desc;
    // The window label is the app's slug, which ties this window to the "shop" entry in the
    // catalogue.
    desc.label = "shop";
    desc.url = "about:blank";
    ASSERT_TRUE(app.create_window(desc));
    WebKitWebView* view = backend->web_view("shop");
    ASSERT_NE(view, nullptr);
    // Loads the markup directly, with the app's address as its base, so the page has the app's
    // origin without any network request.
    webkit_web_view_load_html(view,
                              "<script>window.addEventListener('halvorin:menu',function(e){"
                              "document.title='menu:'+e.detail.id});document.title='ready';</script>",
                              "https://shop.apps.halvorin.example/");
    // WebKit may have no title yet and return null, so that is checked before the texts are
    // compared.
    auto title_is = [view](const std::string& wanted) {
        const gchar* title = webkit_web_view_get_title(view);
        return title != nullptr && wanted == title;
    };
    // The script adds its listener before it sets the title to "ready", so after this wait a menu
    // event can't arrive too early to be heard.
    ASSERT_TRUE(spin_until([&] { return title_is("ready"); }));

    rebuild_window_menu(app, "shop");
    GtkWidget* bar = nullptr;
    // The predicate also stores the bar it finds, so once the wait succeeds the pointer is ready
    // for use below. The main loop keeps turning meanwhile, which lets the menu be attached after
    // the rebuild call has returned.
    ASSERT_TRUE(spin_until([&] { return (bar = menu_bar_of(backend->native_window("shop"))) != nullptr; }, 5));
    std::vector<std::string> tops;
    for (GtkWidget* top : children_of(bar)) tops.push_back(label_of(top));
    // The app's own menu carries its catalogue name, "Shop", and sits between View and Window.
    EXPECT_EQ(tops, (std::vector<std::string>{"Halvorin", "File", "Edit", "View", "Shop", "Window"}));

    GtkWidget* shop = find_item(bar, "Shop");
    ASSERT_NE(shop, nullptr);
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(shop));
    ASSERT_NE(submenu, nullptr);
    std::vector<std::string> items;
    for (GtkWidget* item : children_of(submenu)) {
        // Separators have no text of their own, so they are written as "-" to keep their position
        // in the comparison.
        items.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : label_of(item));
    }
    // The row from the catalogue comes first, then a separator and the rows the shell adds itself.
    EXPECT_EQ(items, (std::vector<std::string>{"Help", "-", "Permissions", "Open in browser"}));

    // Activating the item stands in for a click. The row's id travels to the page as a
    // halvorin:menu event, and the page's listener turns "help" into the title "menu:help".
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(submenu, "Help")));
    EXPECT_TRUE(spin_until([&] { return title_is("menu:help"); }));
}

}  // namespace
}  // namespace halvorin::app_host
