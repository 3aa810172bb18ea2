#pragma once
// The shell's own prompts about a page that is left: whether to leave a page
// that asks before it goes, and what to do with a page that does not answer.
// Each is a small dialog of the page's window: transient for it, modal to that
// window alone (a window group of its own), gone with it, answered by a
// callback. The safe choice (stay, wait) is the default: Enter and Escape
// take it, and Tab stays inside the prompt. Main thread only.

#include <gtk/gtk.h>

#include <functional>

namespace halvorin::framework::gtk {

enum class PromptKind {
    leave,                  // the page asks before it goes: Stay on Page / Leave Page
    not_responding_close,   // the page does not answer a close: Wait / Close Page
    not_responding_reload,  // the page does not answer a reload: Wait / Reload Page
};

// go: Leave, Close or Reload; keep: Stay or Wait (Escape, Enter, the prompt's
// own close); gone: taken down without an answer (dismiss_prompt, its window went).
enum class PromptAnswer { go, keep, gone };

// Shows the prompt on `window` and gives it the focus; `answered` is called
// once, after the prompt is gone.
GtkWidget* show_leave_prompt(GtkWindow* window, PromptKind kind, std::function<void(PromptAnswer)> answered);

// Takes the prompt down; it answers `gone`.
void dismiss_leave_prompt(GtkWidget* prompt);

// The texts, as the person reads and hears them.
inline constexpr const char* kLeaveQuestionText = "Are you sure you want to leave this page?";
inline constexpr const char* kLeaveDetailText = "Changes you made may not be saved.";
inline constexpr const char* kStayText = "Stay on Page";
inline constexpr const char* kLeaveText = "Leave Page";
inline constexpr const char* kNotRespondingText = "This page is not responding";
inline constexpr const char* kNotRespondingCloseDetail =
    "You can wait for it to respond, or close it. Changes you made may not be saved.";
inline constexpr const char* kNotRespondingReloadDetail =
    "You can wait for it to respond, or reload it. Changes you made may not be saved.";
inline constexpr const char* kWaitText = "Wait";
inline constexpr const char* kClosePageText = "Close Page";
inline constexpr const char* kReloadPageText = "Reload Page";

}  // namespace halvorin::framework::gtk
