// The application's appearance. WebKitGTK gives pages `prefers-color-scheme`
// from GTK's settings: dark when "gtk-application-prefer-dark-theme" is on or
// when the theme's name ends in "-dark". A fixed choice sets both; following
// the desktop takes its colour scheme from the settings portal (GNOME's own
// setting where no portal answers) and keeps following its changes. A theme
// forced by GTK_THEME makes GTK ignore both settings for its own widgets (the
// menu bar), so the wanted variant of that theme is laid over it.

#include <gio/gio.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "impl.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
constexpr const char* kThemeName = "gtk-theme-name";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
constexpr int kPortalTimeoutMs = 3000;

// The portal's value: 1 prefers dark, 2 prefers light, 0 states no preference.
// Older portals wrap the value in one more variant.
std::optional<bool> portal_scheme_dark(GVariant* value) {
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<bool> dark;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
        guint32 scheme = g_variant_get_uint32(inner);
        if (scheme == 1) dark = true;
        if (scheme == 2) dark = false;
    }
    g_variant_unref(inner);
    return dark;
}

std::optional<bool> gnome_scheme_dark(GSettings* settings) {
    gchar* scheme = g_settings_get_string(settings, kColorSchemeKey);
    std::optional<bool> dark;
    if (g_strcmp0(scheme, "prefer-dark") == 0) dark = true;
    if (g_strcmp0(scheme, "prefer-light") == 0) dark = false;
    g_free(scheme);
    return dark;
}

// GNOME's interface settings when their schema has the colour scheme.
GSettings* gnome_interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return nullptr;
    GSettings* settings = nullptr;
    if (g_settings_schema_has_key(schema, kColorSchemeKey)) settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return settings;
}

bool has_dark_suffix(const char* name) {
    return name != nullptr && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, "-Dark"));
}

// Puts GTK's settings in the given scheme; without one, the desktop's own
// settings stay as they are.
void put_scheme(std::optional<bool> dark) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // The desktop's own theme, which it may change while we run.
    gtk_settings_reset_property(settings, kThemeName);
    if (!dark) {
        gtk_settings_reset_property(settings, kPreferDark);
        return;
    }
    g_object_set(settings, kPreferDark, *dark ? TRUE : FALSE, nullptr);
    if (*dark) return;
    // A dark variant of the desktop's theme would still read as dark: its
    // light sibling instead.
    gchar* name = nullptr;
    g_object_get(settings, kThemeName, &name, nullptr);
    if (has_dark_suffix(name)) {
        std::string light(name, std::strlen(name) - std::strlen("-dark"));
        g_object_set(settings, kThemeName, light.c_str(), nullptr);
    }
    g_free(name);
}

// The theme GTK_THEME forces ("name" or "name:variant"), and whether it is dark.
std::optional<std::pair<std::string, bool>> forced_theme() {
    const char* forced = g_getenv("GTK_THEME");
    if (forced == nullptr || *forced == '\0') return std::nullopt;
    std::string name(forced);
    std::string variant;
    if (auto colon = name.rfind(':'); colon != std::string::npos) {
        variant = name.substr(colon + 1);
        name.resize(colon);
    }
    return std::make_pair(name, variant == "dark" || has_dark_suffix(name.c_str()));
}

// Over a forced theme of the other scheme, that theme's variant of this one;
// nothing over one that already is, or when the desktop decides.
GtkCssProvider* put_forced_variant(GtkCssProvider* laid, std::optional<bool> dark) {
    GdkScreen* screen = gdk_screen_get_default();
    if (laid != nullptr && screen != nullptr) {
        gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(laid));
    }
    auto forced = forced_theme();
    if (!dark || !forced || forced->second == *dark || screen == nullptr) return nullptr;
    std::string name = forced->first;
    if (!*dark && has_dark_suffix(name.c_str())) name.resize(name.size() - std::strlen("-dark"));
    // GTK keeps the named themes it loads: the provider is its own.
    GtkCssProvider* variant = gtk_css_provider_get_named(name.c_str(), *dark ? "dark" : nullptr);
    if (variant == nullptr) return nullptr;
    // Just above the theme, which GTK loads at the settings' priority.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(variant),
                                              GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
    return variant;
}

void on_portal_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    if (g_strcmp0(space, kAppearanceNamespace) == 0 && g_strcmp0(key, kColorSchemeKey) == 0) {
        auto* watch = static_cast<AppearanceWatch*>(data);
        watch->portal_known = true;
        watch->portal_dark = portal_scheme_dark(value);
        watch->apply();
    }
    g_variant_unref(value);
}

void on_portal_read(GObject* source, GAsyncResult* result, gpointer data) {
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
    if (reply == nullptr) {
        // No portal, or one without the setting; also a cancelled read of a
        // watch that is gone, which must not be touched.
        g_clear_error(&failure);
        return;
    }
    auto* watch = static_cast<AppearanceWatch*>(data);
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A change that came first is the newer value.
    if (!watch->portal_known) {
        watch->portal_known = true;
        watch->portal_dark = portal_scheme_dark(value);
        watch->apply();
    }
    g_variant_unref(value);
    g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &failure);
    if (bus == nullptr) {
        g_clear_error(&failure);  // no session bus (or the watch is gone): GNOME's setting alone
        return;
    }
    auto* watch = static_cast<AppearanceWatch*>(data);
    watch->bus = bus;
    watch->portal_subscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearanceNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting, watch, nullptr);
    g_dbus_connection_call(bus, kPortalName, kPortalPath, kPortalSettings, "Read",
                           g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, watch->cancel, on_portal_read, watch);
}

void on_gnome_changed(GSettings*, const gchar*, gpointer data) { static_cast<AppearanceWatch*>(data)->apply(); }

}  // namespace

AppearanceWatch::AppearanceWatch() : cancel(g_cancellable_new()) {
    gnome = gnome_interface_settings();
    if (gnome) g_signal_connect(gnome, "changed::color-scheme", G_CALLBACK(on_gnome_changed), this);
    g_bus_get(G_BUS_TYPE_SESSION, cancel, on_bus, this);
}

AppearanceWatch::~AppearanceWatch() {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
    if (bus) {
        g_dbus_connection_signal_unsubscribe(bus, portal_subscription);
        g_object_unref(bus);
    }
    if (gnome) {
        g_signal_handlers_disconnect_by_data(gnome, this);
        g_object_unref(gnome);
    }
    put_forced_variant(forced_variant, std::nullopt);
}

std::optional<bool> AppearanceWatch::desktop_dark() const {
    if (portal_known) return portal_dark;
    if (gnome) return gnome_scheme_dark(gnome);
    return std::nullopt;
}

void AppearanceWatch::apply() {
    const std::optional<bool> dark = chosen ? std::optional<bool>(*chosen == Theme::dark) : desktop_dark();
    put_scheme(dark);
    forced_variant = put_forced_variant(forced_variant, dark);
}

Result<void> GtkBackend::set_theme(std::optional<Theme> theme) {
    if (!gtk_settings_get_default()) return error("the desktop's settings are not available");
    if (!impl_->appearance) impl_->appearance = std::make_unique<AppearanceWatch>();
    impl_->appearance->chosen = theme;
    impl_->appearance->apply();
    return {};
}

}  // namespace halvorin::framework::gtk
