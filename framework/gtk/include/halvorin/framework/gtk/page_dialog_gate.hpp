#pragma once
// Whether a page may put a dialog up in its window now. A page runs without the
// person and can ask again and again; browsers hold it to one dialog at a time,
// and after the person turns one away, to none until they act in that window
// again. What a page asks for while the gate is shut is refused without a dialog.

namespace halvorin::framework::gtk {

enum class PageAsk {
    save,        // a save dialog, a permission prompt: the first needs no input
    activation,  // a print dialog: only right after the person acted in the window
    notice,      // a warning about what the page did: one at a time, no input needed
};

struct PageDialogGate {
    bool open = false;             // one of the page's dialogs is up
    bool input_since_last = false; // a key or button press in the window since the last one closed
    bool last_cancelled = false;   // the person turned the last one away
};

bool may_open(const PageDialogGate& gate, PageAsk ask);
void dialog_opened(PageDialogGate& gate);
void dialog_closed(PageDialogGate& gate, bool cancelled);
// A real key or button press in the page's window.
void person_acted(PageDialogGate& gate);

}  // namespace halvorin::framework::gtk
