// Asking a page whether it may go, as a browser does before it closes a tab:
// WebKit runs the page's beforeunload, and a page that asks before it goes
// gets the shell's own prompt, whatever left it (a close, a reload, a
// navigation). WebKit tells only "close" (the page lets go), and says it also
// for a page slow to answer; a page that keeps the person gets no signal. So
// the page's own answer is read from the order of the replies: a script sent
// after the question is answered after it.
//
// A page that gives no answer within the wait is busy or stuck: the person is
// asked whether to wait for it or to close (or reload) it, and nothing of it is
// ended without that choice. While a prompt is up, the page waits for the
// person: reloads, navigations and further questions wait for the answer.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "impl.hpp"
#include "leave_prompt.hpp"

namespace halvorin::framework::gtk {

namespace {

// How long a page may take before its first answer. The person's own time at
// a prompt is not counted.
constexpr guint kLeaveWaitMs = 3000;

unsigned long last_view_serial = 0;

// Names the view itself (a later window of the same label is another view)
// and, for a question, its round: a settled question's late replies are dropped.
struct ViewTicket {
    GtkBackend::Impl* impl = nullptr;
    std::string label;
    unsigned long serial = 0;
    unsigned round = 0;
};

ViewTicket ticket_of(View* view) { return ViewTicket{view->impl, view->label, view->serial, view->leave.round}; }
ViewTicket* new_ticket(View* view) { return new ViewTicket(ticket_of(view)); }
void free_view_ticket(gpointer data) { delete static_cast<ViewTicket*>(data); }

View* view_named(const ViewTicket& ticket) {
    View* view = ticket.impl->find(ticket.label);
    return view != nullptr && view->serial == ticket.serial ? view : nullptr;
}

// The view whose open question the ticket names, or null.
View* view_asking(const ViewTicket& ticket) {
    View* view = view_named(ticket);
    if (view == nullptr || view->leave.answers.empty() || view->leave.round != ticket.round) return nullptr;
    return view;
}

bool prompt_up(const View* view) { return view->wait.leave_prompt != nullptr || view->wait.not_responding != nullptr; }

bool waits_for_page(const View* view) {
    const LeaveQuestion& question = view->leave;
    return (question.asked && !question.prompted && !question.answers.empty()) || view->wait.reload_asked;
}

void focus_page(View* view) {
    gtk_window_present(GTK_WINDOW(view->window));
    gtk_widget_grab_focus(GTK_WIDGET(view->web_view));
}

// What waited for a prompt's answer; each looks its view up again.
void run_after_prompt(View* view) {
    if (prompt_up(view)) return;
    auto later = std::move(view->wait.after_prompt);
    view->wait.after_prompt.clear();
    for (auto& work : later) work();
}

void stop_wait(View* view) {
    if (view->wait.deadline != 0) {
        g_source_remove(view->wait.deadline);
        view->wait.deadline = 0;
    }
    if (GtkWidget* prompt = std::exchange(view->wait.not_responding, nullptr)) dismiss_leave_prompt(prompt);
}

void settle_leave(View* view, bool may_go) {
    LeaveQuestion& question = view->leave;
    auto answers = std::move(question.answers);
    question.answers.clear();
    question.asked = false;
    ++question.round;
    if (!view->wait.reload_asked) stop_wait(view);
    // An answer may destroy the window: nothing of the view is read after this.
    for (auto& answer : answers) answer(may_go);
}

void arm_wait(View* view, bool fresh = false);

void on_not_responding_answered(const ViewTicket& ticket, PromptAnswer answer) {
    // Taken down by the shell, or gone with its window: whoever did it goes on.
    if (answer == PromptAnswer::gone) return;
    View* view = view_named(ticket);
    if (view == nullptr) return;
    view->wait.not_responding = nullptr;
    if (answer == PromptAnswer::keep) {
        focus_page(view);
        arm_wait(view, true);
        run_after_prompt(view);
        return;
    }
    if (!view->leave.answers.empty()) {
        // The person closes the page: its process is ended with its window.
        view->leave.stuck = true;
        settle_leave(view, true);
        return;
    }
    if (view->wait.reload_asked) {
        view->wait.reload_asked = false;
        view->ending_stuck_process = true;
        webkit_web_view_terminate_web_process(view->web_view);
    }
}

void ask_about_silent_page(View* view) {
    if (!waits_for_page(view) || prompt_up(view)) return;
    const bool closing = !view->leave.answers.empty();
    // A quit may ask a window that is hidden or behind others.
    gtk_widget_show(view->window);
    gtk_window_present(GTK_WINDOW(view->window));
    const ViewTicket ticket = ticket_of(view);
    view->wait.not_responding =
        show_leave_prompt(GTK_WINDOW(view->window),
                          closing ? PromptKind::not_responding_close : PromptKind::not_responding_reload,
                          [ticket](PromptAnswer answer) { on_not_responding_answered(ticket, answer); });
}

gboolean on_page_silent(gpointer data) {
    if (View* view = view_named(*static_cast<ViewTicket*>(data))) {
        view->wait.deadline = 0;
        ask_about_silent_page(view);
    }
    return G_SOURCE_REMOVE;
}

// Starts the wait when something waits for the page and no wait runs. A
// fresh one waits its whole time, even for a page WebKit finds silent.
void arm_wait(View* view, bool fresh) {
    if (view->wait.deadline != 0 || prompt_up(view) || !waits_for_page(view)) return;
    // WebKit found it silent already (a stuck script): the wait is over.
    if (!fresh && !webkit_web_view_get_is_web_process_responsive(view->web_view)) {
        ask_about_silent_page(view);
        return;
    }
    view->wait.deadline =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kLeaveWaitMs, on_page_silent, new_ticket(view), free_view_ticket);
}

// The page answered: it is not silent; what still waits for it waits afresh.
void page_answered(View* view) {
    stop_wait(view);
    arm_wait(view, true);
}

void on_question_handled(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ViewTicket> ticket(static_cast<ViewTicket*>(data));
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        g_object_unref(value);
    }
    View* view = view_asking(*ticket);
    if (view == nullptr) {
        if (View* answering = view_named(*ticket)) page_answered(answering);
        return;
    }
    // With a prompt up, the person answers.
    if (view->leave.prompted) return;
    stop_wait(view);
    // WebKit's "close" comes before this reply when the page lets go.
    const bool may_go = view->leave.said_close;
    const ViewTicket named = *ticket;
    settle_leave(view, may_go);
    if (View* still = view_named(named)) {
        arm_wait(still, true);
        run_after_prompt(still);
    }
}

// A script that the page answers only once it has dealt with what came before.
void send_marker(View* view, GAsyncReadyCallback done) {
    webkit_web_view_evaluate_javascript(view->web_view, "0", 1, nullptr, nullptr, nullptr, done, new_ticket(view));
}

void on_page_close(WebKitWebView*, gpointer data) {
    auto* view = static_cast<View*>(data);
    LeaveQuestion& question = view->leave;
    if (question.answers.empty() || !question.asked || question.prompted) return;
    // Inside the question: a page without handlers lets go.
    if (question.closing_now) {
        settle_leave(view, true);
        return;
    }
    // WebKit also says "close" for a page that is slow to answer; its reply to
    // the marker tells whether a prompt follows.
    question.said_close = true;
}

void on_leave_prompt_answered(const ViewTicket& ticket, WebKitScriptDialog* dialog, PromptAnswer answer) {
    const bool leave = answer == PromptAnswer::go;
    webkit_script_dialog_confirm_set_confirmed(dialog, leave);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    View* view = view_named(ticket);
    if (view == nullptr) return;
    view->wait.leave_prompt = nullptr;
    if (answer == PromptAnswer::gone) return;
    if (!leave) {
        forget_own_load(view);
        focus_page(view);
    }
    if (view->leave.prompted && !view->leave.answers.empty()) {
        settle_leave(view, leave);
        view = view_named(ticket);
        if (view == nullptr) return;
    }
    arm_wait(view, true);
    run_after_prompt(view);
}

gboolean on_before_unload_prompt(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    auto* view = static_cast<View*>(data);
    LeaveQuestion& question = view->leave;
    // From here the person answers, however long it takes. The page's own
    // text is not shown: pages used it to scare people into staying.
    if (question.asked && !question.answers.empty()) question.prompted = true;
    view->wait.reload_asked = false;
    stop_wait(view);
    // A quit may ask a window that is hidden or behind others.
    gtk_widget_show(view->window);
    gtk_window_present(GTK_WINDOW(view->window));
    webkit_script_dialog_ref(dialog);
    const ViewTicket ticket = ticket_of(view);
    view->wait.leave_prompt =
        show_leave_prompt(GTK_WINDOW(view->window), PromptKind::leave, [ticket, dialog](PromptAnswer answer) {
            on_leave_prompt_answered(ticket, dialog, answer);
        });
    return TRUE;
}

void start_question(View* view);

// Runs `start` once no prompt holds the view, the view looked up again then.
void after_prompts(View* view, void (*start)(View*)) {
    const ViewTicket ticket = ticket_of(view);
    view->wait.after_prompt.push_back([ticket, start] {
        if (View* still = view_named(ticket)) start(still);
    });
}

void start_question(View* view) {
    LeaveQuestion& question = view->leave;
    if (question.answers.empty() || question.asked) return;
    if (prompt_up(view)) {
        after_prompts(view, start_question);
        return;
    }
    question.asked = true;
    question.said_close = false;
    question.prompted = false;
    question.stuck = false;
    arm_wait(view);
    const ViewTicket ticket = ticket_of(view);
    question.closing_now = true;
    webkit_web_view_try_close(view->web_view);
    // A page without handlers lets go inside the call, and its window may be gone.
    View* still = view_named(ticket);
    if (still == nullptr || still->leave.round != ticket.round) return;
    still->leave.closing_now = false;
    send_marker(still, on_question_handled);
}

void on_reload_script_ran(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ViewTicket> ticket(static_cast<ViewTicket*>(data));
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        g_object_unref(value);
    }
    View* view = view_named(*ticket);
    if (view == nullptr) return;
    view->wait.reload_asked = false;
    page_answered(view);
    run_after_prompt(view);
}

}  // namespace

unsigned long next_view_serial() { return ++last_view_serial; }

void connect_leave(View* view) {
    g_signal_connect(view->web_view, "close", G_CALLBACK(on_page_close), view);
    g_signal_connect(view->web_view, "script-dialog", G_CALLBACK(on_before_unload_prompt), view);
}

void ask_page_to_leave(View* view, std::function<void(bool)> answer) {
    LeaveQuestion& question = view->leave;
    question.answers.push_back(std::move(answer));
    // Already asked: the one answer serves both.
    if (question.answers.size() > 1) return;
    start_question(view);
}

void ask_page_to_reload(View* view, const std::string& script) {
    const ViewTicket ticket = ticket_of(view);
    if (wait_for_prompt(view, [ticket, script] {
            if (View* still = view_named(ticket)) ask_page_to_reload(still, script);
        })) {
        return;
    }
    // A press while the page has not run the last one's script joins its wait.
    if (view->wait.reload_asked) return;
    view->wait.reload_asked = true;
    arm_wait(view);
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_reload_script_ran, new_ticket(view));
}

GtkWidget* prompt_over(View* view) {
    return view->wait.leave_prompt != nullptr ? view->wait.leave_prompt : view->wait.not_responding;
}

bool wait_for_prompt(View* view, std::function<void()> later) {
    if (!prompt_up(view)) return false;
    view->wait.after_prompt.push_back(std::move(later));
    return true;
}

std::vector<std::function<void(bool)>> drop_leave_question(View* view) {
    stop_wait(view);
    view->wait.after_prompt.clear();
    view->wait.reload_asked = false;
    LeaveQuestion& question = view->leave;
    ++question.round;
    question.asked = false;
    auto answers = std::move(question.answers);
    question.answers.clear();
    return answers;
}

}  // namespace halvorin::framework::gtk
