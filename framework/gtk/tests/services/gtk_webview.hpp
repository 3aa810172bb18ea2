/*
 * Shows a WebKit view in a real window and turns its asynchronous loads, script results and title
 * changes into calls that return when the outcome is there. Each wait runs the main context
 * through spin_until, so WebKit's callbacks arrive on the waiting thread during the call. Loading
 * sets a flag from a signal, scripts fill a result from their completion callback, and titles are
 * simply polled. GTK must be set up before a view is made.
 */
#pragma once
// A web view in a window for the GTK tests, with page loading and script
// results waited for on the test thread.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "gtk_support.hpp"

namespace halvorin::framework::gtk::testing {

// The signal handler keeps the address of this object, so a TestView must stay where it was built
// while its view lives.
class TestView {
public:
    explicit TestView(WebKitWebContext* context) {
        // The context can only be given while the view is being constructed, hence g_object_new
        // with the property.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                             // WebKit also sends the finished event after a load that failed, so
                             // the flag means the load ended, not that it succeeded.
                             if (e == WEBKIT_LOAD_FINISHED) static_cast<TestView*>(self)->loaded_ = true;
                         }),
                         this);
    }
    // Destroying the window takes the view inside it along.
    ~TestView() { gtk_widget_destroy(window_); }

    WebKitWebView* view() const { return view_; }
    GtkWidget* window() const { return window_; }

    bool load_html(const std::string& html, const std::string& base) {
        // Cleared first, or the end of an earlier load would satisfy the wait at once.
        loaded_ = false;
        webkit_web_view_load_html(view_, html.c_str(), base.c_str());
        return spin_until([&] { return loaded_; });
    }

    // The script's value as text (undefined and failures: none).
    std::optional<std::string> eval(const std::string& script) {
        struct Out {
            bool done = false;
            std::optional<std::string> value;
        } out;
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* o = static_cast<Out*>(data);
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                // No error is asked for, so a script that throws shows only as a null value and
                // leaves the result empty.
                if (value != nullptr) {
                    if (!jsc_value_is_undefined(value)) {
                        char* text = jsc_value_to_string(value);
                        o->value = text;
                        g_free(text);
                    }
                    g_object_unref(value);
                }
                o->done = true;
            },
            &out);
        spin_until([&] { return out.done; });
        return out.value;
    }

    // Waits until the page's title is `title` (pages report results through it).
    bool wait_title(const std::string& title, int seconds = 60) {
        return spin_until(
            [&] {
                // The title may be null until the page has set one, so it is checked before the
                // comparison.
                const gchar* now = webkit_web_view_get_title(view_);
                return now != nullptr && title == now;
            },
            seconds);
    }
    std::string title() const {
        const gchar* now = webkit_web_view_get_title(view_);
        return now != nullptr ? now : "";
    }

private:
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    bool loaded_ = false;
};

}  // namespace halvorin::framework::gtk::testing
