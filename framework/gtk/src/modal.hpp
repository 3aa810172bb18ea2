#pragma once
// The dialogs on screen, each answered by a callback (none runs a loop of its
// own). Once the application's loop is told to stop, every open one is
// answered as cancelled and any later one is not shown at all.
// Main thread only, except modals_closed.

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace halvorin::framework::gtk {

// A dialog on screen for the life of this object; `cancel` answers it as
// cancelled.
class OpenModal {
public:
    explicit OpenModal(std::function<void()> cancel);
    ~OpenModal();
    OpenModal(const OpenModal&) = delete;
    OpenModal& operator=(const OpenModal&) = delete;

private:
    unsigned long id_;
};

// From any thread: the application is ending, a modal is answered as
// cancelled without being shown.
bool modals_closed();
// Answers every open modal as cancelled, innermost first, and closes modals
// for the rest of the loop.
void close_modals();
// A new loop in the same process (tests make several): modals may open again.
void reopen_modals();

// Grabs are per window group: a modal dialog in `window`'s own group blocks
// that window and no other.
void join_group_of(GtkWindow* dialog, GtkWindow* window);
// A modal dialog on screen over `window`, if any.
GtkWindow* modal_over(GtkWindow* window);

}  // namespace halvorin::framework::gtk
