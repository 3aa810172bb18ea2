// The application's appearance: GTK's dark-theme preference, which web views
// also give pages as `prefers-color-scheme`.

#include <gio/gio.h>

#include "impl.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

bool gtk_prefers_dark(GtkSettings* settings) {
    gboolean dark = FALSE;
    g_object_get(settings, kPreferDark, &dark, nullptr);
    return dark;
}

// The desktop's colour scheme where GNOME's setting is installed; nothing elsewhere.
std::optional<bool> desktop_colour_scheme_dark() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return std::nullopt;
    std::optional<bool> dark;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        dark = g_strcmp0(scheme, "prefer-dark") == 0;
        g_free(scheme);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return dark;
}

}  // namespace

Result<void> GtkBackend::set_theme(std::optional<Theme> theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return error("the desktop's settings are not available");
    if (!impl_->starting_dark) impl_->starting_dark = gtk_prefers_dark(settings);
    bool dark = false;
    if (theme) {
        dark = *theme == Theme::dark;
    } else {
        // Following the desktop: its colour scheme when readable, else what
        // GTK had from the desktop before we changed it.
        dark = desktop_colour_scheme_dark().value_or(*impl_->starting_dark);
    }
    g_object_set(settings, kPreferDark, dark ? TRUE : FALSE, nullptr);
    return {};
}

}  // namespace halvorin::framework::gtk
