#include "halvorin/framework/gtk/dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "halvorin/framework/menu.hpp"
#include "main_thread.hpp"
#include "modal.hpp"
#include "page_dialogs.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr gint kProgrammaticChoice = 1000;

// Inline on the main thread; carried there from any other.
void show_on_main(std::function<void()> work) {
    if (on_main_thread()) {
        work();
    } else {
        post_to_main(std::move(work));
    }
}

std::string text_of(const gchar* text) { return text != nullptr ? text : ""; }

// A message about a window takes the focus from that window once on screen:
// without a window manager (or with one that does not focus a late window)
// the keys would reach it unseen and a screen reader would say nothing. One
// that comes while the person is in another window leaves the focus there.
gboolean on_message_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
    if (parent != nullptr && gtk_window_is_active(parent)) gtk_window_present(GTK_WINDOW(widget));
    return FALSE;
}

// A screen reader names an alert by its accessible name, which GTK sets to
// the kind of message ("Warning"): a message about a window is named after
// that window, the app, as the leave prompt is.
void name_after_window(GtkWidget* widget) {
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(widget));
    const gchar* title = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
    if (title != nullptr && *title != '\0') atk_object_set_name(gtk_widget_get_accessible(widget), title);
}

std::string property_text(GObject* object, const char* name) {
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string out = text_of(value);
    g_free(value);
    return out;
}

bool property_flag(GObject* object, const char* name) {
    gboolean value = FALSE;
    g_object_get(object, name, &value, nullptr);
    return value != FALSE;
}

// A dialog asked for while a page's request is answered, with no window named
// by the caller, is the page's.
PageDialogScope* page_scope(const std::optional<std::string>& parent) {
    return parent ? nullptr : PageDialogScope::current();
}

// Why a page's dialog was not shown: its window's gate is shut.
constexpr const char* kGateShut = "the page may not put up a dialog now";

// One dialog on screen until it goes; freed with its widget. Every way it goes
// ends in `on_dialog_destroyed`: answered, cancelled at the exit, or closed
// with its window. Nothing runs a loop of its own meanwhile.
struct OpenDialog {
    std::function<void(GtkDialog*, gint)> settle;  // gives the answer for a response
    std::shared_ptr<PageDialogGate> gate;           // a page's dialog: its window's gate
    std::unique_ptr<OpenModal> modal;
    bool answered = false;

    // The page's gate opens again before the answer is given: what the answer
    // leads to (a camera prompt after the microphone's) may show its own.
    void close_gate(bool cancelled) {
        if (gate) dialog_closed(*gate, cancelled);
        gate.reset();
    }
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    if (!open->answered) {
        open->answered = true;
        open->settle(dialog, response);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_dialog_destroyed(GtkWidget* widget, gpointer data) {
    g_signal_handlers_disconnect_by_data(widget, data);
    std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
    if (!open->answered) {
        open->answered = true;
        open->settle(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
    }
    open->close_gate(true);
}

// Shows the dialog and leaves it to its callbacks.
void show_open(GtkWidget* widget, std::unique_ptr<OpenDialog> open, gint cancel_response) {
    open->modal = std::make_unique<OpenModal>([widget, cancel_response] {
        gtk_dialog_response(GTK_DIALOG(widget), cancel_response);
    });
    OpenDialog* kept = open.release();
    g_signal_connect(widget, "response", G_CALLBACK(on_dialog_response), kept);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_dialog_destroyed), kept);
    gtk_widget_show(widget);
}

}  // namespace

void GtkDialogs::on_shown(std::function<void(const ShownDialog&)> observer) {
    std::lock_guard lock(observer_mutex_);
    observer_ = std::move(observer);
}

void GtkDialogs::notify_shown(const ShownDialog& shown) {
    std::function<void(const ShownDialog&)> observer;
    {
        std::lock_guard lock(observer_mutex_);
        observer = observer_;
    }
    if (observer) observer(shown);
}

GtkWindow* GtkDialogs::parent_of(const std::optional<std::string>& label) const {
    if (!label || !windows_) return nullptr;
    return windows_(*label);
}

// Whether the dialog may go up: a page's only when its window's gate lets it
// (asked before anything is built: a page in a loop costs no widget). When it
// may, a page's dialog holds the gate from here on.
bool GtkDialogs::admit(const std::optional<std::string>& parent, std::shared_ptr<PageDialogGate>& gate) const {
    PageDialogScope* page = page_scope(parent);
    if (page == nullptr) return true;
    if (!page->open_dialog()) return false;
    gate = page->gate();
    return true;
}

// Where a dialog goes: on the page's window, on the window the caller named,
// or on none.
void GtkDialogs::place(GtkWidget* widget, const std::optional<std::string>& parent) const {
    if (PageDialogScope* page = page_scope(parent)) {
        put_on_page_window(GTK_WINDOW(widget), page->window());
    } else {
        put_on_window(GTK_WINDOW(widget), parent_of(parent));
    }
}

// Once the application is ending, a dialog is not shown: its answer is that of
// one cancelled.
void GtkDialogs::message(const MessageDialog& dialog, MessageAnswer answer) {
    if (modals_closed()) {
        answer(std::optional<std::size_t>());
        return;
    }
    show_on_main([this, dialog, answer = std::move(answer)]() mutable { show_message(dialog, std::move(answer)); });
}

void GtkDialogs::show_message(const MessageDialog& dialog, MessageAnswer answer) {
    if (modals_closed()) {
        answer(std::optional<std::size_t>());
        return;
    }
    auto open = std::make_unique<OpenDialog>();
    if (!admit(dialog.parent, open->gate)) {
        answer(error(kGateShut));
        return;
    }
    GtkMessageType type = dialog.kind == MessageKind::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // Texts go in as arguments of "%s", never as the format or as markup.
    GtkWidget* widget = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                               dialog.title.c_str());
    if (!dialog.message.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", dialog.message.c_str());
    }
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    std::vector<std::string> buttons = dialog.buttons;
    if (buttons.empty()) buttons.push_back("OK");
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(widget), escape_mnemonic(buttons[i]).c_str(), static_cast<gint>(i));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
    place(widget, dialog.parent);
    name_after_window(widget);
    g_signal_connect(widget, "map-event", G_CALLBACK(on_message_mapped), nullptr);
    OpenDialog* raw = open.get();
    const std::size_t count = buttons.size();
    open->settle = [raw, count, answer = std::move(answer)](GtkDialog*, gint response) {
        std::optional<std::size_t> chosen;
        if (response >= 0 && static_cast<std::size_t>(response) < count) chosen = static_cast<std::size_t>(response);
        raw->close_gate(!chosen);
        answer(chosen);
    };

    ShownDialog shown;
    shown.window_title = text_of(gtk_window_get_title(GTK_WINDOW(widget)));
    shown.primary_text = property_text(G_OBJECT(widget), "text");
    shown.secondary_text = property_text(G_OBJECT(widget), "secondary-text");
    shown.plain_text = !property_flag(G_OBJECT(widget), "use-markup") &&
                       !property_flag(G_OBJECT(widget), "secondary-use-markup");
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), static_cast<gint>(i));
        shown.buttons.push_back(text_of(gtk_button_get_label(GTK_BUTTON(button))));
    }
    shown.press = [widget](int index) { gtk_dialog_response(GTK_DIALOG(widget), index); };
    shown.dismiss = [widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT); };
    shown.window = GTK_WINDOW(widget);
    show_open(widget, std::move(open), GTK_RESPONSE_DELETE_EVENT);
    // Told from the loop, after the caller's turn: an observer that answers
    // at once never answers inside the call that asked.
    g_object_ref(widget);
    post_to_main([this, shown, widget] {
        if (gtk_widget_get_visible(widget)) notify_shown(shown);
        g_object_unref(widget);
    });
}

void GtkDialogs::save_file(const SaveDialog& dialog, SaveAnswer answer) {
    if (modals_closed()) {
        answer(std::optional<std::string>());
        return;
    }
    show_on_main([this, dialog, answer = std::move(answer)]() mutable { show_save(dialog, std::move(answer)); });
}

void GtkDialogs::show_save(const SaveDialog& dialog, SaveAnswer answer) {
    if (modals_closed()) {
        answer(std::optional<std::string>());
        return;
    }
    auto open = std::make_unique<OpenDialog>();
    if (!admit(dialog.parent, open->gate)) {
        answer(error(kGateShut));
        return;
    }
    GtkWidget* widget = gtk_file_chooser_dialog_new(dialog.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
    std::error_code ec;
    std::string start_folder;
    if (dialog.start_folder && std::filesystem::is_directory(*dialog.start_folder, ec)) {
        start_folder = *dialog.start_folder;
        gtk_file_chooser_set_current_folder(chooser, start_folder.c_str());
    }
    if (dialog.proposed_name && g_utf8_validate(dialog.proposed_name->data(),
                                                static_cast<gssize>(dialog.proposed_name->size()), nullptr)) {
        gtk_file_chooser_set_current_name(chooser, dialog.proposed_name->c_str());
    }
    place(widget, dialog.parent);
    // A choice made by a program skips the chooser's own checks, which run
    // asynchronously and may hold the response while the folder loads.
    auto programmatic = std::make_shared<std::string>();
    OpenDialog* raw = open.get();
    open->settle = [raw, programmatic, answer = std::move(answer)](GtkDialog* shown_dialog, gint response) {
        std::optional<std::string> chosen;
        if (response == kProgrammaticChoice) {
            chosen = *programmatic;
        } else if (response == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(shown_dialog));
            if (file != nullptr) chosen = std::string(file);
            g_free(file);
        }
        raw->close_gate(!chosen);
        answer(std::move(chosen));
    };

    ShownDialog shown;
    shown.window_title = text_of(gtk_window_get_title(GTK_WINDOW(widget)));
    shown.choose = [widget, programmatic](const std::string& path) {
        *programmatic = path;
        gtk_dialog_response(GTK_DIALOG(widget), kProgrammaticChoice);
    };
    shown.dismiss = [widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL); };
    shown.window = GTK_WINDOW(widget);
    show_open(widget, std::move(open), GTK_RESPONSE_CANCEL);
    // The chooser settles its folder once the loop runs again; a dialog gone
    // by then is not reported.
    g_object_ref(widget);
    post_to_main([this, shown, widget, start_folder]() mutable {
        if (gtk_widget_get_visible(widget)) {
            GtkFileChooser* settled = GTK_FILE_CHOOSER(widget);
            gchar* folder = gtk_file_chooser_get_current_folder(settled);
            shown.current_folder = folder != nullptr ? text_of(folder) : start_folder;
            g_free(folder);
            gchar* name = gtk_file_chooser_get_current_name(settled);
            shown.current_name = text_of(name);
            g_free(name);
            notify_shown(shown);
        }
        g_object_unref(widget);
    });
}

}  // namespace halvorin::framework::gtk
