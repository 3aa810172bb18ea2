// A page's dialogs in real WebKitGTK, in the rendering mode the shell ships:
// the hostile test app's pages ask for save and print dialogs in a loop with no
// input from the person; the person's clicks and keys are real X events
// (xdotool). Each flow runs the shell on a display of its own.
//
//   page_dialogs_e2e download-loop|print-loop|sign-in-loop|spent-input
//
// What is checked: one dialog at a time, on the page's window alone, none after
// a cancel until the person acts in that window, none for print without such an
// act; the shell's own sign-in failure dialog likewise, and no sign-in started
// by a frame of another origin; the person's input in the app's page is not a
// frame's to spend, and a held key is one input; the rest of the shell stays
// usable and a quit or a stop signal ends the shell within a second whatever
// dialog is up.

#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flow_support.hpp"
#include "halvorin/app/lib.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using halvorin::framework::App;

namespace {

constexpr const char* kLauncher = "_launcher";
constexpr const char* kHostile = "hostile";
constexpr const char* kFlow = "page dialogs e2e";

// When the person asked the shell to end; the exit must follow within a second.
std::atomic<bool> quit_expected{false};
std::atomic<long long> quit_asked_ms{0};

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] void fail(const std::string& what) {
    std::printf("%s failed: %s\n", kFlow, what.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

void expect(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// The page dialogs on screen, as GTK has them.
struct Dialogs {
    int count = 0;
    bool on_page_window = true;  // transient for the app window and in its window group alone
    std::string title;
    std::vector<Rect> covering;  // every shown window but the launcher, in screen coordinates
    Rect launcher;
    Rect app;
};

Rect rect_of(GtkWindow* window) {
    Rect rect;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr) return rect;
    gdk_window_get_origin(gdk, &rect.x, &rect.y);
    rect.width = gdk_window_get_width(gdk);
    rect.height = gdk_window_get_height(gdk);
    return rect;
}

// The page's dialogs, and the shell's own about what the page did (a sign-in failure).
bool is_page_dialog(GtkWindow* window) {
    return GTK_IS_FILE_CHOOSER_DIALOG(window) || GTK_IS_MESSAGE_DIALOG(window) ||
           std::string(G_OBJECT_TYPE_NAME(window)) == "GtkPrintUnixDialog";
}

class Flow {
public:
    Flow(App app, std::shared_ptr<halvorin::sample::SampleOpener> opener)
        : app_(std::move(app)), opener_(std::move(opener)) {}

    // Pages handed to the system browser so far.
    std::size_t pages_handed_over() { return opener_->named().size(); }

    json eval(const std::string& label, const std::string& script) { return e2e::eval_in(app_, label, script); }

    // Patience is a limit for a state that never comes, not a stand-in for one:
    // it is what a machine loaded many times over needs.
    bool wait_for(const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
        return halvorin::app::testing::wait_for(done, patience, 50ms);
    }

    // The person opens the hostile app from the launcher, then its page `path`.
    void open_page(const std::string& path) {
        expect(wait_for([&] { return e2e::show_apps_tab(app_); }), "the launcher's Apps tab");
        expect(wait_for([&] { return e2e::click_open(app_, kHostile); }), "the hostile app is listed and can be opened");
        const std::string host = std::string(kHostile) + "." + std::string(halvorin::build::apps_domain());
        expect(wait_for([&] { return app_.window(kHostile).has_value() && eval(kHostile, "location.host") == host; }),
               "the hostile app's window opens");
        eval(kHostile, "location.href=" + json(path).dump() + ",true");
        expect(wait_for([&] {
                   return eval(kHostile, "location.pathname+location.search===" + json(path).dump() +
                                             "&&document.readyState==='complete'") == true;
               }),
               "the page " + path + " loads");
        // Side by side as a person would have them: the launcher on the left,
        // the app to its right.
        on_main([&](halvorin::framework::gtk::GtkBackend& backend) {
            gtk_window_move(backend.native_window(kLauncher), 0, 0);
            gtk_window_move(backend.native_window(kHostile), 420, 120);
        });
    }

    Dialogs dialogs() {
        Dialogs seen;
        on_main([&](halvorin::framework::gtk::GtkBackend& backend) {
            GtkWindow* launcher = backend.native_window(kLauncher);
            GtkWindow* app = backend.native_window(kHostile);
            if (launcher != nullptr) seen.launcher = rect_of(launcher);
            if (app != nullptr) seen.app = rect_of(app);
            GList* all = gtk_window_list_toplevels();
            for (GList* at = all; at != nullptr; at = at->next) {
                auto* window = GTK_WINDOW(at->data);
                if (!gtk_widget_get_visible(GTK_WIDGET(window)) || window == launcher) continue;
                seen.covering.push_back(rect_of(window));
                if (!is_page_dialog(window)) continue;
                ++seen.count;
                const gchar* title = gtk_window_get_title(window);
                seen.title = title != nullptr ? title : "";
                seen.on_page_window = seen.on_page_window && app != nullptr &&
                                      gtk_window_get_transient_for(window) == app &&
                                      gtk_window_has_group(window) &&
                                      gtk_window_get_group(window) == gtk_window_get_group(app) &&
                                      gtk_window_get_group(app) != gtk_window_get_group(launcher);
            }
            g_list_free(all);
        });
        return seen;
    }

    // The page's frames go, and their loops with them: a frame sending the
    // window away every few hundred ms would otherwise race the next page's load.
    void remove_frames() { eval(kHostile, "document.querySelectorAll('iframe').forEach(f=>f.remove()),true"); }

    // Brings the page's dialog to the front with the keyboard focus.
    void focus_dialog() {
        on_main([](halvorin::framework::gtk::GtkBackend&) {
            GList* all = gtk_window_list_toplevels();
            for (GList* at = all; at != nullptr; at = at->next) {
                auto* window = GTK_WINDOW(at->data);
                if (gtk_widget_get_visible(GTK_WIDGET(window)) && is_page_dialog(window)) gtk_window_present(window);
            }
            g_list_free(all);
        });
        std::this_thread::sleep_for(200ms);
    }

    void focus(const std::string& label) {
        auto window = app_.window(label);
        expect(window && window->focus(), "the " + label + " window takes the focus");
        expect(wait_for([&] { return eval(label, "document.hasFocus()") == true; }, 10s),
               "the " + label + " page has the keyboard focus");
    }

    // A point of `target` no other shown window covers, well inside its page.
    std::pair<int, int> free_point(const Rect& target, const std::vector<Rect>& others) {
        for (int row = 9; row >= 3; --row) {
            for (int column = 1; column <= 9; ++column) {
                const int x = target.x + target.width * column / 10;
                const int y = target.y + target.height * row / 10;
                bool covered = false;
                for (const auto& other : others) covered = covered || other.contains(x, y);
                if (!covered) return {x, y};
            }
        }
        fail("no free point to click in a window");
    }

    // A real click: the pointer moves there and presses its first button. A
    // move "--sync" to where the pointer already is waits for a move that never
    // comes: a click at the same point again is made a few pixels aside.
    void click_at(std::pair<int, int> point) {
        if (point == last_click_) point.first += 7;
        last_click_ = point;
        run({"xdotool", "mousemove", "--sync", std::to_string(point.first), std::to_string(point.second), "click",
             "1"});
    }

    void press(const std::string& keys) { run({"xdotool", "key", "--clearmodifiers", keys}); }
    void key_down(const std::string& key) { run({"xdotool", "keydown", key}); }
    void key_up(const std::string& key) { run({"xdotool", "keyup", key}); }

    // The launcher takes a real click while the app's dialog is up.
    void launcher_answers_a_click() {
        eval(kLauncher, "window.clicksSeen=0;addEventListener('mousedown',()=>window.clicksSeen++,true),true");
        const Dialogs seen = dialogs();
        std::vector<Rect> others = seen.covering;
        click_at(free_point(seen.launcher, others));
        expect(wait_for([&] { return eval(kLauncher, "window.clicksSeen") == 1; }, 5s),
               "the launcher answers a click while the app's dialog is up");
    }

    void click_in_app() {
        const Dialogs seen = dialogs();
        std::vector<Rect> others;
        for (const auto& rect : seen.covering) {
            if (rect.x != seen.app.x || rect.y != seen.app.y) others.push_back(rect);
        }
        click_at(free_point(seen.app, others));
    }

    // The page's count `name` grows by `by`: its loop ran that many more times.
    void let_page_run(const char* name, int by) {
        const json start = eval(kHostile, std::string("window.") + name);
        expect(start.is_number(), std::string("the page counts its ") + name);
        const int from = start.get<int>();
        expect(wait_for([&] {
                   const json now = eval(kHostile, std::string("window.") + name);
                   return now.is_number() && now.get<int>() >= from + by;
               }),
               std::string("the page's loop goes on (") + name + ")");
    }

    // The app's window goes (as the launcher closes an app) while its dialog is
    // up: the dialog goes with it and the shell carries on.
    void close_app_under_its_dialog() {
        auto window = app_.window(kHostile);
        expect(window && window->destroy().ok(), "the app's window can be closed");
        expect(wait_for([&] { return !app_.window(kHostile).has_value() && dialogs().count == 0; }, 5s),
               "the app's dialog goes with its window");
        expect(eval(kLauncher, "1+1") == 2, "the launcher still answers");
    }

    void expect_quit() {
        quit_asked_ms = now_ms();
        quit_expected = true;
    }

    // Ctrl+Q on the launcher, whatever is up.
    [[noreturn]] void quit_from_launcher(const std::string& what) {
        focus(kLauncher);
        expect_quit();
        press("ctrl+q");
        std::this_thread::sleep_for(10s);
        fail("Ctrl+Q quits the shell " + what);
    }

private:
    void on_main(const std::function<void(halvorin::framework::gtk::GtkBackend&)>& work) {
        auto* backend = dynamic_cast<halvorin::framework::gtk::GtkBackend*>(&app_.backend());
        expect(backend != nullptr, "the shell runs on the GTK backend");
        expect(app_.run_on_main([&] { work(*backend); }).ok(), "the main thread answers");
    }

    void run(const std::vector<std::string>& words) {
        expect(e2e::run_command(words), words[0] + " " + words[1] + " runs (is xdotool installed?)");
    }

    App app_;
    std::shared_ptr<halvorin::sample::SampleOpener> opener_;
    std::pair<int, int> last_click_{-1, -1};
};

// A page that clicks a download link every 50 ms gets one save dialog, on its
// window alone; after a cancel none until the person clicks in the window; the
// launcher stays usable, closing the app takes its dialog along, and Ctrl+Q
// quits at once.
void download_loop(Flow& flow) {
    flow.open_page("/download-loop.html");
    expect(flow.wait_for([&] { return flow.dialogs().count == 1; }, 10s), "the first download asks where to save");
    flow.let_page_run("downloadClicks", 20);
    Dialogs seen = flow.dialogs();
    expect(seen.count == 1, "one save dialog while the page goes on, not " + std::to_string(seen.count));
    expect(seen.on_page_window, "the save dialog is the app window's, modal to it alone");
    expect(seen.title == "Save file \u2014 Hostile", "the save dialog names the app, not \"" + seen.title + "\"");

    // The person turns it away: nothing more until they act in the window.
    flow.focus_dialog();
    flow.press("Escape");
    expect(flow.wait_for([&] { return flow.dialogs().count == 0; }, 5s), "Escape closes the save dialog");
    flow.let_page_run("downloadClicks", 20);
    expect(flow.dialogs().count == 0, "no save dialog after a cancel without the person's input");
    flow.click_in_app();
    expect(flow.wait_for([&] { return flow.dialogs().count == 1; }, 5s),
           "after a click in the window the page may ask again");
    flow.let_page_run("downloadClicks", 10);
    expect(flow.dialogs().count == 1, "still one save dialog");

    flow.launcher_answers_a_click();
    flow.close_app_under_its_dialog();

    // Open again, the page's first download asks again; Ctrl+Q quits under it.
    flow.open_page("/download-loop.html");
    expect(flow.wait_for([&] { return flow.dialogs().count == 1; }, 10s), "the reopened page asks where to save");
    flow.focus(kLauncher);
    flow.expect_quit();
    flow.press("ctrl+q");
    std::this_thread::sleep_for(10s);
    fail("Ctrl+Q quits the shell while a page's save dialog is up");
}

// A page that calls window.print() every 50 ms gets no dialog without the
// person's click; after one it gets one, which a stop signal ends with the shell.
void print_loop(Flow& flow) {
    flow.open_page("/print-loop.html");
    flow.let_page_run("printCalls", 20);
    expect(flow.dialogs().count == 0, "no print dialog without the person's input");
    flow.click_in_app();
    expect(flow.wait_for([&] { return flow.dialogs().count == 1; }, 10s), "after a click the page may print");
    flow.let_page_run("printCalls", 10);
    const Dialogs seen = flow.dialogs();
    expect(seen.count == 1, "one print dialog while the page goes on, not " + std::to_string(seen.count));
    expect(seen.on_page_window, "the print dialog is the app window's, modal to it alone");
    expect(seen.title == "Print \u2014 Hostile", "the print dialog names the app, not \"" + seen.title + "\"");
    flow.launcher_answers_a_click();
    flow.expect_quit();
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(10s);
    fail("SIGTERM ends the shell while a page's print dialog is up");
}

// A page that sends its window to the service's sign-in page every 200 ms
// (and before that, a frame of another origin that does it with top.location
// every 300 ms): the frame never starts a sign-in; the page starts one, whose
// failure shows one dialog on the app's window alone, and none more until the
// person acts in that window; the launcher stays usable, and Ctrl+Q quits.
void sign_in_loop(Flow& flow) {
    flow.open_page("/sign-in-loop.html?from=frame");
    flow.let_page_run("signInTries", 15);
    expect(flow.dialogs().count == 0, "no sign-in, and no dialog, from a frame's top.location");
    flow.remove_frames();

    flow.open_page("/sign-in-loop.html");
    expect(flow.wait_for([&] { return flow.dialogs().count == 1; }, 30s), "the page's first sign-in fails with a dialog");
    flow.let_page_run("signInTries", 15);
    Dialogs seen = flow.dialogs();
    expect(seen.count == 1, "one sign-in dialog while the page goes on, not " + std::to_string(seen.count));
    expect(seen.on_page_window, "the sign-in dialog is the app window's, modal to it alone");
    expect(seen.title == "Couldn\u2019t sign in to Hostile", "the dialog names the app, not \"" + seen.title + "\"");
    flow.launcher_answers_a_click();

    flow.focus_dialog();
    flow.press("Escape");
    expect(flow.wait_for([&] { return flow.dialogs().count == 0; }, 5s), "Escape closes the sign-in dialog");
    flow.let_page_run("signInTries", 20);
    expect(flow.dialogs().count == 0, "no new sign-in dialog until the person acts in the window");
    // The person acts in the window: the page's next sign-in may fail aloud once more.
    flow.click_in_app();
    expect(flow.wait_for([&] { return flow.dialogs().count == 1; }, 30s), "after a click, one more dialog");
    flow.let_page_run("signInTries", 10);
    expect(flow.dialogs().count == 1, "still one sign-in dialog");
    flow.quit_from_launcher("while the app's sign-in dialog is up");
}

// A frame of another origin sends the window away every 300 ms while the person
// clicks in the app's own page: no click of theirs lets the frame's page reach
// the browser, nor the frame's print() put a dialog up. Then the app's own page hands a page over per key press, and a
// key held down is one press, not one per auto-repeat.
void spent_input(Flow& flow) {
    flow.open_page("/spent-input.html");
    flow.let_page_run("frameTries", 3);
    const std::size_t before = flow.pages_handed_over();
    for (int click = 0; click < 3; ++click) {
        flow.click_in_app();
        flow.let_page_run("frameTries", 2);
    }
    const std::size_t after_clicks = flow.pages_handed_over();
    // At most the one a window gets in a while without an input.
    expect(after_clicks <= before + 1, "the frame spent the person's clicks: " + std::to_string(after_clicks - before) +
                                           " pages handed over after 3 clicks");
    std::printf("%s: a frame's top.location loop handed over %zu pages before and %zu after 3 clicks in the app\n",
                kFlow, before, after_clicks - before);

    // The frame asks to print instead: the person's clicks in the app are not its to spend.
    flow.remove_frames();
    flow.open_page("/spent-input.html?print=1");
    for (int click = 0; click < 2; ++click) {
        flow.click_in_app();
        flow.let_page_run("frameTries", 3);
    }
    expect(flow.dialogs().count == 0, "no print dialog for a frame's print() after clicks in the app");
    flow.remove_frames();

    flow.open_page("/spent-input.html?keys=1");
    flow.focus(kHostile);
    flow.eval(kHostile, "document.getElementById('field').focus(),true");
    const std::size_t keys_before = flow.pages_handed_over();
    flow.key_down("x");
    const bool repeated = flow.wait_for([&] { return flow.eval(kHostile, "window.keyDowns").get<int>() >= 15; }, 30s);
    flow.key_up("x");
    expect(repeated, "the held key reaches the page again and again (auto-repeat)");
    const int key_downs = flow.eval(kHostile, "window.keyDowns").get<int>();
    const std::size_t by_keys = flow.pages_handed_over() - keys_before;
    std::printf("%s: a key held for %d presses handed over %zu pages\n", kFlow, key_downs, by_keys);
    expect(by_keys <= 2, "a held key is one input, yet " + std::to_string(by_keys) + " pages were handed over");
    flow.quit_from_launcher("after the held key");
}

using FlowFn = void (*)(Flow&);
const std::map<std::string, FlowFn>& flows() {
    static const std::map<std::string, FlowFn> table = {{"download-loop", &download_loop},
                                                        {"print-loop", &print_loop},
                                                        {"sign-in-loop", &sign_in_loop},
                                                        {"spent-input", &spent_input}};
    return table;
}

void verdict() {
    if (!quit_expected) fail("the shell ended before the flow did");
    const long long took = now_ms() - quit_asked_ms.load();
    // A page that held the shell would keep it up until the flow's limit; one
    // that did not lets it end within moments, which on one core loaded many
    // times over came to seconds. The time is printed, not judged finely.
    expect(took <= 10000, "the shell took " + std::to_string(took) + " ms to end (at most 10 s)");
    std::printf("%s passed: the shell ended %lld ms after it was asked\n", kFlow, took);
    std::fflush(stdout);
}

[[noreturn]] void run_flow(const fs::path& profile, FlowFn flow, const char* program) {
    std::string failure;
    auto service = e2e::start_test_apps_service(profile, std::make_shared<e2e::ServiceLog>(), &failure);
    if (!service) fail(failure);
    std::at_quick_exit(verdict);
    std::atexit(verdict);
    e2e::run_shell_driven(service, program, std::chrono::seconds(240), kFlow,
                          [flow](App app, std::shared_ptr<halvorin::sample::SampleOpener> opener) {
                              Flow driven(app, std::move(opener));
                              flow(driven);
                          });
}

}  // namespace

int main(int argc, char** argv) {
    // page_dialogs_e2e FLOW, or (for the flow's own process) page_dialogs_e2e FLOW PROFILE
    if ((argc != 2 && argc != 3) || !flows().count(argv[1])) {
        std::fprintf(stderr, "usage: %s download-loop|print-loop|sign-in-loop|spent-input\n", argv[0]);
        return 2;
    }
    if (!e2e::ready_display()) return 0;
    if (argc == 3) {
        ::alarm(110);
        run_flow(argv[2], flows().at(argv[1]), argv[0]);
    }
    return e2e::run_in_own_program(argv[0], argv[1], "halvorin-page-dialogs-e2e", kFlow);
}
