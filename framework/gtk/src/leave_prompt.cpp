#include "leave_prompt.hpp"

#include <memory>
#include <utility>

#include "modal.hpp"

namespace halvorin::framework::gtk {

namespace {

struct PromptCall {
    std::function<void(PromptAnswer)> answered;
    PromptAnswer answer = PromptAnswer::gone;
};

void on_prompt_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<PromptCall*>(data);
    call->answer = response == GTK_RESPONSE_ACCEPT ? PromptAnswer::go : PromptAnswer::keep;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Every way the prompt goes ends here; the answer is given once it is gone.
void on_prompt_destroyed(GtkWidget* widget, gpointer data) {
    g_signal_handlers_disconnect_by_data(widget, data);
    std::unique_ptr<PromptCall> call(static_cast<PromptCall*>(data));
    if (call->answered) call->answered(call->answer);
}

// A window is given the focus only once it is on screen: without a window
// manager (or with one that does not focus new windows) the keys would go on
// reaching the page behind the prompt.
gboolean on_prompt_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_present(GTK_WINDOW(widget));
    return FALSE;
}

struct Wording {
    const char* question;
    const char* detail;
    const char* keep;
    const char* go;
};

Wording wording_of(PromptKind kind) {
    switch (kind) {
        case PromptKind::leave:
            return {kLeaveQuestionText, kLeaveDetailText, kStayText, kLeaveText};
        case PromptKind::not_responding_close:
            return {kNotRespondingText, kNotRespondingCloseDetail, kWaitText, kClosePageText};
        case PromptKind::not_responding_reload:
            return {kNotRespondingText, kNotRespondingReloadDetail, kWaitText, kReloadPageText};
    }
    return {kLeaveQuestionText, kLeaveDetailText, kStayText, kLeaveText};
}

}  // namespace

GtkWidget* show_leave_prompt(GtkWindow* window, PromptKind kind, std::function<void(PromptAnswer)> answered) {
    const Wording words = wording_of(kind);
    GtkWidget* widget = gtk_message_dialog_new(window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               kind == PromptKind::leave ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_NONE, "%s", words.question);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", words.detail);
    auto* dialog = GTK_DIALOG(widget);
    GtkWidget* keep = gtk_dialog_add_button(dialog, words.keep, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(dialog, words.go, GTK_RESPONSE_ACCEPT);
    // Enter keeps the page: the person's work goes only on a choice of its own.
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_CANCEL);
    if (window != nullptr) {
        const gchar* title = gtk_window_get_title(window);
        gtk_window_set_title(GTK_WINDOW(widget), title != nullptr ? title : "");
        // A screen reader names the alert by the app whose page it is about
        // (GTK would say "Question"), then reads its texts and the focused button.
        atk_object_set_name(gtk_widget_get_accessible(widget), title != nullptr ? title : "");
        gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER_ON_PARENT);
        join_group_of(GTK_WINDOW(widget), window);
    }
    gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    auto* call = new PromptCall{std::move(answered)};
    g_signal_connect(widget, "response", G_CALLBACK(on_prompt_response), call);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_prompt_destroyed), call);
    g_signal_connect(widget, "map-event", G_CALLBACK(on_prompt_mapped), nullptr);
    gtk_widget_grab_focus(keep);
    gtk_window_present(GTK_WINDOW(widget));
    return widget;
}

void dismiss_leave_prompt(GtkWidget* prompt) {
    if (prompt != nullptr) gtk_widget_destroy(prompt);
}

}  // namespace halvorin::framework::gtk
