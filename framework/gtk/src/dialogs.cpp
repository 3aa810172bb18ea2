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

std::string text_of(const gchar* text) { return text != nullptr ? text : ""; }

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

// The dialog goes out of sight as soon as it is answered: a dialog shown over
// it meanwhile would otherwise keep it on screen until that one is answered.
void hide_on_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_hide(GTK_WIDGET(dialog)); }

// Runs the dialog's loop with a reference of ours: its parent window may be
// closed meanwhile, and the dialog with it.
gint run_kept(GtkDialog* dialog) {
    g_object_ref(dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(hide_on_response), nullptr);
    return gtk_dialog_run(dialog);
}

void destroy_kept(GtkWidget* widget) {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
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

// Once the application is ending, a dialog is not shown: its answer is that of
// one cancelled.
Result<std::optional<std::size_t>> GtkDialogs::message(const MessageDialog& dialog) {
    std::optional<std::size_t> answer;
    if (modals_closed()) return answer;
    run_on_main_sync([&] {
        if (modals_closed()) return;
        PageDialogScope* page = page_scope(dialog.parent);
        GtkWindow* parent = page != nullptr ? page->window() : parent_of(dialog.parent);
        GtkMessageType type = dialog.kind == MessageKind::warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
        // Texts go in as arguments of "%s", never as the format or as markup.
        GtkWidget* widget = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                                   GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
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
        if (page != nullptr) page->shown(widget);

        ShownDialog shown;
        shown.window_title = text_of(gtk_window_get_title(GTK_WINDOW(widget)));
        shown.primary_text = property_text(G_OBJECT(widget), "text");
        shown.secondary_text = property_text(G_OBJECT(widget), "secondary-text");
        shown.plain_text = !property_flag(G_OBJECT(widget), "use-markup") &&
                           !property_flag(G_OBJECT(widget), "secondary-use-markup");
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), static_cast<gint>(i));
            std::string label = text_of(gtk_button_get_label(GTK_BUTTON(button)));
            shown.buttons.push_back(label);
        }
        shown.press = [widget](int index) { gtk_dialog_response(GTK_DIALOG(widget), index); };
        shown.dismiss = [widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT); };
        // The observer runs once the dialog's own loop is going.
        post_to_main([this, shown] { notify_shown(shown); });

        gint response;
        {
            OpenModal open([widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT); });
            response = run_kept(GTK_DIALOG(widget));
        }
        if (response >= 0 && static_cast<std::size_t>(response) < buttons.size()) {
            answer = static_cast<std::size_t>(response);
        }
        if (page != nullptr) page->ended(!answer);
        destroy_kept(widget);
    });
    return answer;
}

Result<std::optional<std::string>> GtkDialogs::save_file(const SaveDialog& dialog) {
    std::optional<std::string> answer;
    if (modals_closed()) return answer;
    run_on_main_sync([&] {
        if (modals_closed()) return;
        PageDialogScope* page = page_scope(dialog.parent);
        GtkWindow* parent = page != nullptr ? page->window() : parent_of(dialog.parent);
        GtkWidget* widget = gtk_file_chooser_dialog_new(dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
                                                        GTK_RESPONSE_ACCEPT, nullptr);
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
        if (page != nullptr) page->shown(widget);

        ShownDialog shown;
        shown.window_title = text_of(gtk_window_get_title(GTK_WINDOW(widget)));
        // A choice made by a program skips the chooser's own checks, which run
        // asynchronously and may hold the response while the folder loads.
        auto programmatic = std::make_shared<std::string>();
        shown.choose = [widget, programmatic](const std::string& path) {
            *programmatic = path;
            gtk_dialog_response(GTK_DIALOG(widget), kProgrammaticChoice);
        };
        shown.dismiss = [widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL); };
        // The chooser settles its folder once its loop runs.
        post_to_main([this, shown, chooser, start_folder]() mutable {
            // The chooser may still be loading the folder it was given.
            gchar* folder = gtk_file_chooser_get_current_folder(chooser);
            shown.current_folder = folder != nullptr ? text_of(folder) : start_folder;
            g_free(folder);
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            shown.current_name = text_of(name);
            g_free(name);
            notify_shown(shown);
        });

        gint response;
        {
            OpenModal open([widget] { gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL); });
            response = run_kept(GTK_DIALOG(widget));
        }
        if (response == kProgrammaticChoice) {
            answer = *programmatic;
        } else if (response == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(chooser);
            if (file != nullptr) answer = std::string(file);
            g_free(file);
        }
        if (page != nullptr) page->ended(!answer);
        destroy_kept(widget);
    });
    return answer;
}

}  // namespace halvorin::framework::gtk
