/*
 * Opens URLs in the desktop's default application for their scheme. Both entry points first check
 * that the URL parses and that a handler exists, then choose by thread: the main thread starts an
 * asynchronous launch, while other threads block until the launch has succeeded or failed.
 */
#include "halvorin/framework/gtk/opener.hpp"

#include <gio/gio.h>

#include <memory>

#include "main_thread.hpp"

namespace halvorin::framework::gtk {

namespace {

// Error texts never carry the URL: callers print them, and a URL may hold a
// sign-in code.
Result<void> check_openable(const std::string& url) {
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return error("not a URL");
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    GAppInfo* handler = scheme != nullptr ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    // Copied before the scheme is freed, as the error text below still needs it.
    std::string scheme_text = scheme != nullptr ? scheme : "";
    g_free(scheme);
    if (handler == nullptr) return error("no application opens " + scheme_text + " links");
    g_object_unref(handler);
    return {};
}

Result<void> launch_and_wait(const std::string& url) {
    GError* failure = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &failure)) {
        std::string text = failure->message;
        g_clear_error(&failure);
        return error(text);
    }
    return {};
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
    // Takes back the callback that launch_later put on the heap, so it is freed on both the
    // success and the failure path.
    std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
    GError* failure = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &failure)) {
        (*done)(Result<void>{});
        return;
    }
    std::string text = failure->message;
    g_clear_error(&failure);
    (*done)(error(text));
}

// The main loop must not wait on another program: start the launch, hear later.
void launch_later(const std::string& url, OpenDone done) {
    auto* held = new OpenDone(std::move(done));
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launched, held);
}

}  // namespace

Result<void> GioOpener::open_url(const std::string& url) {
    auto openable = check_openable(url);
    if (!openable) return openable;
    if (on_main_thread()) {
        // Success here means the launch was started; a later failure goes to this empty callback
        // and is not reported.
        launch_later(url, [](Result<void>) {});
        return {};
    }
    return launch_and_wait(url);
}

// Calls done once: before returning when the check fails or on a thread other than the main one,
// otherwise later from the main loop. Callers must be ready for both.
void GioOpener::open_url_async(const std::string& url, OpenDone done) {
    auto openable = check_openable(url);
    if (!openable) {
        done(openable);
        return;
    }
    if (on_main_thread()) {
        launch_later(url, std::move(done));
        return;
    }
    done(launch_and_wait(url));
}

}  // namespace halvorin::framework::gtk
