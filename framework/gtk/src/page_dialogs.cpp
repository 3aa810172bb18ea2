/*
 * Puts up a page's dialogs through its window's gate and ties them to that window. A scope marks,
 * while it lives, whose request is being answered, and asks and opens the gate in one step.
 * Printing uses no scope: it checks the gate itself, shows its dialog without waiting, and leaves
 * the rest to the response and destroy handlers, which share one heap-allocated record. The
 * destroy handler closes the gate again and frees that record.
 */
#include "page_dialogs.hpp"

#include <gtk/gtkunixprint.h>

#include <utility>

#include "modal.hpp"

namespace halvorin::framework::gtk {

namespace {

PageDialogScope* current_scope = nullptr;

constexpr const char* kPrintTitle = "Print";


// One print dialog on screen; freed as the dialog goes.
struct PrintAsk {
    WebKitPrintOperation* operation = nullptr;  // ours until it prints or the dialog goes
    // Shared, so the gate is still there for the destroy handler to close, whoever else lets go of
    // it first.
    std::shared_ptr<PageDialogGate> gate;
    std::unique_ptr<OpenModal> modal;
    // Tells the destroy handler whether the operation's reference was handed on to "finished" and
    // whether the gate counts a cancel.
    bool printed = false;
};

void release_operation(WebKitPrintOperation* operation, gpointer) { g_object_unref(operation); }

void print_as_chosen(GtkPrintUnixDialog* dialog, WebKitPrintOperation* operation) {
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog)) {
        gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    }
    webkit_print_operation_set_print_settings(operation, settings);
    // GTK returns the settings as a new object, ours to release; the page setup below is only
    // borrowed.
    g_object_unref(settings);
    if (GtkPageSetup* setup = gtk_print_unix_dialog_get_page_setup(dialog)) {
        webkit_print_operation_set_page_setup(operation, setup);
    }
    // Printing goes on after the dialog: the operation is let go once it is done.
    g_signal_connect(operation, "finished", G_CALLBACK(release_operation), nullptr);
    webkit_print_operation_print(operation);
}

void on_print_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* ask = static_cast<PrintAsk*>(data);
    // The flag keeps a second OK from printing again, which would also release the operation
    // twice.
    if (response == GTK_RESPONSE_OK && !ask->printed) {
        ask->printed = true;
        print_as_chosen(GTK_PRINT_UNIX_DIALOG(dialog), ask->operation);
    }
    // This runs the destroy handler, which frees `ask`: nothing may touch it afterwards.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Every way the dialog goes ends here: answered, cancelled at the exit, or
// closed with its window.
void on_print_destroyed(GtkWidget* widget, gpointer data) {
    // Both handlers carry `ask` as their data, so this drops both before it is freed.
    g_signal_handlers_disconnect_by_data(widget, data);
    std::unique_ptr<PrintAsk> ask(static_cast<PrintAsk*>(data));
    dialog_closed(*ask->gate, !ask->printed);
    if (!ask->printed) g_object_unref(ask->operation);
}

}  // namespace

PageDialogScope::PageDialogScope(GtkWindow* window, std::shared_ptr<PageDialogGate> gate, PageAsk ask)
    : window_(window), gate_(std::move(gate)), ask_(ask), outer_(current_scope) {
    // The window may be closed while its request is answered.
    if (window_ != nullptr) g_object_ref(window_);
    // Scopes nest: the one before is kept in `outer_` and comes back in the destructor, so they
    // must end in reverse order.
    current_scope = this;
}

PageDialogScope::~PageDialogScope() {
    current_scope = outer_;
    if (window_ != nullptr) g_object_unref(window_);
}

GtkWindow* page_window(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // For a widget in no window GTK returns its topmost ancestor, or the widget itself, hence the
    // check.
    return gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

PageDialogScope* PageDialogScope::current() { return current_scope; }

bool PageDialogScope::open_dialog() {
    if (!may_open(*gate_, ask_)) return false;
    dialog_opened(*gate_);
    return true;
}

void put_on_window(GtkWindow* dialog, GtkWindow* window) {
    if (window == nullptr) {
        gtk_window_set_modal(dialog, FALSE);
        return;
    }
    gtk_window_set_transient_for(dialog, window);
    gtk_window_set_destroy_with_parent(dialog, TRUE);
    // A GTK modal grab blocks only windows of the same group, so the group is settled before the
    // dialog turns modal.
    join_group_of(dialog, window);
    gtk_window_set_modal(dialog, TRUE);
}

void put_on_page_window(GtkWindow* dialog, GtkWindow* window) {
    put_on_window(dialog, window);
    if (window == nullptr) return;
    const gchar* base = gtk_window_get_title(dialog);
    const gchar* name = gtk_window_get_title(window);
    // Either title may be null, which a std::string cannot be built from.
    gtk_window_set_title(dialog, page_dialog_title(base != nullptr ? base : "", name != nullptr ? name : "").c_str());
}

std::string page_dialog_title(const std::string& title, const std::string& window_title) {
    // A plain, case-sensitive search: on the window "Maps", "Open Maps file" stays as it is, but
    // "Roadmaps" gets the suffix.
    if (window_title.empty() || title.find(window_title) != std::string::npos) return title;
    if (title.empty()) return window_title;
    return title + " \u2014 " + window_title;
}

void ask_page_print(WebKitWebView* view, WebKitPrintOperation* operation, std::shared_ptr<PageDialogGate> gate) {
    // A refused print ends here silently, before anything is allocated or referenced. As an
    // activation it needs input noted since the gate's last dialog closed.
    if (modals_closed() || !may_open(*gate, PageAsk::activation)) return;
    GtkWindow* window = page_window(view);
    GtkWidget* widget = gtk_print_unix_dialog_new(kPrintTitle, window);
    auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
    if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation)) {
        gtk_print_unix_dialog_set_settings(dialog, settings);
    }
    if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation)) {
        gtk_print_unix_dialog_set_page_setup(dialog, setup);
    }
    gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
    gtk_print_unix_dialog_set_manual_capabilities(
        dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                                  GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                                  GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                                  GTK_PRINT_CAPABILITY_GENERATE_PS |
                                                  GTK_PRINT_CAPABILITY_NUMBER_UP |
                                                  GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
    put_on_page_window(GTK_WINDOW(widget), window);

    // Owned by no smart pointer from here on: the destroy handler takes it back and deletes it.
    auto* ask = new PrintAsk;
    // The dialog is answered after this function returns, so the operation needs a reference of
    // its own.
    ask->operation = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
    ask->gate = std::move(gate);
    // Not a loop of its own: the exit answers it like the shell's own dialogs.
    ask->modal = std::make_unique<OpenModal>([widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL); });
    dialog_opened(*ask->gate);
    g_signal_connect(widget, "response", G_CALLBACK(on_print_response), ask);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_print_destroyed), ask);
    gtk_widget_show(widget);
}

}  // namespace halvorin::framework::gtk
