// A window manager's close, on its own connection to the X server: the
// WM_DELETE_WINDOW message of the window's WM_PROTOCOLS. Kept apart: Xlib's
// macros (None, Status, Bool) would clash with names elsewhere.

#include "window_manager.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace e2e {

unsigned long x_window_of(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return 0;
    return gdk_x11_window_get_xid(native);
}

bool window_manager_close(unsigned long xid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, xid, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

}  // namespace e2e
