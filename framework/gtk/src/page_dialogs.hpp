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

// While a page's request is answered: a dialog the answer shows is that page's.
class PageDialogScope {
public:
    // `window` may be null (a view in no window): the dialog then has no parent.
    PageDialogScope(GtkWindow* window, std::shared_ptr<PageDialogGate> gate);
    ~PageDialogScope();
    PageDialogScope(const PageDialogScope&) = delete;
    PageDialogScope& operator=(const PageDialogScope&) = delete;

    // The scope of the page request being answered now, if any.
    static PageDialogScope* current();

    GtkWindow* window() const { return window_; }
    // The page's dialog goes up on its window. While it is up, any other
    // dialog (the shell's, another page's) is not this page's.
    void shown(GtkWidget* dialog);
    // It is down again; `cancelled`: the person closed it without an answer.
    void ended(bool cancelled);

private:
    GtkWindow* window_;
    std::shared_ptr<PageDialogGate> gate_;
    PageDialogScope* outer_;
    bool showing_ = false;
};

// "Save file" on the window "Maps" is "Save file — Maps"; a title that names
// the window already stays as it is.
std::string page_dialog_title(const std::string& title, const std::string& window_title);

// The page's window.print(): WebKit's own dialog would hold the shell in a loop
// of its own; this one is the shell's, cancelled with the others at the exit,
// and only when the gate lets it up.
void ask_page_print(WebKitWebView* view, WebKitPrintOperation* operation, std::shared_ptr<PageDialogGate> gate);

}  // namespace halvorin::framework::gtk
