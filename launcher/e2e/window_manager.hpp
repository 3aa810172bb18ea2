#pragma once

#include <gtk/gtk.h>

namespace e2e {

// The X window of a shown GTK window (main thread); 0 when it has none.
unsigned long x_window_of(GtkWindow* window);

// Asks the X window `xid` to close as a window manager's close button does;
// false when no message could be sent.
bool window_manager_close(unsigned long xid);

}  // namespace e2e
