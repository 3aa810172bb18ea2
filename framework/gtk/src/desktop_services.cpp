/*
 * Builds the list of plugins that give an application its desktop services on GTK. The
 * single-instance object is made or taken over while the list is built; the GTK services are made
 * later, when each plugin's setup runs with the App and has found a GtkBackend behind it. A setup
 * without that backend returns an error and registers nothing. Callbacks that lead back to the
 * application hold its core weakly and lock it on each call, so a late signal finds either a live
 * core or a fallback.
 */
#include "halvorin/framework/gtk/desktop_services.hpp"

#include <webkit2/webkit2.h>

#include <set>

#include "../../src/app_core.hpp"
#include "halvorin/framework/gtk/autostart.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/gtk/cookies.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"
#include "halvorin/framework/gtk/menus.hpp"
#include "halvorin/framework/gtk/notifications.hpp"
#include "halvorin/framework/gtk/opener.hpp"
#include "halvorin/framework/gtk/single_instance.hpp"
#include "halvorin/framework/gtk/tray.hpp"
#include "halvorin/framework/gtk/web_policy.hpp"
#include "halvorin/framework/service_plugins.hpp"
#include "main_thread.hpp"

namespace halvorin::framework::gtk {

namespace {

// The application behind a handle, held weakly by services it owns.
std::weak_ptr<AppCore> weak_core(App& app) { return app.core(); }

// The cast is checked before adopt_main_thread, so an application on another backend gets an error
// and no thread is adopted. The pointer is borrowed: the App keeps the backend.
Result<GtkBackend*> gtk_backend(App& app) {
    auto* backend = dynamic_cast<GtkBackend*>(&app.backend());
    if (backend == nullptr) return error("the desktop services need the GTK backend");
    adopt_main_thread();
    return backend;
}

// A GTK service entered as its interface, made once the backend is known.
template <class Service>
Plugin gtk_service(std::string name, std::function<std::shared_ptr<Service>(App&, GtkBackend&)> make) {
    Plugin plugin;
    plugin.name = std::move(name);
    // `make` is captured by copy because setup runs after this function has returned.
    plugin.setup = [make](App& app) -> Result<void> {
        auto backend = gtk_backend(app);
        if (!backend) return backend.error();
        // The explicit template argument files the object under its interface: a GioOpener, for
        // one, is managed as Opener.
        app.state().manage<Service>(make(app, **backend));
        return {};
    };
    return plugin;
}

// Sends a web view's policy questions to the application's handlers of its window.
PolicySink sink_for(std::weak_ptr<AppCore> weak, std::string label) {
    // Each callback owns a copy of the label, so the sink depends on neither the view nor the
    // caller's string.
    PolicySink sink;
    sink.new_window = [weak, label](const NewWindowRequest& request) {
        if (auto core = weak.lock()) core->on_new_window(label, request);
    };
    sink.permission = [weak, label](const PermissionRequest& request, Reply<PermissionDecision> reply) {
        if (auto core = weak.lock()) {
            core->on_permission(label, request, std::move(reply));
        } else {
            // With the core gone nobody else would answer, so the request is refused here instead
            // of being left without a reply.
            reply(PermissionDecision::deny);
        }
    };
    sink.download_requested = [weak, label](const DownloadRequest& request, Reply<DownloadDecision> reply) {
        if (auto core = weak.lock()) {
            core->on_download_requested(label, request, std::move(reply));
        } else {
            reply(DownloadDecision::cancel());
        }
    };
    sink.download_finished = [weak, label](const DownloadFinish& finish) {
        if (auto core = weak.lock()) core->on_download_finished(label, finish);
    };
    return sink;
}

Plugin web_policy_plugin() {
    Plugin plugin;
    plugin.name = "web-policy";
    plugin.setup = [](App& app) -> Result<void> {
        auto backend = gtk_backend(app);
        if (!backend) return backend.error();
        // Downloads are connected once, for the whole web context; the remaining policy is
        // connected per view below.
        connect_downloads((*backend)->web_context());
        auto weak = weak_core(app);
        // Navigations and new-window decisions are the backend's own; its handler
        // runs first and answers them, the rest reaches ours.
        (*backend)->on_web_view_created([weak](const std::string& label, WebKitWebView* view, GtkWindow*) {
            // Pages may ask for the camera and microphone; the handlers decide.
            webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
            // Every view gets a sink of its own, bound to its label: a request from a window
            // "help" reaches the core as "help", whichever other windows are open.
            connect_policy(view, sink_for(weak, label));
        });
        return {};
    };
    return plugin;
}

}  // namespace

// `options` is taken by value, and the setups that need it capture a further copy, as they run
// after this call has ended.
std::vector<Plugin> desktop_service_plugins(DesktopServicesOptions options) {
    std::vector<Plugin> plugins;
    SingleInstanceOptions instance_options;
    instance_options.on_second_launch = options.on_second_launch;
    // Tells whether the caller supplied the instance. It is read from `options`, since `instance`
    // itself is non-null in both cases once the fallback below has run.
    instance_options.settled = options.settled_instance != nullptr;
    auto instance = options.settled_instance;
    if (!instance) instance = std::make_shared<SocketSingleInstance>(options.app_id, options.instance_folder);
    plugins.push_back(single_instance_plugin(std::move(instance), instance_options));
    plugins.push_back(deep_links_plugin(options.schemes));
    plugins.push_back(gtk_service<Opener>("opener", [](App&, GtkBackend&) { return std::make_shared<GioOpener>(); }));
    plugins.push_back(gtk_service<Notifications>("notifications", [options](App& app, GtkBackend&) {
        auto weak = weak_core(app);
        // Actions reach their listeners on a worker of the run time.
        return std::make_shared<DbusNotifications>(options.product_name, [weak](std::function<void()> run) {
            // An action that arrives after the core is gone is dropped.
            if (auto core = weak.lock()) App(core).runtime().spawn(std::move(run));
        });
    }));
    plugins.push_back(gtk_service<Autostart>("autostart", [options](App& app, GtkBackend&) {
        AutostartConfig config;
        config.app_id = options.app_id;
        config.name = options.product_name;
        auto executable = app.paths().executable_path();
        if (executable) config.executable = *executable;
        // The later assignment wins: an executable named in the options replaces the application's
        // own path. With neither known, the config keeps its default.
        if (options.autostart_executable) config.executable = *options.autostart_executable;
        config.args = options.autostart_args;
        return std::make_shared<XdgAutostart>(config);
    }));
    plugins.push_back(gtk_service<Dialogs>("dialogs", [](App&, GtkBackend& backend) {
        // The label is looked up at each call, so windows built after this setup are found too.
        // The backend is captured by reference and must outlive the dialogs.
        return std::make_shared<GtkDialogs>([&backend](const std::string& label) { return backend.native_window(label); });
    }));
    plugins.push_back(gtk_service<Menus>("menus", [](App& app, GtkBackend& backend) {
        auto weak = weak_core(app);
        // The configured windows are built later (the launcher by the setup hook);
        // a menu set for one before then goes on it as it is built.
        std::set<std::string> awaited;
        for (const auto& desc : app.config().windows) awaited.insert(desc.label);
        auto menus = std::make_shared<GtkMenus>(
            [&backend](const std::string& label) { return backend.native_window(label); },
            [weak](const std::string& id) {
                if (auto core = weak.lock()) core->on_menu(id);
            },
            // The person's quit: every page is asked first.
            [weak] {
                if (auto core = weak.lock()) App(core).quit(0);
            },
            std::move(awaited));
        // The backend keeps the observer registered below; a strong pointer in it would keep the
        // menus alive for as long as the backend holds that observer.
        std::weak_ptr<GtkMenus> weak_menus = menus;
        backend.on_web_view_created([weak_menus](const std::string& label, WebKitWebView*, GtkWindow* window) {
            if (auto built = weak_menus.lock()) built->window_built(label, window);
        });
        return menus;
    }));
    plugins.push_back(gtk_service<Tray>("tray", [](App&, GtkBackend&) { return std::make_shared<IndicatorTray>(); }));
    plugins.push_back(gtk_service<Cookies>("site-data", [](App&, GtkBackend& backend) {
        // Borrowed from the web context, so it is not unreferenced here.
        WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(backend.web_context());
        // A manager with a folder keeps its cookies there; an ephemeral one in memory.
        if (const gchar* base = webkit_website_data_manager_get_base_data_directory(manager)) {
            // Done before the cookie service is made, so the service starts on a manager whose
            // storage is already set. An ephemeral manager returns null for its folder and skips
            // this.
            keep_cookies(manager, WebsiteData::cookie_file(base));
        }
        return std::make_shared<WebKitCookies>(manager);
    }));
    plugins.push_back(web_policy_plugin());
    return plugins;
}

}  // namespace halvorin::framework::gtk
