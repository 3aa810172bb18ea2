/*
 * Keeps the list of dialogs on screen, oldest first, and a flag that says whether more may be
 * shown. Constructing an OpenModal appends its cancel callback under a fresh id, and destroying it
 * removes that entry. close_modals raises the flag and runs the callbacks from the newest back.
 * Registering does not look at the flag, so code about to show a dialog has to ask modals_closed
 * first.
 */
#include "modal.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <utility>
#include <vector>

namespace halvorin::framework::gtk {

namespace {

struct Modal {
    unsigned long id;
    std::function<void()> cancel;
};

std::vector<Modal>& open_modals() {
    static std::vector<Modal> modals;
    return modals;
}

unsigned long next_id = 0;
// Atomic because other threads may read it; the list and the id counter have no lock.
std::atomic<bool> closed{false};

}  // namespace

OpenModal::OpenModal(std::function<void()> cancel) : id_(++next_id) {
    open_modals().push_back({id_, std::move(cancel)});
}

OpenModal::~OpenModal() {
    auto& modals = open_modals();
    for (auto at = modals.begin(); at != modals.end(); ++at) {
        // Matched by id, as dialogs may end out of order: with 1, 2 and 3 open, ending 2 leaves 1
        // and 3.
        if (at->id == id_) {
            modals.erase(at);
            break;
        }
    }
}

bool modals_closed() { return closed.load(); }

void close_modals() {
    // Raised before the callbacks run, so one that asks modals_closed already gets true.
    closed = true;
    // A cancel only asks its loop to return; the loops unwind once the caller
    // gets back to them, so none of these is removed meanwhile.
    auto modals = open_modals();
    for (auto at = modals.rbegin(); at != modals.rend(); ++at) at->cancel();
}

void reopen_modals() { closed = false; }

void join_group_of(GtkWindow* dialog, GtkWindow* window) {
    // A window without a group of its own falls into GTK's default group, where the dialog's grab
    // would reach other windows too.
    if (!gtk_window_has_group(window)) {
        GtkWindowGroup* group = gtk_window_group_new();
        gtk_window_group_add_window(group, window);
        g_object_unref(group);  // the window keeps it
    }
    gtk_window_group_add_window(gtk_window_get_group(window), dialog);
}

GtkWindow* modal_over(GtkWindow* window) {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
        auto* candidate = GTK_WINDOW(item->data);
        if (gtk_window_get_transient_for(candidate) == window && gtk_window_get_modal(candidate) &&
            gtk_widget_get_visible(GTK_WIDGET(candidate))) {
            found = candidate;
        }
    }
    // Frees the list alone; the windows are borrowed, and so is the returned pointer.
    g_list_free(toplevels);
    return found;
}

}  // namespace halvorin::framework::gtk
