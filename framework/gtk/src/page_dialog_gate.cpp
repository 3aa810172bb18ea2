/*
 * Holds a page to one dialog at a time, and spends the person's input when a dialog closes.
 */
#include "halvorin/framework/gtk/page_dialog_gate.hpp"

namespace halvorin::framework::gtk {

bool may_open(const PageDialogGate& gate, PageAsk ask) {
    if (gate.open) return false;
    if (ask == PageAsk::notice) return true;
    if (gate.input_since_last) return true;
    // Without fresh input a save still passes, unless the last dialog was cancelled; after a
    // cancel only a notice does.
    return ask == PageAsk::save && !gate.last_cancelled;
}

void dialog_opened(PageDialogGate& gate) { gate.open = true; }

void dialog_closed(PageDialogGate& gate, bool cancelled) {
    gate.open = false;
    gate.last_cancelled = cancelled;
    // The input that let this dialog up is spent.
    gate.input_since_last = false;
}

void person_acted(PageDialogGate& gate) { gate.input_since_last = true; }

}  // namespace halvorin::framework::gtk
