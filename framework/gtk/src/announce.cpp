// A message for the person's screen reader, raised by the window itself.
//
// GTK 3 has no call that hands a screen reader a text to say, and the live
// regions of a page reach only some screen readers (and only for the parts of
// the page they have already read). What they all speak, Orca as shipped on
// Debian included, is a notification that appears in the focused window: an
// accessible object with the notification role whose name is the message,
// shown as it is announced. Each message is a new object, so the same words
// said twice are heard twice; the window keeps the last one until the next,
// so the screen reader can still read it after the event. Orca speaks every
// notification at once, cutting off what it was saying: the page spaces the
// messages that are not urgent so that none cuts off another.

#include <atk/atk.h>
#include <gtk/gtk.h>

#include "impl.hpp"

namespace halvorin::framework::gtk {
namespace {

struct SpokenNote {
    AtkObject parent;
};

struct SpokenNoteClass {
    AtkObjectClass parent_class;
};

// Always shown while it exists: it stands for the message on screen.
AtkStateSet* spoken_note_states(AtkObject*) {
    AtkStateSet* states = atk_state_set_new();
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
    return states;
}

G_DEFINE_TYPE(SpokenNote, spoken_note, ATK_TYPE_OBJECT)

void spoken_note_class_init(SpokenNoteClass* klass) { ATK_OBJECT_CLASS(klass)->ref_state_set = spoken_note_states; }

void spoken_note_init(SpokenNote*) {}

constexpr const char* kLastNote = "halvorin-spoken-note";

}  // namespace

Result<void> GtkBackend::announce(const std::string& label, const Announcement& announcement) {
    View* view = impl_->find(label);
    if (!view) return error(no_window_text(label));
    if (announcement.text.empty()) return {};
    AtkObject* window = gtk_widget_get_accessible(view->window);
    if (!window) return {};
    auto* note = ATK_OBJECT(g_object_new(spoken_note_get_type(), nullptr));
    atk_object_set_role(note, ATK_ROLE_NOTIFICATION);
    atk_object_set_name(note, announcement.text.c_str());
    atk_object_set_parent(note, window);
    // The one before goes when this one takes its place.
    g_object_set_data_full(G_OBJECT(view->window), kLastNote, note, g_object_unref);
    atk_object_notify_state_change(note, ATK_STATE_SHOWING, TRUE);
    return {};
}

}  // namespace halvorin::framework::gtk
