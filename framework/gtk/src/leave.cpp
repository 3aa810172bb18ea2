// Asking a page whether it may go, as a browser does before it closes a tab:
// WebKit runs the page's beforeunload and shows its own prompt. WebKit tells
// only "close" (the page lets go), and says it also for a page slow to answer;
// a page that keeps the person gets no signal. So the person's choice is read
// from the prompt's buttons, and the page's own answer from the order of the
// replies: a script sent after the question is answered after it.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "impl.hpp"

namespace halvorin::framework::gtk {

namespace {

// How long a page may take before its first answer: a script stuck in a loop
// never gives one, and the window closes anyway. The person's own time at the
// prompt is not counted.
constexpr guint kLeaveWaitMs = 3000;

// Names the question a late reply belongs to; a settled question's are dropped.
struct LeaveTicket {
    GtkBackend::Impl* impl = nullptr;
    std::string label;
    unsigned round = 0;
};

LeaveTicket* ticket_for(View* view) { return new LeaveTicket{view->impl, view->label, view->leave.round}; }
void free_ticket(gpointer data) { delete static_cast<LeaveTicket*>(data); }
void free_ticket_closure(gpointer data, GClosure*) { free_ticket(data); }

// The view whose open question the ticket names, or null.
View* view_asking(const LeaveTicket& ticket) {
    View* view = ticket.impl->find(ticket.label);
    if (view == nullptr || view->leave.answers.empty() || view->leave.round != ticket.round) return nullptr;
    return view;
}

void settle_leave(View* view, bool may_go) {
    LeaveQuestion& question = view->leave;
    if (question.deadline != 0) {
        g_source_remove(question.deadline);
        question.deadline = 0;
    }
    auto answers = std::move(question.answers);
    question.answers.clear();
    ++question.round;
    // An answer may destroy the window: nothing of the view is read after this.
    for (auto& answer : answers) answer(may_go);
}

gboolean on_leave_deadline(gpointer data) {
    if (View* view = view_asking(*static_cast<LeaveTicket*>(data))) {
        view->leave.deadline = 0;
        view->leave.stuck = true;
        settle_leave(view, true);
    }
    return G_SOURCE_REMOVE;
}

void on_question_handled(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LeaveTicket> ticket(static_cast<LeaveTicket*>(data));
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        g_object_unref(value);
    }
    View* view = view_asking(*ticket);
    // With a prompt up, the person answers; its end is watched instead.
    if (view == nullptr || view->leave.prompted) return;
    // WebKit's "close" comes before this reply when the page lets go.
    settle_leave(view, view->leave.said_close);
}

void on_prompt_answered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LeaveTicket> ticket(static_cast<LeaveTicket*>(data));
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        g_object_unref(value);
    }
    // Leave would have brought WebKit's "close" before this reply.
    if (View* view = view_asking(*ticket)) settle_leave(view, false);
}

// A script that the page answers only once it has dealt with what came before.
void send_marker(View* view, GAsyncReadyCallback done) {
    webkit_web_view_evaluate_javascript(view->web_view, "0", 1, nullptr, nullptr, nullptr, done, ticket_for(view));
}

void on_prompt_gone(GtkWidget*, gpointer data) {
    View* view = view_asking(*static_cast<LeaveTicket*>(data));
    if (view == nullptr) return;
    // The choice itself, when seen: WebKit may still say "close" late after Stay.
    if (view->leave.choice_seen) {
        settle_leave(view, view->leave.leave_chosen);
        return;
    }
    send_marker(view, on_prompt_answered);
}

constexpr const char* kLeaveButtonKey = "halvorin-leave-button";

// Runs before the button's own handlers, which destroy the prompt.
gboolean on_any_click(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    if (count == 0) return TRUE;
    GObject* button = G_OBJECT(g_value_get_object(&params[0]));
    if (auto* ticket = static_cast<LeaveTicket*>(g_object_get_data(button, kLeaveButtonKey))) {
        if (View* view = view_asking(*ticket)) view->leave.leave_chosen = true;
    }
    return TRUE;  // stays for the next prompt
}

void collect_prompt_buttons(GtkWidget* widget, gpointer data) {
    if (GTK_IS_BUTTON(widget)) static_cast<std::vector<GtkWidget*>*>(data)->push_back(widget);
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect_prompt_buttons, data);
}

// WebKit's prompt puts Stay first and Leave, its default, last.
void watch_choice(View* view, GtkWidget* prompt) {
    std::vector<GtkWidget*> buttons;
    collect_prompt_buttons(prompt, &buttons);
    if (buttons.size() != 2) return;
    static const gulong hook =
        g_signal_add_emission_hook(g_signal_lookup("clicked", GTK_TYPE_BUTTON), 0, on_any_click, nullptr, nullptr);
    (void)hook;
    view->leave.choice_seen = true;
    g_object_set_data_full(G_OBJECT(buttons.back()), kLeaveButtonKey, ticket_for(view), free_ticket);
}

void on_page_close(WebKitWebView*, gpointer data) {
    auto* view = static_cast<View*>(data);
    LeaveQuestion& question = view->leave;
    if (question.answers.empty()) return;
    // Inside the question (a page without handlers) or after its prompt: the page lets go.
    if (question.closing_now || question.prompted) {
        settle_leave(view, true);
        return;
    }
    // WebKit also says "close" for a page that is slow to answer; its reply to
    // the marker tells whether a prompt follows.
    question.said_close = true;
}

void collect_web_view_child(GtkWidget* child, gpointer data) {
    static_cast<std::vector<GtkWidget*>*>(data)->push_back(child);
}

std::vector<GtkWidget*> web_view_children(WebKitWebView* web_view) {
    std::vector<GtkWidget*> children;
    gtk_container_forall(GTK_CONTAINER(web_view), collect_web_view_child, &children);
    return children;
}

gboolean on_before_unload_prompt(WebKitWebView* web_view, WebKitScriptDialog* dialog, gpointer data) {
    auto* view = static_cast<View*>(data);
    LeaveQuestion& question = view->leave;
    if (question.answers.empty() ||
        webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        return FALSE;
    }
    // From here the person answers, however long it takes.
    if (question.deadline != 0) {
        g_source_remove(question.deadline);
        question.deadline = 0;
    }
    question.prompted = true;
    // A quit may ask a window that is hidden or behind others.
    gtk_widget_show(view->window);
    gtk_window_present(GTK_WINDOW(view->window));
    // WebKit's own prompt, shown from here so that its end can be watched.
    const std::vector<GtkWidget*> before = web_view_children(web_view);
    const gboolean shown = WEBKIT_WEB_VIEW_GET_CLASS(web_view)->script_dialog(web_view, dialog);
    for (GtkWidget* child : web_view_children(web_view)) {
        if (std::find(before.begin(), before.end(), child) != before.end()) continue;
        watch_choice(view, child);
        g_signal_connect_data(child, "destroy", G_CALLBACK(on_prompt_gone), ticket_for(view), free_ticket_closure,
                              GConnectFlags{});
    }
    return shown;
}

}  // namespace

void connect_leave(View* view) {
    g_signal_connect(view->web_view, "close", G_CALLBACK(on_page_close), view);
    g_signal_connect(view->web_view, "script-dialog", G_CALLBACK(on_before_unload_prompt), view);
}

void ask_page_to_leave(View* view, std::function<void(bool)> answer) {
    LeaveQuestion& question = view->leave;
    question.answers.push_back(std::move(answer));
    // Already asked: the one answer serves both.
    if (question.answers.size() > 1) return;
    question.said_close = false;
    question.prompted = false;
    question.stuck = false;
    question.choice_seen = false;
    question.leave_chosen = false;
    question.deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, kLeaveWaitMs, on_leave_deadline, ticket_for(view),
                                           free_ticket);
    GtkBackend::Impl* impl = view->impl;
    const std::string label = view->label;
    const unsigned round = question.round;
    question.closing_now = true;
    webkit_web_view_try_close(view->web_view);
    // A page without handlers lets go inside the call, and its window may be gone.
    View* still = impl->find(label);
    if (still == nullptr || still->leave.round != round) return;
    still->leave.closing_now = false;
    send_marker(still, on_question_handled);
}

std::vector<std::function<void(bool)>> drop_leave_question(View* view) {
    LeaveQuestion& question = view->leave;
    if (question.deadline != 0) {
        g_source_remove(question.deadline);
        question.deadline = 0;
    }
    ++question.round;
    auto answers = std::move(question.answers);
    question.answers.clear();
    return answers;
}

}  // namespace halvorin::framework::gtk
