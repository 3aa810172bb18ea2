/*
 * Checks how a menu model becomes a GTK menu bar and who gets a key press, the page or the menu.
 * GtkMenus is given three callbacks: one finds a window by label, one receives the id of a chosen
 * item and one handles quit. The first tests use a window with a plain label as its page and
 * trigger accelerators directly. The later ones send key events through GTK to a real web page,
 * which records the keys it sees and claims some of them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gtk_support.hpp"
#include "gtk_webview.hpp"
#include "halvorin/framework/gtk/cookies.hpp"
#include "halvorin/framework/gtk/menus.hpp"

namespace halvorin::framework::gtk {
namespace {

using testing::children_of;
using testing::spin_until;
using testing::TempFolder;
using testing::TestView;

// The callbacks capture this, so it must not be moved. The destructor body destroys the window
// while menus still exists, since members are torn down after it.
struct MenuWindow {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* content = gtk_label_new("page");
    std::vector<std::string> chosen;
    int quits = 0;
    GtkMenus menus{[this](const std::string& label) { return label == "notes" ? GTK_WINDOW(window) : nullptr; },
                   [this](const std::string& id) { chosen.push_back(id); }, [this] { ++quits; }};

    // The page starts as the window's direct child; setting a menu is what puts it in a box under
    // a bar.
    MenuWindow() {
        gtk_container_add(GTK_CONTAINER(window), content);
        gtk_widget_show_all(window);
    }
    ~MenuWindow() { gtk_widget_destroy(window); }

    // Returns null when the window's child is no box, or when the first thing in the box is not a
    // menu bar. Freeing the list leaves the widgets alone, as the container owns them.
    GtkWidget* bar() const {
        GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
        if (!GTK_IS_BOX(box)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(box));
        GtkWidget* first = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
        g_list_free(children);
        return GTK_IS_MENU_BAR(first) ? first : nullptr;
    }
};

Menu notes_menu() {
    Menu menu;
    menu.submenus.push_back(MenuEntry::submenu(
        "Halvorin", {MenuEntry::standard_item(StandardItem::about), MenuEntry::separator(),
                     MenuEntry::item("zv|notes|launcher|settings", "Settings…", "CmdOrCtrl+,"), MenuEntry::separator(),
                     MenuEntry::standard_item(StandardItem::hide), MenuEntry::separator(),
                     MenuEntry::standard_item(StandardItem::quit)}));
    menu.submenus.push_back(MenuEntry::submenu(
        "File", {MenuEntry::item("zv|notes|launcher|home", "Show Halvorin", "CmdOrCtrl+Shift+H"),
                 MenuEntry::separator(), MenuEntry::item("zv|notes|close|", "Close_window", "CmdOrCtrl+W")}));
    return menu;
}

TEST(GtkMenus, TheBarFollowsTheModelAndAcceleratorsChooseItems) {
    MenuWindow w;
    ASSERT_TRUE(w.menus.set_window_menu("notes", notes_menu()));
    GtkWidget* bar = w.bar();
    ASSERT_NE(bar, nullptr);
    auto tops = children_of(bar);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(tops[1])), "File");
    // About and Hide have no counterpart here, nor do their separators.
    auto app_items = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[0])));
    // Seven entries go in and three come out: About, Hide and the separator after each are
    // dropped, which leaves Settings, one separator and Quit. No separator is left at the top or
    // doubled.
    ASSERT_EQ(app_items.size(), 3u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(app_items[0])), "Settings…");
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(app_items[1]));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(app_items[2])), "Quit");
    auto file_items = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(tops[1])));
    ASSERT_EQ(file_items.size(), 3u);
    // GTK reads a single underscore in a label as a mnemonic mark, so a literal one has to be
    // doubled.
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(file_items[2])), "Close__window");
    // The page stays in the window, below the bar.
    EXPECT_EQ(gtk_widget_get_parent(w.content), gtk_bin_get_child(GTK_BIN(w.window)));

    // The key value is the lowercase h although Shift is held; Shift is passed in the modifier
    // mask.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(w.window), GDK_KEY_h,
                                          static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(w.window), GDK_KEY_comma, GDK_CONTROL_MASK));
    gtk_menu_item_activate(GTK_MENU_ITEM(file_items[2]));
    EXPECT_EQ(w.chosen, (std::vector<std::string>{"zv|notes|launcher|home", "zv|notes|launcher|settings",
                                                  "zv|notes|close|"}));
    // The model names no shortcut for the standard quit item, yet Ctrl+Q works. It reaches the
    // quit callback and adds nothing to chosen.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(w.window), GDK_KEY_q, GDK_CONTROL_MASK));
    EXPECT_EQ(w.quits, 1);
}

TEST(GtkMenus, ANewMenuReplacesTheOldOneWithItsAccelerators) {
    MenuWindow w;
    ASSERT_TRUE(w.menus.set_window_menu("notes", notes_menu()));
    Menu other;
    other.submenus.push_back(MenuEntry::submenu("View", {MenuEntry::item("zv|notes|reload|", "Reload", "CmdOrCtrl+R")}));
    ASSERT_TRUE(w.menus.set_window_menu("notes", other));
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(w.window));
    EXPECT_EQ(children_of(box).size(), 2u);  // one bar and the page
    // Ctrl+W belonged to the first menu. Had its accelerators stayed on the window, this would
    // still choose an item that is no longer shown.
    EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(w.window), GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(w.window), GDK_KEY_r, GDK_CONTROL_MASK));
    EXPECT_EQ(w.chosen, std::vector<std::string>{"zv|notes|reload|"});
    ASSERT_TRUE(w.menus.remove_window_menu("notes"));
    EXPECT_EQ(w.bar(), nullptr);
    // The lookup gives null for this label, and that comes back as a failed result.
    EXPECT_FALSE(w.menus.set_window_menu("missing", other));
}

TEST(GtkMenus, AMenuSetFromAWorkerThreadAppearsOnTheWindow) {
    MenuWindow w;
    std::atomic<bool> done{false};
    bool ok = false;
    // The loop is turned until the call returns, and the join comes after, so work handed to this
    // thread can be done. ok needs no atomic because it is read after the join.
    std::thread worker([&] {
        ok = static_cast<bool>(w.menus.set_window_menu("notes", notes_menu()));
        done = true;
    });
    EXPECT_TRUE(spin_until([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_NE(w.bar(), nullptr);
}

// A key press as the display delivers it, through GTK's own event dispatch.
void press_key(GtkWidget* window, guint keyval, GdkModifierType state) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event owns a reference to its window and gdk_event_free gives it back, hence the extra
    // ref. The widget must be realized, or it has no GdkWindow.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Takes the first key that produces this value. If the keymap has none, the hardware code and
    // group stay zero.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    // A real key press carries the keyboard it came from, so the event is given the seat's.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// A page that takes Ctrl+K and Ctrl+W (preventDefault) and leaves every
// other key alone, in a window whose menu names those keys.
struct PageWindow {
    // The order matters: the site data is built on the folder and the page on the site data's
    // context. They are destroyed in reverse, menus first.
    TempFolder data;
    WebsiteData site_data{data.path() / "data", data.path() / "cache"};
    TestView page{site_data.web_context()};
    std::vector<std::string> chosen;
    int quits = 0;
    GtkMenus menus{[this](const std::string& label) { return label == "page" ? GTK_WINDOW(page.window()) : nullptr; },
                   [this](const std::string& id) { chosen.push_back(id); }, [this] { ++quits; }};

    // Sets the menu, then focuses the page, because keys go to the focused widget. False means
    // that the menu or the page could not be set up.
    bool load(bool shortcuts_first) {
        Menu menu;
        menu.shortcuts_first = shortcuts_first;
        menu.submenus.push_back(MenuEntry::submenu(
            "File", {MenuEntry::item("find", "Find", "CmdOrCtrl+K"), MenuEntry::item("reload", "Reload", "CmdOrCtrl+R"),
                     MenuEntry::item("close", "Close", "CmdOrCtrl+W"), MenuEntry::standard_item(StandardItem::quit)}));
        if (!menus.set_window_menu("page", menu)) return false;
        gtk_widget_grab_focus(GTK_WIDGET(page.view()));
        // The script notes a key before deciding whether to claim it, so seen lists claimed keys
        // too. It skips keys pressed without Ctrl.
        return page.load_html("<script>window.seen=[];addEventListener('keydown',e=>{if(e.ctrlKey){seen.push(e.key);"
                              "if(e.key==='k'||e.key==='w')e.preventDefault()}})</script>",
                              "https://app.test/");
    }
    // Gives the keys joined by commas, such as k,r. A failed eval gives a question mark, which
    // equals none of the expected strings.
    std::string seen() { return page.eval("seen.join()").value_or("?"); }
    void press(guint keyval) { press_key(page.window(), keyval, GDK_CONTROL_MASK); }
};

TEST(GtkMenusKeys, AFocusedPageSeesKeysBeforeTheShortcutsButQuitAndClose) {
    PageWindow w;
    ASSERT_TRUE(w.load(false));
    // Ctrl+K is the page's; Ctrl+R, left alone, comes back to the menu. The
    // page answers in order, so once Reload is chosen Ctrl+K has been settled.
    w.press(GDK_KEY_k);
    w.press(GDK_KEY_r);
    ASSERT_TRUE(spin_until([&] { return !w.chosen.empty(); }));
    EXPECT_EQ(w.chosen, std::vector<std::string>{"reload"});
    EXPECT_EQ(w.seen(), "k,r");
    // Close and quit act at once, though the page would take Ctrl+W; the page
    // never sees them.
    w.press(GDK_KEY_w);
    w.press(GDK_KEY_q);
    // Checked without turning the loop, so these shortcuts must act during the key press itself.
    EXPECT_EQ(w.chosen, (std::vector<std::string>{"reload", "close"}));
    EXPECT_EQ(w.quits, 1);
    EXPECT_EQ(w.seen(), "k,r");
}

TEST(GtkMenusKeys, F10LeftAloneByThePageOpensTheMenuBar) {
    PageWindow w;
    ASSERT_TRUE(w.load(false));
    ASSERT_TRUE(w.load(false));  // the bar is replaced
    GtkWidget* bar = nullptr;
    for (GtkWidget* child : children_of(gtk_bin_get_child(GTK_BIN(w.page.window())))) {
        if (GTK_IS_MENU_BAR(child)) bar = child;
    }
    ASSERT_NE(bar, nullptr);
    // Pressed without modifiers, so the page's script neither records nor claims it.
    press_key(w.page.window(), GDK_KEY_F10, GdkModifierType{});
    // A selected item shows that the bar is active; it is closed again before the window is
    // destroyed.
    EXPECT_TRUE(spin_until([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar)) != nullptr; }));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
}

TEST(GtkMenusKeys, AMenuWithItsShortcutsFirstTakesTheKeysItNames) {
    PageWindow w;
    ASSERT_TRUE(w.load(true));
    w.press(GDK_KEY_k);
    // Again no waiting: with its shortcuts first, the menu acts before the page is asked.
    EXPECT_EQ(w.chosen, std::vector<std::string>{"find"});
    w.press(GDK_KEY_a);  // no shortcut: the page's
    // Exactly a, not k,a: this also proves that Ctrl+K never reached the page.
    EXPECT_TRUE(spin_until([&] { return w.seen() == "a"; }));
}

}  // namespace
}  // namespace halvorin::framework::gtk
