#pragma once
// A page's dialogs belong to the page's window: transient for it, modal to it
// alone (a window group of its own, so the launcher and the other windows stay
// usable), closed with it, and titled with the window's title, the app's name.
// Each goes through its window's gate. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "halvorin/framework/gtk/page_dialog_gate.hpp"

namespace halvorin::framework::gtk {

// The window a view is in; none while it is in none.
GtkWindow* page_window(WebKitWebView* view);

// While a page's request is answered: a dialog shown meanwhile is that page's.
// It goes up only when the window's gate lets it, and only a dialog that would
// be shown asks the gate (an answer the shell gives on its own, from a stored
// choice, never does).
class PageDialogScope {
public:
    // `window` may be null (a view in no window): the dialog then has no parent.
    PageDialogScope(GtkWindow* window, std::shared_ptr<PageDialogGate> gate, PageAsk ask);
    ~PageDialogScope();
    PageDialogScope(const PageDialogScope&) = delete;
    PageDialogScope& operator=(const PageDialogScope&) = delete;

    // The scope of the page request being answered now, if any.
    static PageDialogScope* current();

    GtkWindow* window() const { return window_; }
    // Whether the page's dialog may go up now; when it may, it is up from here
    // on, until `dialog_closed` of the gate.
    bool open_dialog();
    const std::shared_ptr<PageDialogGate>& gate() const { return gate_; }

private:
    GtkWindow* window_;
    std::shared_ptr<PageDialogGate> gate_;
    PageAsk ask_;
    PageDialogScope* outer_;
};

// A page's dialog on its window: transient for it, modal to it alone, closed
// with it, titled with the window's title.
void put_on_page_window(GtkWindow* dialog, GtkWindow* window);
// A dialog of the shell's about one window: transient for it, modal to it
// alone, closed with it. Without a window it blocks none.
void put_on_window(GtkWindow* dialog, GtkWindow* window);

// "Save file" on the window "Maps" is "Save file — Maps"; a title that names
// the window already stays as it is.
std::string page_dialog_title(const std::string& title, const std::string& window_title);

// The page's window.print(): WebKit's own dialog would hold the shell in a loop
// of its own; this one is the shell's, cancelled with the others at the exit,
// and only when the gate lets it up.
void ask_page_print(WebKitWebView* view, WebKitPrintOperation* operation, std::shared_ptr<PageDialogGate> gate);

}  // namespace halvorin::framework::gtk
