/*
 * Shows desktop notifications through the session bus and passes the user's actions on them back
 * to listeners. show finds the server's unique bus name, sends the notification and remembers its
 * id and extras under the number the server returns. Signals from the bus enter through on_signal:
 * an invoked action goes to deliver, which looks that number up and calls the listeners, and a
 * closed notification goes to forget. The connection, the remembered entries and the listeners are
 * shared between threads under one mutex, which is not held during the calls to the server.
 */
#include "halvorin/framework/gtk/notifications.hpp"

#include <gio/gio.h>

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;
// Actions can come only for notifications still remembered.
constexpr std::size_t kRemembered = 256;

// Takes over the error and frees it, so the caller's pointer is dead afterwards. A null error
// gives "unknown error".
std::string take_error_message(GError* failure) {
    std::string text = failure != nullptr ? failure->message : "unknown error";
    g_clear_error(&failure);
    return text;
}

void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
               GVariant* parameters, gpointer data) {
    auto* self = static_cast<DbusNotifications*>(data);
    std::string from = sender != nullptr ? sender : "";
    // The type is checked before unpacking because g_variant_get requires a matching format. The
    // key is borrowed from the parameters, and deliver receives it as a string copy.
    if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        self->deliver(from, id, key);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        self->forget(from, id);
    }
}

}  // namespace

DbusNotifications::DbusNotifications(std::string app_name, std::function<void(std::function<void()>)> dispatch)
    : app_name_(std::move(app_name)), dispatch_(std::move(dispatch)) {}

DbusNotifications::~DbusNotifications() {
    std::lock_guard lock(mutex_);
    if (bus_ == nullptr) return;
    // Both subscriptions carry a raw pointer to this object, so they are dropped before the
    // connection is released.
    g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
    g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
    g_object_unref(bus_);
}

void DbusNotifications::on_action(NotificationListener listener) {
    std::lock_guard lock(mutex_);
    // Listeners are kept for the life of the object. One added while an action is being delivered
    // first hears the next action, since deliver works on a copy of the list.
    listeners_.push_back(std::move(listener));
}

Result<GDBusConnection*> DbusNotifications::connection() {
    std::lock_guard lock(mutex_);
    // Connects and subscribes once, on first use. A failed attempt leaves bus_ null, so the next
    // call tries again. The returned pointer is borrowed; this object holds the reference.
    if (bus_ != nullptr) return bus_;
    GError* failure = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (bus_ == nullptr) return error("no session bus: " + take_error_message(failure));
    // Signals are delivered on the calling thread's default context: the main
    // context for every thread of ours that has not pushed one of its own.
    action_subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "ActionInvoked", kPath,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                              nullptr);
    closed_subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, "NotificationClosed", kPath,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                              nullptr);
    return bus_;
}

// Signals name their sender by unique name, such as ":1.42", not by the well-known name the server
// is called under. This gets the unique name so that deliver and forget can compare it with a
// signal's sender.
Result<std::string> DbusNotifications::server_owner(GDBusConnection* bus) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kName),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &failure);
    if (reply == nullptr) return error("no notification server: " + take_error_message(failure));
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string text = owner;
    g_variant_unref(reply);
    return text;
}

bool DbusNotifications::server_present() {
    auto bus = connection();
    return bus && server_owner(*bus).ok();
}

bool DbusNotifications::server_reads_markup(GDBusConnection* bus) {
    {
        // The lock covers just the cached answer and is released before the call below, which can
        // block for up to the timeout. Two threads may therefore both ask.
        std::lock_guard lock(mutex_);
        if (markup_) return *markup_;
    }
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kInterface, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &failure);
    // Capabilities unknown: escape, as most servers read markup.
    bool markup = true;
    if (reply != nullptr) {
        markup = false;
        GVariantIter* caps = nullptr;
        const gchar* cap = nullptr;
        g_variant_get(reply, "(as)", &caps);
        while (g_variant_iter_loop(caps, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
        g_variant_iter_free(caps);
        g_variant_unref(reply);
        std::lock_guard lock(mutex_);
        markup_ = markup;
    } else {
        // A failed query is not cached, so the next notification asks again.
        g_clear_error(&failure);
    }
    return markup;
}

Result<void> DbusNotifications::show(const Notification& notification) {
    auto bus = connection();
    if (!bus) return bus.error();
    auto owner = server_owner(*bus);
    if (!owner) return owner.error();
    bool markup = server_reads_markup(*bus);
    // Markup is defined for bodies only ("body-markup"); summaries are plain
    // text to the servers, so escaping one would show its entities.
    const std::string& title = notification.title;
    std::string body = markup ? escape_notification_markup(notification.body) : notification.body;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions are a flat list of key and label pairs: the key "default" with the label "Open".
    // deliver turns that key into kTapAction.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (notification.icon_path) {
        g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(notification.icon_path->c_str()));
    }
    GError* failure = nullptr;
    // The 0 means that no earlier notification is replaced, and the -1 leaves the display time to
    // the server. Building the parameters consumes both builders, so neither is cleared here.
    GVariant* reply = g_dbus_connection_call_sync(
        *bus, kName, kPath, kInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &failure);
    if (reply == nullptr) return error("the notification was not shown: " + take_error_message(failure));
    guint32 server_id = 0;
    g_variant_get(reply, "(u)", &server_id);
    g_variant_unref(reply);

    std::lock_guard lock(mutex_);
    // Just the latest server is kept: after a restart under a new unique name, signals from the
    // former one are ignored.
    owner_ = *owner;
    // An id goes into the order list only when the map lacks it, so both hold the same ids. A
    // number the server uses again keeps its place in the order but gets the new content. With 256
    // remembered, one more new id pushes out the oldest.
    if (shown_.count(server_id) == 0) shown_order_.push_back(server_id);
    shown_[server_id] = Shown{notification.id, notification.extras};
    while (shown_order_.size() > kRemembered) {
        shown_.erase(shown_order_.front());
        shown_order_.pop_front();
    }
    return {};
}

void DbusNotifications::deliver(const std::string& sender, std::uint32_t server_id, const std::string& action_key) {
    NotificationAction action;
    std::vector<NotificationListener> listeners;
    {
        std::lock_guard lock(mutex_);
        // Only the server that showed our notifications speaks for them.
        if (sender != owner_) return;
        auto found = shown_.find(server_id);
        if (found == shown_.end()) return;
        action.action = action_key == "default" ? kTapAction : action_key;
        action.id = found->second.id;
        action.extras = found->second.extras;
        // Everything the listeners need is copied under the lock and they run after it is
        // released, so a listener may itself call show or on_action. The entry stays, so a second
        // action on the same notification is delivered too.
        listeners = listeners_;
    }
    auto run = [listeners, action] {
        for (const auto& listener : listeners) listener(action);
    };
    // Without a dispatch function the listeners run right here, on the thread that received the
    // signal.
    if (dispatch_) {
        dispatch_(run);
    } else {
        run();
    }
}

void DbusNotifications::forget(const std::string& sender, std::uint32_t server_id) {
    std::lock_guard lock(mutex_);
    // The sender is tested first, so a close from another bus client erases nothing. An id that is
    // not remembered has no place in the order list either, and the search is skipped.
    if (sender != owner_ || shown_.erase(server_id) == 0) return;
    for (auto it = shown_order_.begin(); it != shown_order_.end(); ++it) {
        if (*it == server_id) {
            shown_order_.erase(it);
            break;
        }
    }
}

}  // namespace halvorin::framework::gtk
