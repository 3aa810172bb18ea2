#include "halvorin/framework/gtk/opener.hpp"

#include <gio/gio.h>

#include <cstdio>

#include "main_thread.hpp"

namespace halvorin::framework::gtk {

namespace {

void launched(GObject*, GAsyncResult* result, gpointer data) {
    char* url = static_cast<char*>(data);
    GError* failure = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &failure)) {
        std::fprintf(stderr, "could not open %s: %s\n", url, failure->message);
        g_clear_error(&failure);
    }
    g_free(url);
}

}  // namespace

Result<void> GioOpener::open_url(const std::string& url) {
    GError* failure = nullptr;
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &failure)) {
        std::string text = failure->message;
        g_clear_error(&failure);
        return error("not a URL: " + text);
    }
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    GAppInfo* handler = scheme != nullptr ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    std::string scheme_text = scheme != nullptr ? scheme : "";
    g_free(scheme);
    if (handler == nullptr) return error("no application opens " + scheme_text + " links");
    g_object_unref(handler);
    if (on_main_thread()) {
        // The main loop must not wait on another program.
        g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched, g_strdup(url.c_str()));
        return {};
    }
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure)) {
        std::string text = failure->message;
        g_clear_error(&failure);
        return error(text);
    }
    return {};
}

}  // namespace halvorin::framework::gtk
