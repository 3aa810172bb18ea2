/*
 * Serves the colour-scheme setting on the session bus from a private connection and thread, and
 * reads or changes GTK state on the main context. start() launches the thread, serve() connects,
 * registers the object and takes the name, and the loop then dispatches calls to on_call(). The
 * stored scheme is shared: change() writes it from the caller's thread while on_call() reads it on
 * the portal's. The two GTK helpers hand a struct on their own stack to the default main context
 * and block on its promise until the callback has finished.
 */
#include "fake_desktop.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cmath>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace e2e {

namespace {

constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadAll'><arg type='as' name='namespaces' direction='in'/>"
    "<arg type='a{sa{sv}}' name='value' direction='out'/></method>"
    "<method name='Read'><arg type='s' name='namespace' direction='in'/><arg type='s' name='key' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<method name='ReadOne'><arg type='s' name='namespace' direction='in'/><arg type='s' name='key' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s' name='namespace'/><arg type='s' name='key'/>"
    "<arg type='v' name='value'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

}  // namespace

// Named at namespace scope so the free callbacks here can take it as their user data. The scheme
// is atomic because caller and portal thread both touch it; the bus is written by serve() before
// the ready promise is set, so start()'s caller sees it afterwards.
struct FakeSettingsPortal::State {
    std::atomic<std::uint32_t> scheme{0};
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    std::thread thread;
};

namespace {

// Answers all three methods from the one stored scheme. ReadAll does not look at the requested
// namespaces and returns the whole table, which holds a single entry.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<FakeSettingsPortal::State*>(data);
    GVariant* scheme = g_variant_new_uint32(state->scheme.load());
    if (std::strcmp(method, "ReadAll") == 0) {
        GVariantBuilder settings;
        g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&settings, "{sv}", kKey, scheme);
        GVariantBuilder spaces;
        g_variant_builder_init(&spaces, G_VARIANT_TYPE("a{sa{sv}}"));
        g_variant_builder_add(&spaces, "{sa{sv}}", kAppearance, &settings);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &spaces));
        return;
    }
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    if (std::strcmp(space, kAppearance) != 0 || std::strcmp(key, kKey) != 0) {
        // The new variant is still floating and no reply takes it here, so sinking and then
        // releasing it frees it.
        g_variant_unref(g_variant_ref_sink(scheme));
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                   "Requested setting not found");
        return;
    }
    // Read answers in one more variant, as the portal always has.
    GVariant* value = std::strcmp(method, "Read") == 0 ? g_variant_new_variant(scheme) : scheme;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
}

// No setter is given, since the only declared property is read-only.
const GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

// On the portal's own thread: its connection, object and name.
bool serve(FakeSettingsPortal::State* state) {
    GError* failure = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (address == nullptr) {
        g_clear_error(&failure);
        return false;
    }
    // A connection of its own, not the process-wide shared one, so the destructor can close it
    // without cutting off other users of the bus in this process.
    state->bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    g_free(address);
    if (state->bus == nullptr) {
        g_clear_error(&failure);
        return false;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // GDBus dispatches the object's calls to the thread-default context at registration, so this
    // must run after start()'s thread has pushed its context.
    guint registered = g_dbus_connection_register_object(state->bus, kPath, node->interfaces[0], &kVTable, state,
                                                         nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (registered == 0) return false;
    // The object is registered before the name is requested, so whoever sees the name appear finds
    // the object there. Flag 4 asks not to be queued: if another owner keeps the name, the answer
    // is not 1 and serve() fails at once.
    GVariant* reply = g_dbus_connection_call_sync(state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
    if (reply == nullptr) {
        g_clear_error(&failure);
        return false;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer == 1;  // the primary owner
}

}  // namespace

std::unique_ptr<FakeSettingsPortal> FakeSettingsPortal::start(Scheme initial) {
    // Kept on the heap so that the raw pointer held by the thread and the callbacks stays valid
    // when ownership moves into the portal object.
    auto state = std::make_unique<State>();
    state->scheme = initial;
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<bool> ready;
    auto served = ready.get_future();
    State* raw = state.get();
    state->thread = std::thread([raw, &ready] {
        g_main_context_push_thread_default(raw->context);
        bool ok = serve(raw);
        ready.set_value(ok);
        if (ok) g_main_loop_run(raw->loop);
        g_main_context_pop_thread_default(raw->context);
    });
    // Blocks until serve() has succeeded or failed. On failure the thread skips the loop and ends
    // by itself, so the join returns.
    if (!served.get()) {
        state->thread.join();
        return nullptr;
    }
    return std::unique_ptr<FakeSettingsPortal>(new FakeSettingsPortal(std::move(state)));
}

FakeSettingsPortal::FakeSettingsPortal(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The loop is stopped and the thread joined before anything is released, so no on_call() can still
// be using the state or the bus.
FakeSettingsPortal::~FakeSettingsPortal() {
    g_main_loop_quit(state_->loop);
    state_->thread.join();
    g_dbus_connection_close_sync(state_->bus, nullptr, nullptr);
    g_object_unref(state_->bus);
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

void FakeSettingsPortal::change(Scheme scheme) {
    // Stored before the signal goes out, so a client that reads the setting on hearing it gets the
    // new value.
    state_->scheme = scheme;
    g_dbus_connection_emit_signal(state_->bus, nullptr, kPath, kInterface, "SettingChanged",
                                  g_variant_new("(ssv)", kAppearance, kKey, g_variant_new_uint32(scheme)), nullptr);
}

namespace {

struct ScaleChange {
    int dpi = 0;
    std::promise<void> done;
};

gboolean put_text_scale(gpointer data) {
    auto* change = static_cast<ScaleChange*>(data);
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", change->dpi, nullptr);
    // Signalled last, because it lets set_text_scale() return, which ends the life of the struct.
    change->done.set_value();
    return G_SOURCE_REMOVE;
}

}  // namespace

namespace {

struct ChromeRead {
    std::string title;
    std::promise<std::string> scheme;
};

// Looks at the first visible toplevel whose title matches exactly. The result stays empty if none
// matches or the style yields no colour, and the promise is set on either path so the caller does
// not wait forever.
gboolean read_chrome(gpointer data) {
    auto* read = static_cast<ChromeRead*>(data);
    std::string scheme;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* title = gtk_window_get_title(window);
        if (title == nullptr || read->title != title || !gtk_widget_get_visible(GTK_WIDGET(window))) continue;
        GdkRGBA* colour = nullptr;
        GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
        gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &colour, nullptr);
        if (colour != nullptr) {
            // Weighted brightness from 0 to 1, alpha ignored: a grey of 0.2 in each channel gives
            // 0.2, "dark"; pure green gives 0.7152, "light".
            const double light = 0.2126 * colour->red + 0.7152 * colour->green + 0.0722 * colour->blue;
            scheme = light < 0.5 ? "dark" : "light";
            gdk_rgba_free(colour);
        }
        break;
    }
    // Frees only the list; the windows still belong to GTK.
    g_list_free(windows);
    read->scheme.set_value(scheme);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::string chrome_scheme(const std::string& title) {
    ChromeRead read{title, {}};
    auto scheme = read.scheme.get_future();
    g_main_context_invoke(nullptr, read_chrome, &read);
    return scheme.get();
}

void set_text_scale(double factor) {
    ScaleChange change;
    // GTK takes this setting in 1024ths of a dot per inch: a factor of 1 gives 98304, and 1.25
    // gives 122880.
    change.dpi = static_cast<int>(std::lround(96 * 1024 * factor));
    auto done = change.done.get_future();
    g_main_context_invoke(nullptr, put_text_scale, &change);
    done.wait();
}

}  // namespace e2e
