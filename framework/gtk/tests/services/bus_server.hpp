#pragma once
// A small D-Bus service for the tests, on a connection and a thread of its own:
// it owns a well-known name and answers method calls with a handler.

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace halvorin::framework::gtk::testing {

// The tray host's watcher, as the tests stand in for it.
inline constexpr const char* kStatusNotifierWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

class BusServer {
public:
    // Gives the reply (null for none) to a call of `method` with `parameters`.
    using Handler = std::function<GVariant*(const std::string& method, GVariant* parameters)>;
    using PropertyHandler = std::function<GVariant*(const std::string& property)>;

    BusServer(std::string name, std::string path, std::string introspection, Handler handler,
              PropertyHandler properties = {})
        : name_(std::move(name)), path_(std::move(path)), xml_(std::move(introspection)),
          handler_(std::move(handler)), properties_(std::move(properties)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return ready_; });
    }
    ~BusServer() {
        // A source of the server's own context: it quits the loop from inside,
        // even when the loop has not started running yet.
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
        thread_.join();
    }
    bool owns_name() const { return owned_; }
    // Emits a signal of the service's interface from its own connection.
    void emit(const std::string& interface, const std::string& signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), interface.c_str(), signal.c_str(),
                                      parameters, nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    void run() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer self) {
                GVariant* reply = static_cast<BusServer*>(self)->handler_(method, parameters);
                g_dbus_method_invocation_return_value(invocation, reply);
            },
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                gpointer self) -> GVariant* {
                auto* server = static_cast<BusServer*>(self);
                return server->properties_ ? server->properties_(property) : nullptr;
            },
            nullptr, {}};
        g_dbus_connection_register_object(connection_, path_.c_str(), node->interfaces[0], &vtable, this, nullptr,
                                          nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 code = 0;
            g_variant_get(reply, "(u)", &code);
            owned_ = code == 1;
            g_variant_unref(reply);
        }
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
        // The bus frees the name of a closed connection only when it gets round
        // to it; given back first, the name is free for whoever asks next.
        if (owned_) {
            GVariant* released = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (released != nullptr) g_variant_unref(released);
        }
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::string name_, path_, xml_;
    Handler handler_;
    PropertyHandler properties_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::atomic<bool> owned_{false};
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace halvorin::framework::gtk::testing
