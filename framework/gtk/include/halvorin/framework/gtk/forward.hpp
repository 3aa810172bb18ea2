#pragma once
// The GTK and WebKit types our GTK services take, declared without GTK's headers
// so that code choosing the backend needs none of them.

extern "C" {
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
}

#include <functional>
#include <string>

namespace halvorin::framework::gtk {

// Finds the native window of a label; null when there is none.
using WindowLookup = std::function<GtkWindow*(const std::string& label)>;

}  // namespace halvorin::framework::gtk
