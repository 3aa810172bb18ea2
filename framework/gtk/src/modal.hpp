#pragma once
// Modal dialogs run nested loops on the main thread, which must all unwind for
// the application's loop to end. Once that loop is told to stop, every open
// modal is answered as cancelled and any later one is not shown at all.
// Main thread only, except modals_closed.

#include <functional>

namespace halvorin::framework::gtk {

// A modal on screen for the life of this object; `cancel` answers it as
// cancelled (it must make its nested loop return).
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

}  // namespace halvorin::framework::gtk
