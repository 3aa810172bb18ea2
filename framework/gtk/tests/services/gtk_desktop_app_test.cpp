// The desktop services inside an application on the GTK backend: menus reach
// the run-event hooks, and a window's permission and download handlers get the
// web view's questions.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gtk_support.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/gtk/desktop_services.hpp"
#include "halvorin/framework/menu.hpp"
#include "halvorin/framework/services.hpp"

#include <webkit2/webkit2.h>

namespace halvorin::framework::gtk {
namespace {

using testing::spin_until;
using testing::TempFolder;

// The hooks and handlers capture this, so the object must stay where it was built. Members are
// destroyed in reverse order: app goes before the vectors and the counter its callbacks write to,
// and the folder goes last.
struct DesktopApp {
    TempFolder folder;
    std::vector<std::string> menu_ids;
    std::vector<PermissionKind> kinds;
    std::vector<std::string> download_urls;
    int finishes = 0;
    std::optional<App> app;
    GtkBackend* backend = nullptr;

    // A constructor cannot use ASSERT, so a failed step just leaves app empty. Each test therefore
    // asserts d.app before it touches the window or the backend.
    DesktopApp() {
        ::chmod(folder.path().c_str(), 0700);
        AppConfig config;
        config.identifier = "example.halvorin.services-test";
        config.args = {"halvorin"};
        config.paths.data_dir = folder.path() / "data";
        Builder builder(config);
        DesktopServicesOptions options;
        options.app_id = "example.halvorin.services-test";
        options.product_name = "Halvorin";
        options.instance_folder = folder.path();
        for (auto& plugin : desktop_service_plugins(options)) builder.plugin(std::move(plugin));
        // Other kinds of run event pass through here too; keeping the menu ones alone lets the
        // test compare the whole list.
        builder.on_run_event([this](App&, const RunEvent& e) {
            if (e.kind == RunEventKind::menu) menu_ids.push_back(e.menu_id);
        });
        GtkOptions gtk_options;
        gtk_options.website_data_dir = folder.path() / "web";
        auto made = GtkBackend::create(gtk_options);
        if (!made) return;
        // A plain pointer taken before ownership moves into build below; afterwards made no longer
        // holds the backend.
        backend = made->get();
        auto built = builder.build(std::move(*made));
        if (built) app = *built;
    }

    Result<Window> window() {
        WindowDesc desc;
        desc.label = "notes";
        desc.url = "about:blank";
        // Records the kind before replying, so the order of the questions can be checked once the
        // page has its answer.
        desc.handlers.permission = [this](App&, const PermissionRequest& r, Reply<PermissionDecision> reply) {
            kinds.push_back(r.kind);
            reply(PermissionDecision::allow);
        };
        desc.handlers.download.requested = [this](App&, const DownloadRequest& r, Reply<DownloadDecision> reply) {
            download_urls.push_back(r.url);
            reply(DownloadDecision::cancel());
        };
        desc.handlers.download.finished = [this](App&, const DownloadFinish&) { ++finishes; };
        return app->create_window(desc);
    }
};

TEST(GtkDesktopApp, MenuChoicesBecomeMenuRunEvents) {
    DesktopApp d;
    ASSERT_TRUE(d.app);
    ASSERT_TRUE(d.window());
    Menu menu;
    menu.submenus.push_back(MenuEntry::submenu(
        "File", {MenuEntry::item("zv|notes|launcher|search", "Find an app…", "CmdOrCtrl+K")}));
    // The label has to equal the one given in window(), as it is how the menu finds its window.
    ASSERT_TRUE(d.app->state().get<Menus>().set_window_menu("notes", menu));
    GtkWindow* window = d.backend->native_window("notes");
    ASSERT_NE(window, nullptr);
    // CmdOrCtrl stands for Control on this backend, so Ctrl+K must find the item. The run event is
    // then waited for, not expected at once.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_k, GDK_CONTROL_MASK));
    EXPECT_TRUE(spin_until([&] { return !d.menu_ids.empty(); }));
    EXPECT_EQ(d.menu_ids, std::vector<std::string>{"zv|notes|launcher|search"});
}

TEST(GtkDesktopApp, TheWindowsHandlersGetPermissionAndDownloadQuestions) {
    DesktopApp d;
    ASSERT_TRUE(d.app);
    ASSERT_TRUE(d.window());
    WebKitWebView* view = d.backend->web_view("notes");
    ASSERT_NE(view, nullptr);
    // With mock devices getUserMedia can succeed on a machine that has no camera or microphone.
    webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    webkit_web_view_load_html(view,
                              "<script>navigator.mediaDevices.getUserMedia({audio: true, video: true})"
                              ".then(function () { document.title = 'granted'; },"
                              " function (e) { document.title = 'refused:' + e.name; });</script>",
                              "https://notes.apps.test/");
    // The script reports through the title, which can still be null before the page sets one. A
    // refusal would give a title such as refused:NotAllowedError and never match.
    EXPECT_TRUE(spin_until([&] {
        const gchar* title = webkit_web_view_get_title(view);
        return title != nullptr && std::string(title) == "granted";
    }));
    // One getUserMedia call for both devices is put to the handler as two questions, microphone
    // first.
    EXPECT_EQ(d.kinds, (std::vector<PermissionKind>{PermissionKind::microphone, PermissionKind::camera}));

    // The page's own data: download, as a link it clicks.
    bool ended = false;
    // Listens to WebKit's own signals, apart from the window's handlers. The address of ended
    // travels as user data through both callbacks, which capture nothing because GObject needs
    // plain function pointers.
    g_signal_connect(webkit_web_view_get_context(view), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer flag) {
                         g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer done) {
                                              *static_cast<bool*>(done) = true;
                                          }),
                                          flag);
                     }),
                     &ended);
    webkit_web_view_load_html(view,
                              "<a download href='data:text/plain,hello'>hello</a>"
                              "<script>document.querySelector('a').click();</script>",
                              "https://notes.apps.test/");
    // WebKit emits finished for a cancelled download as well, after failed. Waiting for it gives
    // the zero below its meaning: the download is over, and still the window's finished handler
    // was not called.
    EXPECT_TRUE(spin_until([&] { return ended; }));
    EXPECT_EQ(d.download_urls, std::vector<std::string>{"data:text/plain,hello"});
    EXPECT_EQ(d.finishes, 0);  // cancelled by the handler: no failed finish
}

}  // namespace
}  // namespace halvorin::framework::gtk
