// Real third-party web apps in app windows, end to end: the shell against the
// sample service with its test apps (npm packages served as catalogue apps),
// in a private profile, under Xvfb in the rendering mode the shell ships. Keys
// are real key events: xdotool types them through the X server.
//
//   web_apps_e2e keys|map|close|fullscreen|hostile|leave
//
// Each flow runs the shell in a process of its own; a thread of that process
// drives it with scripts and keys, prints what failed and ends the process
// with 0 or 1.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "flow_support.hpp"
#include "halvorin/app/lib.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"
#include "halvorin/framework/gtk/snapshot.hpp"
#include "halvorin/framework/services.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"
#include "window_manager.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using halvorin::framework::App;

namespace {

constexpr const char* kLauncher = "_launcher";

// What one flow drives: the shell, the service and its log.
class Apps {
public:
    Apps(App app, std::shared_ptr<e2e::ServiceLog> log) : app_(std::move(app)), log_(std::move(log)) {}

    App& app() { return app_; }
    e2e::ServiceLog& log() { return *log_; }
    // The pages the shell handed to the system browser.
    std::shared_ptr<halvorin::sample::SampleOpener> opener;
    // The service, for the holds a flow puts on it.
    std::shared_ptr<halvorin::sample::SampleService> service;

    json eval(const std::string& label, const std::string& script) { return e2e::eval_in(app_, label, script); }

    // Patience is a limit for a state that never comes, not a stand-in for one:
    // it is what a machine loaded many times over needs.
    bool wait_for(const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
        return halvorin::app::testing::wait_for(done, patience, 100ms);
    }

    void expect(bool ok, const std::string& what) {
        if (ok) return;
        std::printf("web apps e2e failed: %s\nthe service saw:\n%s", what.c_str(), log_->all().c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }

    [[noreturn]] void pass() {
        std::printf("web apps e2e passed\n");
        std::fflush(stdout);
        std::_Exit(0);
    }

    bool has_window(const std::string& label) { return app_.window(label).has_value(); }

    std::string url_of(const std::string& label) { return e2e::url_of(app_, label); }

    json launcher_tab() { return eval(kLauncher, "document.querySelector('[aria-current=page]')?.dataset.tab"); }

    // The person opens the app from the launcher's Apps list; its page (not
    // the window's first, blank one) has loaded when this returns.
    void open_app(const std::string& slug) {
        expect(wait_for([&] { return e2e::show_apps_tab(app_); }), "the launcher's Apps tab");
        expect(wait_for([&] { return e2e::click_open(app_, slug); }), slug + " is listed and can be opened");
        const std::string loaded = "location.host===" + json(slug + "." + std::string(halvorin::build::apps_domain())).dump() +
                                   "&&document.readyState==='complete'";
        expect(wait_for([&] { return has_window(slug) && eval(slug, loaded) == true; }),
               "the " + slug + " window opens and loads");
    }

    // The window comes to the front with the keyboard focus in its page.
    void focus(const std::string& label) {
        auto window = app_.window(label);
        expect(window && window->focus(), "the " + label + " window takes the focus");
        expect(wait_for([&] { return eval(label, "document.hasFocus()") == true; }, 10s),
               "the " + label + " page has the keyboard focus");
    }

    // The person types `keys` (xdotool's names: "ctrl+c") into the focused window.
    void press(const std::string& keys) {
        run({"xdotool", "key", "--clearmodifiers", keys}, "xdotool types " + keys + " (is xdotool installed?)");
    }

    // The person moves the pointer to a point of the screen.
    void move_pointer(int x, int y) {
        run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, "xdotool moves the pointer");
    }

    // The person clicks at a point of the screen.
    void click_at(int x, int y) {
        run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, "xdotool clicks");
    }

    // The person types text into the focused window.
    void type(const std::string& text) { run({"xdotool", "type", "--delay", "20", text}, "xdotool types " + text); }

    // Runs `work` on the main thread with the GTK backend; false when it could not.
    bool on_gtk(const std::function<void(halvorin::framework::gtk::GtkBackend&)>& work) {
        auto* backend = dynamic_cast<halvorin::framework::gtk::GtkBackend*>(&app_.backend());
        return backend != nullptr && app_.run_on_main([&] { work(*backend); }).ok();
    }

private:
    void run(const std::vector<std::string>& words, const std::string& what) { expect(e2e::run_command(words), what); }

    App app_;
    std::shared_ptr<e2e::ServiceLog> log_;
};

// Set by the flow that asks the shell to quit: any other end of the process
// before the flow passes is a failure.
std::atomic<bool> quit_expected{false};
// When the person last acted for a quit the flow times (steady milliseconds); 0: untimed.
std::atomic<long long> quit_asked_ms{0};

long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keys in a terminal reach the page, the menus' shortcuts act on what a page
// leaves alone, and quit and close act first.
void keys(Apps& apps) {
    apps.open_app("terminal");
    const std::string agent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15 "
        "HalvorinShell/" + std::string(halvorin::build::kVersion);
    apps.expect(apps.eval("terminal", "navigator.userAgent") == agent, "the page's user agent names Linux");
    apps.expect(apps.log().has("User-Agent: " + agent), "the page's requests carry the same user agent");

    // Keys the menus name go to the terminal: ^C ^A ^R ^K ^[ ^Z, and nothing else happens.
    apps.eval("terminal", "window.keptAcrossKeys=true");
    const std::string url = apps.url_of("terminal");
    const json tab = apps.launcher_tab();
    apps.focus("terminal");
    for (const char* key : {"ctrl+c", "ctrl+a", "ctrl+r", "ctrl+k", "ctrl+bracketleft", "ctrl+z"}) apps.press(key);
    const std::string sent = "\x03\x01\x12\x0b\x1b\x1a";
    apps.expect(apps.wait_for([&] { return apps.eval("terminal", "window.terminalInput") == sent; }, 10s),
                "the terminal receives ^C ^A ^R ^K ^[ ^Z (it has " +
                    apps.eval("terminal", "window.terminalInput").dump() + ")");
    apps.expect(apps.eval("terminal", "window.keptAcrossKeys") == true, "the terminal page is not reloaded");
    apps.expect(apps.url_of("terminal") == url, "the terminal page is not left");
    apps.expect(apps.launcher_tab() == tab, "the launcher's search does not open");

    // A page that leaves Ctrl+R alone is reloaded by the menu.
    apps.open_app("notes");
    apps.eval("notes", "window.keptAcrossKeys=true");
    apps.focus("notes");
    apps.press("ctrl+r");
    apps.expect(apps.wait_for([&] {
                    return apps.eval("notes", "document.readyState==='complete'&&!window.keptAcrossKeys") == true;
                }, 10s),
                "Ctrl+R reloads a page that does not take it");

    // The launcher keeps its own shortcuts.
    apps.focus(kLauncher);
    apps.press("ctrl+k");
    apps.expect(apps.wait_for([&] { return apps.launcher_tab() == "search"; }, 10s), "Ctrl+K opens the search");

    // Close and quit act before any page, even one that takes every key (the
    // terminal would send ^W).
    apps.focus("terminal");
    apps.press("ctrl+w");
    apps.expect(apps.wait_for([&] { return !apps.has_window("terminal"); }, 10s), "Ctrl+W closes the terminal");
    apps.eval("notes", "addEventListener('keydown',e=>e.preventDefault()),true");
    apps.focus("notes");
    quit_expected = true;
    apps.press("ctrl+q");
    std::this_thread::sleep_for(10s);
    apps.expect(false, "Ctrl+Q quits the shell");
}

// The window as it is on screen (what the compositor last showed, WebGL
// included), read on the main thread; nothing on failure.
std::optional<halvorin::framework::gtk::Snapshot> window_on_screen(Apps& apps, const std::string& label,
                                                                   const fs::path& png) {
    auto* backend = dynamic_cast<halvorin::framework::gtk::GtkBackend*>(&apps.app().backend());
    if (!backend) return std::nullopt;
    std::optional<halvorin::framework::gtk::Snapshot> taken;
    auto ran = apps.app().run_on_main([&] {
        auto shot = halvorin::framework::gtk::snapshot_window(*backend, label, png);
        if (shot) taken = *shot;
    });
    return ran ? taken : std::nullopt;
}

// Drawn colours may be off by a step of rounding.
bool has_colour(const halvorin::framework::gtk::Snapshot& shot, std::uint32_t wanted) {
    const auto near = [](std::uint32_t a, std::uint32_t b, int shift) {
        const int x = static_cast<int>((a >> shift) & 0xffu);
        const int y = static_cast<int>((b >> shift) & 0xffu);
        return x - y <= 2 && y - x <= 2;
    };
    return std::any_of(shot.colours.begin(), shot.colours.end(), [&](std::uint32_t colour) {
        return near(colour, wanted, 16) && near(colour, wanted, 8) && near(colour, wanted, 0);
    });
}

// A WebGL map draws its own style: the sea and the island are on screen in
// the style's colours, and it asks for nothing but its own files.
void map_draws(Apps& apps) {
    apps.open_app("map");
    json state;
    // Software GL on a busy machine may take a while.
    const bool settled = apps.wait_for(
        [&] {
            state = apps.eval("map", "window.mapState");
            return state.is_string() && state != "loading";
        },
        60s);
    apps.expect(settled, "the map draws (it is " + state.dump() + ")");
    apps.expect(state == "idle", "the map is drawn without an error, not " + state.dump());
    // The last frame reaches the screen a moment after the map says it is drawn.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const fs::path png = fs::path(cache ? cache : ".") / "map.png";
    const std::vector<std::uint32_t> style = {0x2a6f97u, 0xe9c46au};  // the sea, the island
    std::optional<halvorin::framework::gtk::Snapshot> shot;
    const bool drawn = apps.wait_for(
        [&] {
            shot = window_on_screen(apps, "map", png);
            return shot && std::all_of(style.begin(), style.end(),
                                       [&](std::uint32_t colour) { return has_colour(*shot, colour); });
        },
        20s);
    std::string missing;
    for (std::uint32_t colour : style) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%06x", static_cast<unsigned>(colour) & 0xffffffu);
        if (!shot || !has_colour(*shot, colour)) missing += std::string(" ") + hex;
    }
    apps.expect(drawn, "the Map window on screen lacks" + missing);
    apps.expect(!apps.log().has("tunnel refused") && !apps.log().has(" -> 404"), "the map asks only for its own files");
}


// What the person sees of a window: whether it is there, the shell's prompt
// over its page (a small dialog of the window: "Leave page?", or "not
// responding") and its menu bar.
struct Seen {
    bool window = false;
    bool prompt = false;
    std::string prompt_text;  // its question and its detail
    const void* prompt_id = nullptr;  // tells one prompt from the next
    bool menu_bar = false;
};

GtkWidget* menu_bar_of(GtkWindow* window) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    if (box == nullptr || !GTK_IS_BOX(box)) return nullptr;
    GtkWidget* bar = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* at = children; at != nullptr; at = at->next) {
        if (GTK_IS_MENU_BAR(at->data)) bar = GTK_WIDGET(at->data);
    }
    g_list_free(children);
    return bar;
}

// The shown prompt of `window`, if any.
GtkWidget* prompt_of(GtkWindow* window) {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* at = tops; at != nullptr; at = at->next) {
        auto* top = GTK_WINDOW(at->data);
        if (GTK_IS_MESSAGE_DIALOG(top) && gtk_window_get_transient_for(top) == window &&
            gtk_widget_get_mapped(GTK_WIDGET(top))) {
            found = GTK_WIDGET(top);
        }
    }
    g_list_free(tops);
    return found;
}

std::string prompt_text(GtkWidget* prompt) {
    gchar* text = nullptr;
    gchar* detail = nullptr;
    g_object_get(prompt, "text", &text, "secondary-text", &detail, nullptr);
    std::string both = std::string(text ? text : "") + " " + (detail ? detail : "");
    g_free(text);
    g_free(detail);
    return both;
}

Seen seen(Apps& apps, const std::string& label) {
    Seen what;
    apps.on_gtk([&](halvorin::framework::gtk::GtkBackend& backend) {
        GtkWindow* window = backend.native_window(label);
        if (window == nullptr) return;
        what.window = true;
        if (GtkWidget* prompt = prompt_of(window)) {
            what.prompt = true;
            what.prompt_text = prompt_text(prompt);
            what.prompt_id = prompt;
        }
        GtkWidget* bar = menu_bar_of(window);
        what.menu_bar = bar != nullptr && gtk_widget_get_mapped(bar);
    });
    return what;
}

// The centre of a shown widget on the screen.
std::optional<std::pair<int, int>> centre_on_screen(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* native = gtk_widget_get_window(top);
    // A widget just mapped may not have its size yet (a loaded machine lays it
    // out a moment later): its centre is known only once it has one.
    if (native == nullptr || !gtk_widget_get_mapped(widget) || !gdk_window_is_viewable(native) ||
        gtk_widget_get_allocated_width(widget) <= 1 || gtk_widget_get_allocated_height(widget) <= 1) {
        return std::nullopt;
    }
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                          gtk_widget_get_allocated_height(widget) / 2, &x, &y)) {
        return std::nullopt;
    }
    int left = 0;
    int top_edge = 0;
    gdk_window_get_origin(native, &left, &top_edge);
    if (left + x < 0 || top_edge + y < 0) return std::nullopt;  // not placed on the screen yet
    return std::make_pair(left + x, top_edge + y);
}

GtkWidget* menu_item_named(GtkWidget* shell, const std::string& title) {
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* at = children; at != nullptr; at = at->next) {
        if (!GTK_IS_MENU_ITEM(at->data)) continue;
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(at->data));
        if (text != nullptr && title == text) found = GTK_WIDGET(at->data);
    }
    g_list_free(children);
    return found;
}

// The person chooses `item` in the menu bar's `menu` with the mouse.
void choose_in_menu_bar(Apps& apps, const std::string& label, const std::string& menu, const std::string& item) {
    std::optional<std::pair<int, int>> at;
    auto find = [&](bool in_submenu) {
        at.reset();
        apps.on_gtk([&](halvorin::framework::gtk::GtkBackend& backend) {
            GtkWindow* window = backend.native_window(label);
            GtkWidget* bar = window ? menu_bar_of(window) : nullptr;
            GtkWidget* title = bar ? menu_item_named(bar, menu) : nullptr;
            if (title == nullptr) return;
            if (!in_submenu) {
                at = centre_on_screen(title);
                return;
            }
            GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title));
            GtkWidget* entry = submenu ? menu_item_named(submenu, item) : nullptr;
            if (entry != nullptr) at = centre_on_screen(entry);
        });
        return at.has_value();
    };
    apps.expect(apps.wait_for([&] { return find(false); }, 10s), "the menu bar shows " + menu);
    apps.click_at(at->first, at->second);
    apps.expect(apps.wait_for([&] { return find(true); }, 10s), "the " + menu + " menu shows " + item);
    apps.click_at(at->first, at->second);
}

GtkWidget* button_named(GtkWidget* widget, const std::string& text) {
    if (GTK_IS_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        if (label != nullptr && text == label) return widget;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* at = children; at != nullptr && found == nullptr; at = at->next) {
            found = button_named(GTK_WIDGET(at->data), text);
        }
        g_list_free(children);
    }
    return found;
}

// Where the person would click `text` of the prompt over `label`'s page.
std::optional<std::pair<int, int>> prompt_button_at(Apps& apps, const std::string& label, const std::string& text) {
    std::optional<std::pair<int, int>> at;
    apps.on_gtk([&](halvorin::framework::gtk::GtkBackend& backend) {
        GtkWindow* window = backend.native_window(label);
        GtkWidget* prompt = window ? prompt_of(window) : nullptr;
        GtkWidget* button = prompt ? button_named(prompt, text) : nullptr;
        if (button != nullptr) at = centre_on_screen(button);
    });
    return at;
}

// Whether the prompt over `label`'s page is the window in front at `point`
// (two windows' prompts may show one over the other): the pointer is moved
// there and the display says what is under it.
bool prompt_in_front_at(Apps& apps, const std::string& label, std::pair<int, int> point) {
    apps.move_pointer(point.first, point.second);
    bool in_front = false;
    apps.on_gtk([&](halvorin::framework::gtk::GtkBackend& backend) {
        GtkWindow* window = backend.native_window(label);
        GtkWidget* prompt = window ? prompt_of(window) : nullptr;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        GdkWindow* under = gdk_device_get_window_at_position(gdk_seat_get_pointer(seat), nullptr, nullptr);
        in_front = prompt != nullptr && under != nullptr &&
                   gdk_window_get_toplevel(under) == gtk_widget_get_window(prompt);
    });
    return in_front;
}

// The person clicks `text` of the prompt over `label`'s page, once it is in
// front where the button is.
void click_prompt_button(Apps& apps, const std::string& label, const std::string& text) {
    std::optional<std::pair<int, int>> at;
    apps.expect(apps.wait_for(
                    [&] {
                        at = prompt_button_at(apps, label, text);
                        return at.has_value() && prompt_in_front_at(apps, label, *at);
                    },
                    10s),
                "the prompt over " + label + " shows " + text + " in front");
    apps.click_at(at->first, at->second);
}

// Where the keyboard focus is in the prompt over `label`'s page: the label of
// its focused button, when the prompt is the active window; empty otherwise.
std::string prompt_focus(Apps& apps, const std::string& label) {
    std::string focused;
    apps.on_gtk([&](halvorin::framework::gtk::GtkBackend& backend) {
        GtkWindow* window = backend.native_window(label);
        GtkWidget* prompt = window ? prompt_of(window) : nullptr;
        if (prompt == nullptr || !gtk_window_is_active(GTK_WINDOW(prompt))) return;
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(prompt));
        if (focus != nullptr && GTK_IS_BUTTON(focus)) {
            const char* text = gtk_button_get_label(GTK_BUTTON(focus));
            focused = text != nullptr ? text : "";
        }
    });
    return focused;
}

// The person clicks the page's element `selector`.
void click_in_page(Apps& apps, const std::string& label, const std::string& selector) {
    json box;
    apps.wait_for([&] {
        box = apps.eval(label, "(()=>{const r=document.querySelector(" + json(selector).dump() +
                                   ").getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2]})()");
        return box.is_array() && box.size() == 2;
    }, 10s);
    apps.expect(box.is_array() && box.size() == 2, selector + " is on the page (" + box.dump() + ")");
    std::optional<std::pair<int, int>> origin;
    apps.on_gtk([&](halvorin::framework::gtk::GtkBackend& backend) {
        GtkWidget* view = GTK_WIDGET(backend.web_view(label));
        GtkWidget* top = gtk_widget_get_toplevel(view);
        int x = 0;
        int y = 0;
        int left = 0;
        int top_edge = 0;
        if (gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y) && gtk_widget_get_window(top) != nullptr) {
            gdk_window_get_origin(gtk_widget_get_window(top), &left, &top_edge);
            origin = std::make_pair(left + x, top_edge + y);
        }
    });
    apps.expect(origin.has_value(), "the " + label + " page is on screen");
    apps.click_at(origin->first + box[0].get<int>(), origin->second + box[1].get<int>());
}

// The terminal app's window on its draft page, where the person has typed
// text that is not saved: the page asks before it goes.
void open_draft(Apps& apps) {
    apps.open_app("terminal");
    const std::string draft = "https://terminal." + std::string(halvorin::build::apps_domain()) + "/draft.html";
    auto window = apps.app().window("terminal");
    apps.expect(window && window->navigate(draft), "the terminal window goes to its draft page");
    apps.expect(apps.wait_for([&] {
                    return apps.eval("terminal", "!!document.getElementById('draft')&&document.readyState==='complete'") ==
                           true;
                }),
                "the draft page loads");
    apps.focus("terminal");
    // A click in the draft, as a person starts typing there: the pointer then
    // rests on this window, which a window manager's focus may follow.
    click_in_page(apps, "terminal", "#draft");
    apps.type("unsaved words");
    apps.expect(apps.wait_for([&] { return apps.eval("terminal", "draft.value") == "unsaved words"; }, 10s),
                "the person's text is in the draft");
}

void expect_prompt(Apps& apps, const std::string& way) {
    apps.expect(apps.wait_for([&] { return seen(apps, "terminal").prompt; }, 10s),
                way + " brings the page's prompt");
}

// The person chooses Stay: the window, its text and the shell remain.
void stay(Apps& apps, const std::string& way) {
    apps.press("Escape");
    apps.expect(apps.wait_for([&] { return !seen(apps, "terminal").prompt; }, 10s), "Stay ends the prompt of " + way);
    apps.expect(apps.has_window("terminal") && apps.eval("terminal", "draft.value") == "unsaved words",
                "after Stay at " + way + " the window keeps the person's text");
    apps.expect(apps.has_window(kLauncher), "after Stay at " + way + " the shell runs on");
}

// Every close the person starts asks the page first: Stay keeps it, Leave
// closes it; a page without unsaved work and a stuck page close anyway. Reload
// reaches a stuck page too.
void close_asks(Apps& apps) {
    // A page that asks nothing closes at once (well within the wait for a stuck one).
    apps.open_app("terminal");
    apps.focus("terminal");
    apps.press("a");
    const auto asked = std::chrono::steady_clock::now();
    apps.press("ctrl+w");
    apps.expect(apps.wait_for([&] { return !apps.has_window("terminal"); }, 10s), "Ctrl+W closes a page that asks nothing");
    apps.expect(std::chrono::steady_clock::now() - asked < 2500ms, "a page that asks nothing closes at once");

    open_draft(apps);
    apps.press("ctrl+w");
    expect_prompt(apps, "Ctrl+W");
    stay(apps, "Ctrl+W");

    unsigned long xid = 0;
    apps.on_gtk([&](halvorin::framework::gtk::GtkBackend& backend) {
        if (GtkWindow* window = backend.native_window("terminal")) xid = e2e::x_window_of(window);
    });
    apps.expect(xid != 0 && e2e::window_manager_close(xid), "the window manager's close is sent");
    expect_prompt(apps, "the window manager's close");
    stay(apps, "the window manager's close");

    choose_in_menu_bar(apps, "terminal", "Window", "Close Window");
    expect_prompt(apps, "Window › Close Window");
    stay(apps, "Window › Close Window");

    apps.focus("terminal");
    apps.press("ctrl+q");
    expect_prompt(apps, "Ctrl+Q");
    stay(apps, "Ctrl+Q");

    apps.focus("terminal");
    apps.press("ctrl+w");
    expect_prompt(apps, "Ctrl+W");
    click_prompt_button(apps, "terminal", "Leave Page");
    apps.expect(apps.wait_for([&] { return !apps.has_window("terminal"); }, 10s), "Leave closes the window");
    apps.expect(apps.has_window(kLauncher), "the shell runs on after Leave");

    // Reload reaches a page stuck in a loop: past the wait the person is
    // asked, and Reload Page loads it afresh. The press right after the hang
    // counts, though the page holds it until WebKit finds it stuck.
    open_draft(apps);
    apps.eval("terminal", "window.keptAcrossReload=true;setTimeout(()=>{while(true){}},100),true");
    std::this_thread::sleep_for(300ms);  // the loop has begun: nothing on the page says so
    apps.press("ctrl+r");
    apps.expect(apps.wait_for([&] { return seen(apps, "terminal").prompt_text.find("not responding") != std::string::npos; },
                              15s),
                "Ctrl+R on a stuck page asks the person (" + seen(apps, "terminal").prompt_text + ")");
    click_prompt_button(apps, "terminal", "Reload Page");
    const bool reloaded = apps.wait_for(
        [&] {
            // A stuck page answers no script: ask briefly, and often.
            return e2e::eval_in(apps.app(), "terminal", "document.readyState==='complete'&&!window.keptAcrossReload",
                                500ms) == true;
        },
        20s);
    apps.expect(reloaded, "Reload Page reloads a page stuck in a loop");

    // A page stuck in a script cannot answer: past the wait the person is
    // asked, and Close Page closes it.
    apps.focus("terminal");
    // A click in the draft, as a person starts typing there: the pointer then
    // rests on this window, which a window manager's focus may follow.
    click_in_page(apps, "terminal", "#draft");
    apps.type("unsaved words");
    apps.eval("terminal", "setTimeout(()=>{for(;;){}},100),true");
    std::this_thread::sleep_for(300ms);  // the loop has begun: nothing on the page says so
    apps.press("ctrl+w");
    apps.expect(apps.wait_for([&] { return seen(apps, "terminal").prompt_text.find("not responding") != std::string::npos; },
                              15s),
                "Ctrl+W on a stuck page asks the person");
    apps.expect(apps.has_window("terminal"), "the stuck page's window stays until the person chooses");
    click_prompt_button(apps, "terminal", "Close Page");
    apps.expect(apps.wait_for([&] { return !apps.has_window("terminal"); }, 15s), "Close Page closes a stuck page");

    // Quit asks too; Leave ends the shell.
    open_draft(apps);
    apps.press("ctrl+q");
    expect_prompt(apps, "Ctrl+Q");
    quit_expected = true;
    click_prompt_button(apps, "terminal", "Leave Page");
    std::this_thread::sleep_for(10s);
    apps.expect(false, "Leave at Ctrl+Q quits the shell");
}

// A page's fullscreen is the whole screen, without the menu bar, which comes
// back when it ends.
void fullscreen(Apps& apps) {
    open_draft(apps);
    apps.expect(seen(apps, "terminal").menu_bar, "the window shows its menu bar");
    click_in_page(apps, "terminal", "#full");
    json sizes;
    const bool filled = apps.wait_for(
        [&] {
            sizes = apps.eval("terminal", "[innerHeight,screen.height,!!document.fullscreenElement]");
            return sizes.is_array() && sizes[0] == sizes[1] && sizes[2] == true && !seen(apps, "terminal").menu_bar;
        },
        10s);
    apps.expect(filled, "the page fills the screen without the menu bar ([innerHeight, screen height, fullscreen]: " +
                            sizes.dump() + ", menu bar " + (seen(apps, "terminal").menu_bar ? "shown)" : "hidden)"));
    apps.press("Escape");
    const bool back = apps.wait_for(
        [&] {
            sizes = apps.eval("terminal", "[innerHeight,screen.height,!!document.fullscreenElement]");
            return sizes.is_array() && sizes[2] == false && seen(apps, "terminal").menu_bar && sizes[0] < sizes[1];
        },
        10s);
    // The window's own size comes back after the fullscreen state ends: both are waited for.
    apps.expect(back, "Escape ends the fullscreen, brings the menu bar back and the page into its window (" +
                          sizes.dump() + ")");
}

// The hostile test app (sample/test-apps/hostile) and the frames of another
// site inside it, each case tried as such a page would.
constexpr const char* kHostile = "hostile";
// Its frames' origin: another origin of the same site, as another app's widget.
const std::string kWidgets = "https://hostile-widgets." + std::string(halvorin::build::apps_domain());

std::string hostile_url(const std::string& path) {
    return "https://hostile." + std::string(halvorin::build::apps_domain()) + path;
}

// The window still shows the app's own page `path`.
bool shows_app_page(Apps& apps, const std::string& path) {
    return apps.url_of(kHostile).starts_with(hostile_url(path)) &&
           apps.eval(kHostile, "!!document.getElementById('app-page')") == true;
}

// The shell's own load of one of the app's pages; the page says when its case is done.
void try_case(Apps& apps, const std::string& path, const std::string& done_state) {
    // The page before says nothing more: only the new one can say it is done.
    apps.eval(kHostile, "window.caseState='left',true");
    auto window = apps.app().window(kHostile);
    apps.expect(window && window->navigate(hostile_url(path)), "the hostile window goes to " + path);
    const json expected = path + " " + done_state;
    const bool done = halvorin::app::testing::wait_for(
        [&] { return apps.eval(kHostile, "location.pathname+location.search+' '+window.caseState") == expected; }, 20s,
        20ms);
    apps.expect(done, path + " runs its case in the app's page (the window shows " + apps.url_of(kHostile) + ": " +
                          apps.eval(kHostile, "location.href+' '+document.title+' '+window.caseState").dump() + ")");
}

std::size_t named_starting(Apps& apps, const std::string& head) {
    auto named = apps.opener->named();
    return static_cast<std::size_t>(
        std::count_if(named.begin(), named.end(), [&](const std::string& url) { return url.starts_with(head); }));
}

// A frame of another origin sends the window to its own page and then loads
// 150 frames; the app sends it to a blob: page of its own, then loads 150
// frames. Each of 20 tries (a new widget, a new blob: page) is refused, and the
// window keeps the app's page.
void hostile_top(Apps& apps) {
    const auto fast = [](const std::function<bool()>& done) { return halvorin::app::testing::wait_for(done, 20s, 20ms); };
    const auto still_there = [&](const std::string& path, int attempt) {
        return shows_app_page(apps, path) &&
               apps.eval(kHostile, "window.caseState") == "frames-added " + std::to_string(attempt);
    };
    try_case(apps, "/takeover.html", "frames-added 1");
    for (int attempt = 1; attempt <= 20; ++attempt) {
        const std::string n = std::to_string(attempt);
        if (attempt > 1) {
            apps.eval(kHostile, "startTry(" + n + "),true");
            apps.expect(fast([&] { return apps.eval(kHostile, "window.caseState") == "frames-added " + n; }),
                        "try " + n + " runs in the app's page (the window shows " + apps.url_of(kHostile) + ")");
        }
        // The foreign page was asked for: its answer reached the shell, which
        // judges it as it arrives; a page let through would be shown soon after.
        const std::string asked = kWidgets + "/taken.html?try=" + n + " ";
        apps.expect(fast([&] { return apps.log().has(asked); }), "the frame sends the window to its own page (try " + n + ")");
        std::this_thread::sleep_for(150ms);
        apps.expect(still_there("/takeover.html", attempt),
                    "try " + n + ": the window shows " + apps.url_of(kHostile) + ", not the app's page");
    }
    try_case(apps, "/blob-top.html", "frames-added 1");
    for (int attempt = 1; attempt <= 20; ++attempt) {
        const std::string n = std::to_string(attempt);
        if (attempt > 1) apps.eval(kHostile, "startTry(" + n + "),true");
        std::this_thread::sleep_for(150ms);
        apps.expect(still_there("/blob-top.html", attempt),
                    "blob try " + n + ": the window shows " + apps.url_of(kHostile) + ", not the app's page");
    }
    std::this_thread::sleep_for(300ms);
    apps.expect(!apps.log().has("/shown"), "no page of another origin, nor a blob: page, was ever shown in the window");
}

// A page that sends 100 pages of another site to the browser without a click
// gets at most one there; a key the person presses on a link sends one more.
void hostile_browser(Apps& apps) {
    try_case(apps, "/browser-loop.html", "done");
    std::this_thread::sleep_for(300ms);
    const std::size_t looped = named_starting(apps, kWidgets + "/loop/");
    apps.expect(looped <= 1, std::to_string(looped) + " pages of the loop reached the browser");
    apps.focus(kHostile);
    apps.eval(kHostile, "document.getElementById('widget-site').focus(),true");
    apps.press("Return");
    apps.expect(apps.wait_for([&] { return named_starting(apps, kWidgets + "/linked.html") == 1; }, 10s),
                "the link the person follows with a key reaches the browser");
    apps.expect(named_starting(apps, kWidgets + "/loop/") == looped, "the loop sends nothing more");
}

// A frame of another site saves a data: file as the app's: cancelled without a
// dialog. The app's own, with a 300-byte name, is offered under a name the file
// system takes, its extension kept.
void hostile_download(Apps& apps) {
    auto* dialogs = dynamic_cast<halvorin::framework::gtk::GtkDialogs*>(
        apps.app().state().try_get<halvorin::framework::Dialogs>());
    apps.expect(dialogs != nullptr, "the shell shows GTK dialogs");
    struct Shown {
        std::mutex mutex;
        std::vector<std::string> names;
    };
    auto shown = std::make_shared<Shown>();
    dialogs->on_shown([shown](const halvorin::framework::gtk::ShownDialog& dialog) {
        {
            std::lock_guard lock(shown->mutex);
            shown->names.push_back(dialog.current_name);
        }
        if (dialog.dismiss) dialog.dismiss();
    });
    auto names = [shown] {
        std::lock_guard lock(shown->mutex);
        return shown->names;
    };
    try_case(apps, "/frame-download.html", "frame-clicked");
    std::this_thread::sleep_for(300ms);
    apps.focus(kHostile);
    apps.eval(kHostile, "document.getElementById('save-own').focus(),true");
    apps.press("Return");
    apps.expect(apps.wait_for([&] { return !names().empty(); }, 10s), "the app's own file reaches the save dialog");
    std::this_thread::sleep_for(300ms);
    const std::vector<std::string> expected = {std::string(251, 'a') + ".txt"};
    std::string seen;
    for (const auto& name : names()) seen += " \"" + name.substr(0, 20) + "…\" (" + std::to_string(name.size()) + " bytes)";
    apps.expect(names() == expected, "one save dialog, for the app's own file, named as the file system takes it; seen:" + seen);
}

// A frame of another origin sends the window to about:blank, which would take
// the frame's origin. WebKit lets such a frame navigate the top only once the
// person has used it: here a key on its button. The app's page comes back.
void hostile_blank(Apps& apps) {
    try_case(apps, "/blank-top.html", "ready");
    apps.focus(kHostile);
    apps.eval(kHostile, "(()=>{const w=document.getElementById('widget');w.focus();"
                        "w.contentWindow.postMessage('focus','*');return true})()");
    std::this_thread::sleep_for(200ms);
    apps.press("Return");
    // The blank document may show for a moment; the app's page comes back.
    std::this_thread::sleep_for(300ms);
    apps.expect(apps.wait_for([&] { return shows_app_page(apps, "/blank-top.html"); }, 10s),
                "the window shows " + apps.url_of(kHostile) + " after a frame's about:blank, not the app's page");
}

void hostile(Apps& apps) {
    apps.open_app(kHostile);
    const auto started = std::chrono::steady_clock::now();
    hostile_top(apps);
    const auto top_done = std::chrono::steady_clock::now();
    hostile_browser(apps);
    hostile_download(apps);
    hostile_blank(apps);
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("hostile: 40 takeover tries in %lld ms, the rest in %lld ms\n", static_cast<long long>(ms(top_done - started)),
                static_cast<long long>(ms(std::chrono::steady_clock::now() - top_done)));
}

// The hostile app's draft, with the person's text in it: the page asks before
// it goes, with a scary text of its own.
const char* kDraftText = "document.getElementById('draft').value";

bool prompt_says(Apps& apps, const std::string& part) {
    return seen(apps, kHostile).prompt_text.find(part) != std::string::npos;
}

void expect_prompt_saying(Apps& apps, const std::string& part, const std::string& what) {
    apps.expect(apps.wait_for([&] { return prompt_says(apps, part); }, 15s),
                what + " (the prompt says \"" + seen(apps, kHostile).prompt_text + "\")");
}

// The person stays with Escape: the prompt goes, the text is there, and the
// keyboard focus is back in the page's draft.
void stay_in_draft(Apps& apps, const std::string& way) {
    apps.press("Escape");
    apps.expect(apps.wait_for([&] { return !seen(apps, kHostile).prompt; }, 10s), "Escape ends the prompt of " + way);
    apps.expect(apps.wait_for([&] {
                    return apps.eval(kHostile, std::string(kDraftText) + "==='unsaved words'&&document.hasFocus()&&"
                                                                         "document.activeElement.id==='draft'") == true;
                }, 10s),
                "after Escape at " + way + " the draft keeps the text and has the keyboard focus (" +
                    apps.eval(kHostile, std::string("[") + kDraftText + ",document.hasFocus()]").dump() + ")");
}

// Makes `label`'s page busy: a synchronous request that the service holds.
// The web view gives up on such a request after about ten seconds: it is
// asked again, so the page stays busy until the test lets it go.
void start_busy(Apps& apps, const std::string& label) {
    apps.eval(label, "setTimeout(()=>{for(let i=0;i<30;++i){const r=new XMLHttpRequest();"
                     "r.open('GET','/held?at='+Date.now(),false);try{r.send()}catch(e){continue}"
                     "if(r.responseText==='released')break}},0),true");
}

// The hostile page is busy until the service lets its request go.
void hold_busy(Apps& apps) {
    apps.service->hold_pages(true);
    start_busy(apps, kHostile);
    apps.expect(apps.wait_for([&] { return apps.service->held_pages() == 1; }, 10s), "the page is held busy");
}

void open_at_path(Apps& apps, const std::string& path) {
    const std::string link = "halvorin://open/hostile?path=" + path;
    apps.app().emit(std::string(halvorin::framework::kDeepLinkEvent), json::array({link}).dump());
}

// The leave prompt is the shell's and keeps the person's work: it says the
// shell's sentence only; Enter and Escape stay, Tab stays inside it; a reload
// or the shell's own navigation waits for its answer and then asks the page;
// a busy page is never closed or reloaded unasked; a page that navigates
// itself every 50 ms does not cancel the shell's open-at-path; Ctrl+Q still
// quits within a second.
void leave(Apps& apps) {
    const auto ms = [](auto d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
    apps.open_app(kHostile);
    try_case(apps, "/leave-draft.html", "ready");
    apps.focus(kHostile);
    click_in_page(apps, kHostile, "#draft");
    apps.type("unsaved words");
    apps.expect(apps.wait_for([&] { return apps.eval(kHostile, kDraftText) == "unsaved words"; }, 10s),
                "the person's text is in the draft");
    apps.eval(kHostile, "window.notReloaded=true");

    // The shell's prompt, its safe choice first; Ctrl+R at it does nothing.
    apps.press("ctrl+w");
    expect_prompt_saying(apps, "Are you sure you want to leave this page?", "Ctrl+W asks");
    apps.expect(!prompt_says(apps, "Your files"), "the prompt shows none of the page's text");
    apps.expect(apps.wait_for([&] { return prompt_focus(apps, kHostile) == "Stay on Page"; }, 10s),
                "the prompt has the focus on Stay on Page (" + prompt_focus(apps, kHostile) + ")");
    apps.press("Tab");
    apps.expect(apps.wait_for([&] { return prompt_focus(apps, kHostile) == "Leave Page"; }, 10s),
                "Tab moves to Leave Page inside the prompt");
    apps.press("Tab");
    apps.expect(apps.wait_for([&] { return prompt_focus(apps, kHostile) == "Stay on Page"; }, 10s),
                "Tab stays inside the prompt (" + prompt_focus(apps, kHostile) + ")");
    apps.press("ctrl+r");
    apps.press("Return");
    apps.expect(apps.wait_for([&] { return !seen(apps, kHostile).prompt; }, 10s), "Enter ends the prompt");
    apps.expect(apps.wait_for([&] {
                    return apps.eval(kHostile, std::string(kDraftText) + "==='unsaved words'&&window.notReloaded") == true;
                }, 10s),
                "Enter stays: the text survives Ctrl+R pressed at the prompt");

    // The shell's own navigation waits for the answer, then asks the page.
    apps.press("ctrl+w");
    expect_prompt_saying(apps, "leave this page", "Ctrl+W asks again");
    const void* first = seen(apps, kHostile).prompt_id;
    open_at_path(apps, "/index.html");
    apps.press("Escape");
    apps.expect(apps.wait_for([&] {
                    const Seen now = seen(apps, kHostile);
                    return now.prompt && now.prompt_id != first && now.prompt_text.find("leave this page") != std::string::npos;
                }, 15s),
                "the open-at-path waited for the answer, then asks the page");
    stay_in_draft(apps, "the open-at-path");
    apps.expect(apps.eval(kHostile, "location.pathname+' '+!!window.notReloaded") == "/leave-draft.html true",
                "the page is kept as it was");

    // A busy page at Ctrl+W: past the wait the person is asked; once the page
    // answers, its own question comes instead, and the text survives.
    hold_busy(apps);
    auto asked = std::chrono::steady_clock::now();
    apps.press("ctrl+w");
    expect_prompt_saying(apps, "not responding", "Ctrl+W on a busy page asks the person past the wait");
    const auto not_responding_close = std::chrono::steady_clock::now() - asked;
    apps.expect(apps.has_window(kHostile), "the busy page's window stays");
    apps.service->hold_pages(false);
    expect_prompt_saying(apps, "leave this page", "the page, free again, asks before it goes");
    stay_in_draft(apps, "the busy page's close");

    // A busy page at Ctrl+R: Wait (the default) waits; the page, free again,
    // runs its reload, which asks first.
    hold_busy(apps);
    asked = std::chrono::steady_clock::now();
    apps.press("ctrl+r");
    expect_prompt_saying(apps, "not responding", "Ctrl+R on a busy page asks the person past the wait");
    const auto not_responding_reload = std::chrono::steady_clock::now() - asked;
    apps.expect(apps.wait_for([&] { return prompt_focus(apps, kHostile) == "Wait"; }, 10s), "the focus is on Wait");
    apps.press("Return");
    apps.expect(apps.wait_for([&] { return !prompt_says(apps, "not responding"); }, 10s), "Wait ends the prompt");
    apps.service->hold_pages(false);
    expect_prompt_saying(apps, "leave this page", "the reload, once the page is free, asks before it goes");
    stay_in_draft(apps, "the busy page's reload");
    apps.expect(apps.eval(kHostile, "!!window.notReloaded") == true, "the page is not reloaded");

    // A page that starts a navigation every 50 ms: the shell's open-at-path
    // wins, every one of 10 tries.
    apps.eval(kHostile, "document.getElementById('draft').value='',true");
    auto opened = std::chrono::steady_clock::duration::zero();
    for (int attempt = 1; attempt <= 10; ++attempt) {
        try_case(apps, "/nav-loop.html", "looping");
        asked = std::chrono::steady_clock::now();
        const std::string path = "/index.html?try=" + std::to_string(attempt);
        open_at_path(apps, path);
        apps.expect(halvorin::app::testing::wait_for(
                        [&] {
                            return apps.eval(kHostile, "location.pathname==='/index.html'&&"
                                                       "new URLSearchParams(location.search).get('try')==='" +
                                                           std::to_string(attempt) + "'") == true;
                        },
                        20s, 20ms),
                    "try " + std::to_string(attempt) + ": the open-at-path wins over the page's loop (the window shows " +
                        apps.url_of(kHostile) + ")");
        opened = std::max(opened, std::chrono::steady_clock::now() - asked);
    }
    std::printf("leave: not responding at Ctrl+W after %lld ms, at Ctrl+R after %lld ms; open-at-path against a "
                "50 ms loop in %lld ms at most\n",
                ms(not_responding_close), ms(not_responding_reload), ms(opened));

    // A quit asks every page at once: two busy pages take one wait, and the
    // shell ends within a second of the last Close Page.
    // Both pages ask before they go (a page without such a handler goes at
    // once, busy or not: it has nothing to keep).
    try_case(apps, "/leave-draft.html", "ready");
    apps.open_app("terminal");
    const std::string draft = "https://terminal." + std::string(halvorin::build::apps_domain()) + "/draft.html";
    auto terminal = apps.app().window("terminal");
    apps.expect(terminal && terminal->navigate(draft), "the terminal window goes to its draft page");
    apps.expect(apps.wait_for([&] {
                    return apps.eval("terminal", "!!document.getElementById('draft')&&document.readyState==='complete'") ==
                           true;
                }),
                "the draft page loads");
    hold_busy(apps);
    start_busy(apps, "terminal");
    apps.expect(apps.wait_for([&] { return apps.service->held_pages() == 2; }, 10s), "both pages are held busy");
    const auto not_responding = [&](const std::string& label) {
        return seen(apps, label).prompt_text.find("not responding") != std::string::npos;
    };
    asked = std::chrono::steady_clock::now();
    apps.press("ctrl+q");
    apps.expect(apps.wait_for([&] { return not_responding(kHostile) && not_responding("terminal"); }, 20s),
                "the quit asks about both busy pages");
    const auto both_asked = std::chrono::steady_clock::now() - asked;
    std::printf("leave: a quit with two busy pages asked about both after %lld ms\n", ms(both_asked));
    // The two prompts may show one over the other: the person answers the
    // one in front first.
    const auto terminal_button = prompt_button_at(apps, "terminal", "Close Page");
    const bool terminal_first = terminal_button && prompt_in_front_at(apps, "terminal", *terminal_button);
    const std::string in_front = terminal_first ? "terminal" : kHostile;
    const std::string behind = terminal_first ? kHostile : "terminal";
    click_prompt_button(apps, in_front, "Close Page");
    apps.expect(apps.wait_for([&] { return !not_responding(in_front); }, 10s),
                "Close Page answers the " + in_front + "'s");
    quit_expected = true;
    quit_asked_ms = steady_ms();
    click_prompt_button(apps, behind, "Close Page");
    std::this_thread::sleep_for(10s);
    apps.expect(false, "the quit ends the shell once every page may go");
}

using FlowFn = void (*)(Apps&);
const std::map<std::string, FlowFn>& flows() {
    static const std::map<std::string, FlowFn> table = {{"keys", &keys},
                                                        {"map", &map_draws},
                                                        {"close", &close_asks},
                                                        {"fullscreen", &fullscreen},
                                                        {"hostile", &hostile},
                                                        {"leave", &leave}};
    return table;
}

// The shell and the service for one flow, in this process; never returns.
[[noreturn]] void run_flow(const fs::path& profile, FlowFn flow, const char* program) {
    auto log = std::make_shared<e2e::ServiceLog>();
    std::string failure;
    auto service = e2e::start_test_apps_service(profile, log, &failure);
    if (!service) {
        std::printf("web apps e2e failed: %s\n", failure.c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }
    // The shell ends through std::quick_exit; an early end through std::exit.
    auto verdict = [] {
        if (quit_expected && quit_asked_ms != 0) {
            const long long took = steady_ms() - quit_asked_ms;
            std::printf("the shell quit %lld ms after the person's last word\n", took);
            if (took > 1000) {
                std::printf("web apps e2e failed: the quit took more than a second\n");
                std::fflush(stdout);
                std::_Exit(1);
            }
        }
        std::printf(quit_expected ? "web apps e2e passed: the shell quit\n"
                                  : "web apps e2e failed: the shell quit before the flow ended\n");
        std::fflush(stdout);
        if (!quit_expected) std::_Exit(1);
    };
    std::at_quick_exit(verdict);
    std::atexit(verdict);
    e2e::run_shell_driven(service, program, std::chrono::seconds(240), "web apps e2e",
                          [flow, log, service](App app, std::shared_ptr<halvorin::sample::SampleOpener> opener) {
                              Apps apps(app, log);
                              apps.opener = opener;
                              apps.service = service;
                              flow(apps);
                              apps.pass();
                          });
}

}  // namespace

int main(int argc, char** argv) {
    // web_apps_e2e FLOW, or (for the flow's own process) web_apps_e2e FLOW PROFILE
    if ((argc != 2 && argc != 3) || !flows().count(argv[1])) {
        std::string names;
        for (const auto& [name, flow] : flows()) names += (names.empty() ? "" : "|") + name;
        std::fprintf(stderr, "usage: %s %s\n", argv[0], names.c_str());
        return 2;
    }
    if (!e2e::ready_display()) return 0;
    if (argc == 3) {
        // A flow that hangs before its shell's timer runs still ends.
        ::alarm(120);
        run_flow(argv[2], flows().at(argv[1]), argv[0]);
    }
    return e2e::run_in_own_program(argv[0], argv[1], "halvorin-web-apps-e2e", "web apps e2e");
}
