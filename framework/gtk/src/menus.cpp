#include "halvorin/framework/gtk/menus.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>
#include <vector>

#include "main_thread.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kBoxKey = "halvorin-menu-box";
constexpr const char* kBarKey = "halvorin-menu-bar";
constexpr const char* kAccelKey = "halvorin-menu-accel";
constexpr const char* kShortcutsFirstKey = "halvorin-menu-shortcuts-first";
constexpr const char* kKeyOrderKey = "halvorin-menu-key-order";
constexpr const char* kFullscreenWatchKey = "halvorin-menu-fullscreen-watch";

struct Activation {
    std::string id;
    StandardItem standard = StandardItem::quit;
    bool is_standard = false;
    GtkWindow* window = nullptr;
    GtkMenus::MenuSink on_menu;
    std::function<void()> on_quit;
};

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

struct StandardLook {
    const char* label;
    const char* accelerator;  // GTK form, or null
};

StandardLook look_of(StandardItem item) {
    switch (item) {
        case StandardItem::quit: return {"Quit", "<Primary>q"};
        case StandardItem::undo: return {"Undo", "<Primary>z"};
        case StandardItem::redo: return {"Redo", "<Primary><Shift>z"};
        case StandardItem::cut: return {"Cut", "<Primary>x"};
        case StandardItem::copy: return {"Copy", "<Primary>c"};
        case StandardItem::paste: return {"Paste", "<Primary>v"};
        case StandardItem::select_all: return {"Select All", "<Primary>a"};
        case StandardItem::fullscreen: return {"Enter Full Screen", "F11"};
        case StandardItem::minimize: return {"Minimize", nullptr};
        case StandardItem::zoom: return {"Zoom", nullptr};
        // Cmd+W belongs to the shell's own close item.
        case StandardItem::close_window: return {"Close Window", nullptr};
        default: return {"", nullptr};
    }
}

const char* editing_command(StandardItem item) {
    switch (item) {
        case StandardItem::undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case StandardItem::redo: return WEBKIT_EDITING_COMMAND_REDO;
        case StandardItem::cut: return WEBKIT_EDITING_COMMAND_CUT;
        case StandardItem::copy: return WEBKIT_EDITING_COMMAND_COPY;
        case StandardItem::paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case StandardItem::select_all: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default: return nullptr;
    }
}

// Edit items act on the focused widget: a web view gets WebKit's command, a text
// entry GTK's own clipboard signal.
void run_edit(GtkWindow* window, StandardItem item) {
    GtkWidget* focus = gtk_window_get_focus(window);
    if (focus == nullptr) return;
    if (WEBKIT_IS_WEB_VIEW(focus)) {
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), editing_command(item));
        return;
    }
    if (!GTK_IS_ENTRY(focus)) return;
    switch (item) {
        case StandardItem::cut: g_signal_emit_by_name(focus, "cut-clipboard"); break;
        case StandardItem::copy: g_signal_emit_by_name(focus, "copy-clipboard"); break;
        case StandardItem::paste: g_signal_emit_by_name(focus, "paste-clipboard"); break;
        case StandardItem::select_all: gtk_editable_select_region(GTK_EDITABLE(focus), 0, -1); break;
        default: break;
    }
}

bool window_is_fullscreen(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native != nullptr && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// A fullscreen window (a page's video or game, F11) is the page's alone.
void show_bar_unless_fullscreen(GtkWindow* window, bool fullscreen) {
    auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kBarKey));
    if (bar == nullptr) return;
    gtk_widget_set_visible(bar, !fullscreen);
}

gboolean on_bar_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
        show_bar_unless_fullscreen(GTK_WINDOW(widget), (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    }
    return FALSE;
}

// A hidden bar's items still take their shortcuts (F11 ends the fullscreen).
gboolean on_bar_accel_check(GtkWidget*, guint, gpointer) { return TRUE; }

void watch_fullscreen(GtkWindow* window) {
    if (g_object_get_data(G_OBJECT(window), kFullscreenWatchKey) != nullptr) return;
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_bar_window_state), nullptr);
    g_object_set_data(G_OBJECT(window), kFullscreenWatchKey, window);
}

void run_standard(const Activation& a) {
    switch (a.standard) {
        case StandardItem::quit:
            if (a.on_quit) a.on_quit();
            return;
        case StandardItem::minimize: gtk_window_iconify(a.window); return;
        case StandardItem::zoom:
            if (gtk_window_is_maximized(a.window)) {
                gtk_window_unmaximize(a.window);
            } else {
                gtk_window_maximize(a.window);
            }
            return;
        case StandardItem::close_window: gtk_window_close(a.window); return;
        case StandardItem::fullscreen: {
            if (window_is_fullscreen(a.window)) {
                gtk_window_unfullscreen(a.window);
            } else {
                gtk_window_fullscreen(a.window);
            }
            return;
        }
        default: run_edit(a.window, a.standard); return;
    }
}

void on_activate(GtkMenuItem*, gpointer data) {
    const auto* a = static_cast<const Activation*>(data);
    if (a->is_standard) {
        run_standard(*a);
    } else if (a->on_menu) {
        a->on_menu(a->id);
    }
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* group, const std::string& gtk_form) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk_form.c_str(), &key, &mods);
    if (key == 0) return;
    gtk_widget_add_accelerator(item, "activate", group, key, mods, GTK_ACCEL_VISIBLE);
}

GtkWidget* build_shell(const std::vector<MenuEntry>& entries, GtkWidget* shell, GtkWindow* window,
                       GtkAccelGroup* group, const GtkMenus::MenuSink& on_menu, const std::function<void()>& on_quit);

GtkWidget* build_entry(const MenuEntry& entry, GtkWindow* window, GtkAccelGroup* group,
                       const GtkMenus::MenuSink& on_menu, const std::function<void()>& on_quit) {
    if (entry.type == MenuEntry::Type::separator) return gtk_separator_menu_item_new();
    if (entry.type == MenuEntry::Type::submenu) {
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(escape_mnemonic(entry.label).c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), group);
        build_shell(entry.children, menu, window, group, on_menu, on_quit);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        return item;
    }
    auto* activation = new Activation{entry.id, entry.standard, entry.type == MenuEntry::Type::standard, window,
                                      on_menu, on_quit};
    std::string label = entry.label;
    std::optional<std::string> accelerator = gtk_accelerator(entry.accelerator);
    if (activation->is_standard) {
        StandardLook look = look_of(entry.standard);
        label = look.label;
        accelerator = look.accelerator != nullptr ? std::optional<std::string>(look.accelerator) : std::nullopt;
    }
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(escape_mnemonic(label).c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), activation, free_activation, GConnectFlags{});
    if (accelerator) add_accelerator(item, group, *accelerator);
    return item;
}

GtkWidget* build_shell(const std::vector<MenuEntry>& entries, GtkWidget* shell, GtkWindow* window,
                       GtkAccelGroup* group, const GtkMenus::MenuSink& on_menu, const std::function<void()>& on_quit) {
    for (const auto& entry : entries) {
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_entry(entry, window, group, on_menu, on_quit));
    }
    return shell;
}

// The key as a shortcut names it. On a keyboard layout without Latin letters
// the key of the first layout stands in, as GTK's own shortcuts match it.
std::string pressed_accelerator(const GdkEventKey* event) {
    const auto mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
    guint keyval = gdk_keyval_to_lower(event->keyval);
    guint first_layout = 0;
    if (keyval > 0x7f && event->window != nullptr &&
        gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
                                            event->hardware_keycode, GdkModifierType{}, 0, &first_layout, nullptr,
                                            nullptr, nullptr)) {
        keyval = gdk_keyval_to_lower(first_layout);
    }
    gchar* name = gtk_accelerator_name(keyval, mods);
    std::string pressed = name != nullptr ? name : "";
    g_free(name);
    return pressed;
}

// A page that stops answering keeps the keys it was given meanwhile: WebKit
// finds it silent only after a while, and hands them back only once the page
// answers again. Once it finds the page silent, the shortcuts among the
// presses of that while act, as if the page had left them alone: every press
// of Reload or Close counts, once. When the page, free again, leaves such a
// press alone, it has acted already and is dropped.
constexpr const char* kUnansweredKey = "halvorin-menu-unanswered-presses";
constexpr const char* kSilenceWatchKey = "halvorin-menu-silence-watch";
// WebKit's wait for a page's answer before it finds it silent, with a margin.
constexpr gint64 kSilenceFoundUs = 3500000;
constexpr std::size_t kUnansweredLimit = 16;

struct UnansweredPresses {
    std::vector<std::pair<GdkEvent*, gint64>> presses;  // a copy of each, and when it came
    std::vector<std::pair<guint32, guint>> acted;       // the time and key of each that acted
    UnansweredPresses() = default;
    UnansweredPresses(const UnansweredPresses&) = delete;
    UnansweredPresses& operator=(const UnansweredPresses&) = delete;
    ~UnansweredPresses() {
        for (auto& press : presses) gdk_event_free(press.first);
    }
};

void free_unanswered(gpointer data) { delete static_cast<UnansweredPresses*>(data); }

UnansweredPresses& unanswered_of(GtkWindow* window) {
    auto* kept = static_cast<UnansweredPresses*>(g_object_get_data(G_OBJECT(window), kUnansweredKey));
    if (kept == nullptr) {
        kept = new UnansweredPresses;
        g_object_set_data_full(G_OBJECT(window), kUnansweredKey, kept, free_unanswered);
    }
    return *kept;
}

bool shortcut_like(const GdkEventKey* event) {
    return (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0 ||
           (event->keyval >= GDK_KEY_F1 && event->keyval <= GDK_KEY_F35);
}

void remember_press(GtkWindow* window, const GdkEventKey* event) {
    if (!shortcut_like(event)) return;
    auto& kept = unanswered_of(window);
    if (kept.presses.size() >= kUnansweredLimit) {
        gdk_event_free(kept.presses.front().first);
        kept.presses.erase(kept.presses.begin());
    }
    kept.presses.emplace_back(gdk_event_copy(reinterpret_cast<const GdkEvent*>(event)), g_get_monotonic_time());
}

// The page left this one alone and WebKit handed it back.
void forget_press(GtkWindow* window, const GdkEventKey* event) {
    auto& kept = unanswered_of(window);
    for (auto at = kept.presses.begin(); at != kept.presses.end(); ++at) {
        const GdkEventKey& press = at->first->key;
        if (press.time == event->time && press.keyval == event->keyval) {
            gdk_event_free(at->first);
            kept.presses.erase(at);
            return;
        }
    }
}

void on_page_silent_keys(WebKitWebView* web_view, GParamSpec*, gpointer data) {
    if (webkit_web_view_get_is_web_process_responsive(web_view)) return;
    auto* window = GTK_WINDOW(data);
    auto presses = std::move(unanswered_of(window).presses);
    unanswered_of(window).presses.clear();
    const gint64 now = g_get_monotonic_time();
    for (auto& press : presses) {
        if (now - press.second <= kSilenceFoundUs) {
            auto& acted = unanswered_of(window).acted;
            if (acted.size() >= kUnansweredLimit) acted.erase(acted.begin());
            acted.emplace_back(press.first->key.time, press.first->key.keyval);
            gtk_window_activate_key(window, &press.first->key);
        }
        gdk_event_free(press.first);
    }
}

// Whether the page, free again, hands back a press that acted while it was silent.
bool acted_already(GtkWindow* window, const GdkEventKey* event) {
    auto& acted = unanswered_of(window).acted;
    for (auto at = acted.begin(); at != acted.end(); ++at) {
        if (at->first == event->time && at->second == event->keyval) {
            acted.erase(at);
            return true;
        }
    }
    return false;
}

void watch_silence(GtkWindow* window, WebKitWebView* web_view) {
    if (g_object_get_data(G_OBJECT(web_view), kSilenceWatchKey) != nullptr) return;
    g_object_set_data(G_OBJECT(web_view), kSilenceWatchKey, window);
    g_signal_connect_object(web_view, "notify::is-web-process-responsive", G_CALLBACK(on_page_silent_keys), window,
                            GConnectFlags{});
}

// GTK runs a window's shortcuts before its focused widget sees a key; with a
// web page in focus this turns that around where key_turn says so. WebKit
// takes every key, and when the page leaves one alone it hands the same event
// to the window again: then the propagation finds no taker, and the shortcuts
// and the window's own key bindings get the key.
gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    GtkWidget* focus = gtk_window_get_focus(window);
    if (focus == nullptr || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
    // A page that stopped answering (a script stuck in a loop) would swallow
    // every key, Reload's too: its window's shortcuts come first.
    const bool shortcuts_first = g_object_get_data(G_OBJECT(window), kShortcutsFirstKey) != nullptr ||
                                 !webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(focus));
    if (key_turn(shortcuts_first, pressed_accelerator(event)) == KeyTurn::shortcut_first) return FALSE;
    watch_silence(window, WEBKIT_WEB_VIEW(focus));
    if (gtk_window_propagate_key_event(window, event)) {
        remember_press(window, event);
        return TRUE;
    }
    forget_press(window, event);
    if (acted_already(window, event)) return TRUE;
    if (gtk_window_activate_key(window, event)) return TRUE;
    gtk_bindings_activate_event(G_OBJECT(window), event);
    return TRUE;
}

void set_key_order(GtkWindow* window, bool shortcuts_first) {
    g_object_set_data(G_OBJECT(window), kShortcutsFirstKey, shortcuts_first ? window : nullptr);
    if (g_object_get_data(G_OBJECT(window), kKeyOrderKey) != nullptr) return;
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), nullptr);
    g_object_set_data(G_OBJECT(window), kKeyOrderKey, window);
}

// The box that holds the bar above the window's content, made on first use.
GtkBox* menu_box(GtkWindow* window) {
    if (auto* box = static_cast<GtkBox*>(g_object_get_data(G_OBJECT(window), kBoxKey))) return box;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    // Taking the content out drops the window's focus; the page keeps it.
    const bool focused = content != nullptr && gtk_window_get_focus(window) == content;
    if (content != nullptr) {
        g_object_ref(content);
        gtk_container_remove(GTK_CONTAINER(window), content);
        gtk_box_pack_end(GTK_BOX(box), content, TRUE, TRUE, 0);
        g_object_unref(content);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show(box);
    if (focused) gtk_widget_grab_focus(content);
    g_object_set_data(G_OBJECT(window), kBoxKey, box);
    return GTK_BOX(box);
}

void drop_bar(GtkWindow* window) {
    if (auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kBarKey))) {
        gtk_widget_destroy(bar);
        g_object_set_data(G_OBJECT(window), kBarKey, nullptr);
    }
    if (auto* group = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kAccelKey))) {
        gtk_window_remove_accel_group(window, group);
        g_object_set_data(G_OBJECT(window), kAccelKey, nullptr);
    }
}

void put_bar(GtkWindow* window, const Menu& shown, const GtkMenus::MenuSink& on_menu,
             const std::function<void()>& on_quit) {
    drop_bar(window);
    GtkAccelGroup* group = gtk_accel_group_new();
    gtk_window_add_accel_group(window, group);
    // The window keeps the group; our key only names it for the next change.
    g_object_set_data_full(G_OBJECT(window), kAccelKey, group, nullptr);
    g_object_unref(group);
    set_key_order(window, shown.shortcuts_first);
    GtkWidget* bar = build_shell(shown.submenus, gtk_menu_bar_new(), window, group, on_menu, on_quit);
    gtk_box_pack_start(menu_box(window), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    g_object_set_data(G_OBJECT(window), kBarKey, bar);
    g_signal_connect(bar, "can-activate-accel", G_CALLBACK(on_bar_accel_check), nullptr);
    // Menus are built again as windows gain focus, fullscreen ones too.
    watch_fullscreen(window);
    show_bar_unless_fullscreen(window, window_is_fullscreen(window));
}

}  // namespace

Result<void> GtkMenus::set_window_menu(const std::string& label, const Menu& menu) {
    Menu shown = desktop_menu(menu);
    Result<void> result;
    run_on_main_sync([&] {
        GtkWindow* window = windows_ ? windows_(label) : nullptr;
        if (window != nullptr) {
            put_bar(window, shown, on_menu_, on_quit_);
        } else if (awaited_.count(label) != 0) {
            kept_[label] = std::move(shown);
        } else {
            result = error("the window " + label + " does not exist");
        }
    });
    return result;
}

Result<void> GtkMenus::remove_window_menu(const std::string& label) {
    Result<void> result;
    run_on_main_sync([&] {
        GtkWindow* window = windows_ ? windows_(label) : nullptr;
        if (window != nullptr) {
            drop_bar(window);
        } else if (awaited_.count(label) != 0) {
            kept_.erase(label);
        } else {
            result = error("the window " + label + " does not exist");
        }
    });
    return result;
}

void GtkMenus::window_built(const std::string& label, GtkWindow* window) {
    // Only the first build was awaited: a window built again starts bare.
    if (awaited_.erase(label) == 0) return;
    auto kept = kept_.find(label);
    if (kept == kept_.end()) return;
    put_bar(window, kept->second, on_menu_, on_quit_);
    kept_.erase(kept);
}

}  // namespace halvorin::framework::gtk
