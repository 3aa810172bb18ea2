// Real WebKitGTK windows under Xvfb. Each TEST is its own process (ctest runs
// them one by one), so each builds its own application.

#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "harness.hpp"

// From <gdk/gdkx.h>, which brings Xlib's macros (None, Bool) that break the
// test framework's headers.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace halvorin::framework::gtk {
namespace {

using testing_support::GtkTest;
using testing_support::Harness;
using testing_support::open_at_setup;
using testing_support::report_js;
using testing_support::window;

// Page and iframe each report what they see of the global. A write to the frozen object is either
// ignored or throws, so the page tries g.v=2 inside a try and then reports that v is still 1.
TEST_F(GtkTest, InitScriptDefinesAFrozenGlobalInTheMainFrameOnly) {
    harness.pages["/page"] =
        "<html><body><iframe src='halvorin-test://localhost/frame'></iframe><script>"
        "var g=window.__TEST_SHELL__;try{g.v=2}catch(e){}" +
        report_js("'main:'+(g&&g.v)+':'+Object.isFrozen(g)") + "</script></body></html>";
    harness.pages["/frame"] = "<html><body><script>" + report_js("'frame:'+typeof window.__TEST_SHELL__") +
                              "</script></body></html>";
    harness.on_report = [this](App& a, const std::string&) {
        // One report comes from each frame; leaving on the first would lose the other.
        if (harness.reports.size() == 2) a.exit(0);
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    auto desc = window("maps", Harness::page_url("/page"));
    desc.init_script =
        "Object.defineProperty(window,'__TEST_SHELL__',{value:Object.freeze({v:1}),writable:false,"
        "configurable:false,enumerable:true});";
    open_at_setup(builder, desc);
    ASSERT_EQ(run(std::move(builder)), 0);
    // The two frames load independently, so their reports have no fixed order. Sorting puts
    // "frame:" before "main:".
    std::sort(harness.reports.begin(), harness.reports.end());
    EXPECT_EQ(harness.reports, (std::vector<std::string>{"frame:undefined", "main:1:true"}));
}

// The inner closing tag is written '<'+'/script>' because the HTML parser would otherwise end the
// outer script there.
TEST_F(GtkTest, InitScriptsRunOnlyInDocumentsOfTheFirstPagesOrigin) {
    // The page, then a blob: page of its own making in the top frame: the
    // window's script runs in the first only.
    harness.pages["/page"] =
        "<html><body><script>" + report_js("'page:'+typeof window.__TEST_SHELL__") +
        "var html='<script>fetch(\"halvorin-test://localhost/report\",{method:\"POST\",body:"
        "\"blob:\"+typeof window.__TEST_SHELL__})<'+'/script>';"
        "location.href=URL.createObjectURL(new Blob([html],{type:'text/html'}));</script></body></html>";
    harness.on_report = [this](App& a, const std::string&) {
        if (harness.reports.size() == 2) a.exit(0);
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    auto desc = window("maps", Harness::page_url("/page"));
    desc.init_script = "window.__TEST_SHELL__={};";
    open_at_setup(builder, desc);
    ASSERT_EQ(run(std::move(builder)), 0);
    // No sorting is needed here: the blob page exists only once the first page's script has sent
    // its report and moved on.
    EXPECT_EQ(harness.reports, (std::vector<std::string>{"page:object", "blob:undefined"}));
}

TEST_F(GtkTest, AnHttpsPagePostsToAPrivateSchemeAndGetsTheReply) {
    // One line per bridge request: window label, method, origin, content type and body, joined by
    // "|".
    std::vector<std::string> seen;
    harness.on_report = [](App& a, const std::string&) { a.exit(0); };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    Plugin bridge;
    bridge.name = "app-host";
    bridge.schemes.push_back(SchemeRegistration{
        "halvorin-bridge", [&seen](App&, const SchemeRequest& r) {
            // The origin is sent back as the allowed one, since the page may read a cross-origin
            // reply only if the reply names its origin.
            auto origin = r.header("Origin").value_or("none");
            seen.push_back(r.label + "|" + r.method + "|" + origin + "|" +
                           r.header("Content-Type").value_or("") + "|" + r.body);
            // A CORS preflight is answered without a body; the POST that follows is the request
            // that gets "pong:".
            if (r.method == "OPTIONS") return SchemeResponse{204, {{"Access-Control-Allow-Origin", origin}}, {}};
            return SchemeResponse{200,
                                  {{"Access-Control-Allow-Origin", origin},
                                   {"Content-Type", "text/plain; charset=utf-8"}},
                                  "pong:" + r.body};
        }});
    builder.plugin(std::move(bridge));
    builder.setup([this](App& a) -> Result<void> {
        // The blank page is only there to give the window a web view, into which the real document
        // is loaded below.
        auto made = a.create_window(window("maps", "about:blank"));
        if (!made) return made.error();
        std::string html =
            "<html><body><script>fetch('halvorin-bridge://localhost/',{method:'POST',mode:'cors',"
            "credentials:'omit',cache:'no-store',referrerPolicy:'no-referrer',"
            "headers:{'content-type':'text/plain;charset=UTF-8'},body:'ping'})"
            ".then(function(r){return r.text().then(function(t){return r.status+' '+t+' '+location.origin})})"
            ".catch(function(e){return 'failed '+e}).then(function(t){" + report_js("t") + "})</script></body></html>";
        // The last argument is the base URI. It gives the document its https origin, which the
        // page reports as location.origin, while the HTML itself comes from the string.
        webkit_web_view_load_html(harness.backend->web_view("maps"), html.c_str(), "https://maps.apps.test/");
        return {};
    });
    ASSERT_EQ(run(std::move(builder)), 0);
    ASSERT_EQ(harness.reports.size(), 1u);
    EXPECT_EQ(harness.reports[0], "200 pong:ping https://maps.apps.test");
    ASSERT_FALSE(seen.empty());
    // Only the last request is compared, because an OPTIONS preflight may or may not have been
    // recorded before the POST.
    EXPECT_EQ(seen.back(), "maps|POST|https://maps.apps.test|text/plain;charset=UTF-8|ping");
}

// Both windows load the same page and send the same command, so only their grants can make the
// outcomes differ.
TEST_F(GtkTest, ALauncherCommandReachesItsHandlerAndAnotherWindowIsRefusedFirst) {
    std::vector<std::string> handled;
    harness.on_report = [this](App& a, const std::string&) {
        if (harness.reports.size() == 2) a.exit(0);
    };
    AppConfig config;
    // The script is an asset of its own because the policy below allows scripts from 'self' only,
    // which rules out inline ones.
    config.assets.provider = std::make_shared<MapAssetProvider>(std::map<std::string, std::string>{
        {"/index.html",
         "<html><body><script src='/main.js'></script></body></html>"},
        {"/main.js",
         "var ipc=window.__HALVORIN_IPC__;var who=document.title||'';"
         "(ipc?ipc.invoke('plugin:app-host|echo',{slug:'maps'}).then(function(v){return 'ok '+JSON.stringify(v)},"
         "function(e){return 'refused '+JSON.stringify(e)}):Promise.resolve('no global'))"
         ".then(function(t){fetch('halvorin-test://localhost/report',{method:'POST',body:"
         "(window.__HALVORIN_IPC__?'':'')+t})});"}});
    // The connect-src entry has to name halvorin-test: as well, or the page could not post its
    // report and the run would last until the watchdog ends it with 99.
    config.assets.csp = {{"default-src", "'none'"},
                         {"script-src", "'self'"},
                         {"connect-src", "halvorin-ipc: halvorin-test:"}};
    config.capabilities.grant_commands("app-host", {"echo"}, "_launcher");
    // The second window does hold a grant for this plugin, but for another command, so the refusal
    // turns on the command and not on the plugin as a whole.
    config.capabilities.grant_commands("app-host", {"other"}, "tools");
    Builder builder(config);
    builder.plugin(harness.plugin());
    Plugin host;
    host.name = "app-host";
    host.on_command = [&handled](App&, CommandCall& call) {
        // Recorded before the command is looked at, so a refused call that got this far would show
        // up in the list.
        handled.push_back(call.label + " " + call.command + " " + call.payload);
        if (call.command != "echo") return false;
        // The payload goes back unchanged, which is why the page's "ok" text carries the same JSON
        // it sent.
        call.responder.resolve(call.payload);
        return true;
    };
    builder.plugin(std::move(host));
    builder.setup([](App& a) -> Result<void> {
        for (const char* label : {"_launcher", "tools"}) {
            auto made = a.create_window(window(label, "index.html"));
            if (!made) return made.error();
        }
        return {};
    });
    ASSERT_EQ(run(std::move(builder)), 0);
    // The windows load side by side and may report in either order.
    std::sort(harness.reports.begin(), harness.reports.end());
    EXPECT_EQ(harness.reports, (std::vector<std::string>{
                                   "ok {\"slug\":\"maps\"}",
                                   "refused \"plugin:app-host|echo not allowed on window tools\""}));
    // A single entry shows that the call from "tools" was turned down before the plugin's handler
    // ran.
    EXPECT_EQ(handled, (std::vector<std::string>{"_launcher echo {\"slug\":\"maps\"}"}));
}

// A window on /start whose own handler records each URL it is asked about and lets it by.
WindowDesc recording_window(std::vector<std::string>& asked) {
    auto desc = window("maps", Harness::page_url("/start"));
    // The vector is captured by reference, so the caller has to keep it alive for as long as the
    // application runs.
    desc.handlers.navigation = [&asked](App&, const NavigationRequest& r) {
        asked.push_back(r.url);
        return true;
    };
    return desc;
}

TEST_F(GtkTest, TheNavigationHookCancelsALoadAndFramesNeverReachTheWindowHandler) {
    // The first list takes what the plugin's hook is asked about, the second what the window's own
    // handler is asked about; the test compares the two.
    std::vector<std::string> hook;
    std::vector<std::string> handler;
    // The delays set the order: the frame moves on to /frame2 about 100 ms after it loads, and the
    // page tries /blocked at about 300 ms. The link is left for the guard to click.
    harness.pages["/start"] =
        "<html><body><iframe src='halvorin-test://localhost/frame'></iframe>"
        "<a id='go' href='halvorin-test://localhost/next'>next</a><script>"
        "setTimeout(function(){location.href='halvorin-test://localhost/blocked'},300)</script></body></html>";
    harness.pages["/frame"] =
        "<html><body><script>setTimeout(function(){location.href='halvorin-test://localhost/frame2'},100)"
        "</script></body></html>";
    harness.pages["/frame2"] = "<html><body>frame two</body></html>";
    // Were this page ever to run, its report would break the exact comparison of reports at the
    // end.
    harness.pages["/blocked"] = "<html><body><script>" + report_js("'blocked page ran'") + "</script></body></html>";
    harness.pages["/next"] = "<html><body><script>" + report_js("'next'") + "</script></body></html>";
    harness.on_report = [](App& a, const std::string& body) {
        // The "still" report comes first and must not end the run; only the page behind the link
        // does.
        if (body == "next") a.exit(0);
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    Plugin guard;
    guard.name = "app-host";
    // Once the frame has gone on and the blocked load was refused, the page
    // says where it is and its link is clicked.
    bool went_on = false;
    guard.on_navigation = [&hook, &went_on](App& app, std::string_view label, const NavigationRequest& r) {
        hook.push_back(std::string(label) + (r.main_frame ? " main " : " frame ") + r.url);
        // Matches the end of a line, so the label and the main or frame mark play no part. A line
        // ending in /frame2 does not count as /frame.
        const auto saw = [&](const char* end) {
            return std::any_of(hook.begin(), hook.end(), [&](const std::string& line) { return line.ends_with(end); });
        };
        // The flag lets this happen once. Both conditions stay true afterwards, so the question
        // about /next would otherwise post a second click.
        if (!went_on && saw("/frame2") && saw("/blocked")) {
            went_on = true;
            // Posted and not run in place, because the hook is still deciding about the current
            // navigation.
            app.post([app] {
                // The script reports the path before it clicks, so "still /start" shows that the
                // refused load left the page where it was.
                if (auto window = app.window("maps")) {
                    (void)window->eval(report_js("'still '+location.pathname") + "document.getElementById('go').click()");
                }
            });
        }
        // False cancels the load, and only a URL containing /blocked gets it.
        return r.url.find("/blocked") == std::string::npos;
    };
    builder.plugin(std::move(guard));
    open_at_setup(builder, recording_window(handler));
    ASSERT_EQ(run(std::move(builder)), 0);
    EXPECT_EQ(harness.reports, (std::vector<std::string>{"still /start", "next"}));
    // Neither the frame's two loads nor /blocked appear here, although the hook was asked about
    // all of them.
    EXPECT_EQ(handler, (std::vector<std::string>{"halvorin-test://localhost/start", "halvorin-test://localhost/next"}));
    // Unlike the helper inside the hook, this one compares whole lines, so the main or frame mark
    // counts.
    auto saw = [&](const std::string& line) { return std::find(hook.begin(), hook.end(), line) != hook.end(); };
    EXPECT_TRUE(saw("maps main halvorin-test://localhost/start"));
    EXPECT_TRUE(saw("maps frame halvorin-test://localhost/frame"));
    EXPECT_TRUE(saw("maps frame halvorin-test://localhost/frame2"));
    EXPECT_TRUE(saw("maps main halvorin-test://localhost/next"));
    EXPECT_FALSE(saw("maps frame halvorin-test://localhost/next"));  // the main frame announced its link
    // The blocked load was unknown when asked: not known to be the main frame's.
    EXPECT_TRUE(saw("maps frame halvorin-test://localhost/blocked"));
}

// The page makes 65 announcements: /z-frame, then /m-0 to /m-63. The 64 later ones have to push
// out the oldest, so that the iframe's real load of /z-frame is seen as a frame load. Dropping by
// text order would keep /z-frame, which sorts after every /m- path, and mark the load as the main
// frame's.
TEST_F(GtkTest, OldAnnouncementsAgeOutFirstSoALaterFrameLoadIsNotTakenForTheMainFrame) {
    std::vector<std::string> hook;
    std::vector<std::string> handler;
    // The page's own script handles every link click, so the main frame announces
    // loads that never happen: first one whose text sorts last, then 64 more.
    harness.pages["/start"] =
        "<html><body><script>"
        "document.addEventListener('click',function(e){e.preventDefault()});"
        "function follow(path){var a=document.createElement('a');a.href='halvorin-test://localhost'+path;"
        "document.body.appendChild(a);a.click();a.remove()}"
        "follow('/z-frame');for(var i=0;i<64;i++)follow('/m-'+i);"
        "setTimeout(function(){var f=document.createElement('iframe');"
        "f.onload=function(){" + report_js("'framed'") + "};"
        "f.src='halvorin-test://localhost/z-frame';document.body.appendChild(f)},500)"
        "</script></body></html>";
    harness.pages["/z-frame"] = "<html><body>frame</body></html>";
    harness.on_report = [](App& a, const std::string& body) {
        // Sent from the iframe's onload, so the hook has already been asked about the frame's load
        // by then.
        if (body == "framed") a.exit(0);
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    Plugin guard;
    guard.name = "app-host";
    guard.on_navigation = [&hook](App&, std::string_view, const NavigationRequest& r) {
        // Keeps the main or frame mark next to the URL, as that mark is what the last two checks
        // are about.
        hook.push_back(std::string(r.main_frame ? "main " : "frame ") + r.url);
        return true;
    };
    builder.plugin(std::move(guard));
    open_at_setup(builder, recording_window(handler));
    ASSERT_EQ(run(std::move(builder)), 0);
    EXPECT_EQ(harness.reports, std::vector<std::string>{"framed"});
    // Only the first load is listed: the prevented clicks led to no navigation, and the frame's
    // load is not the window handler's business.
    EXPECT_EQ(handler, std::vector<std::string>{"halvorin-test://localhost/start"});
    EXPECT_NE(std::find(hook.begin(), hook.end(), "frame halvorin-test://localhost/z-frame"), hook.end());
    // The pair of checks matters: the load must be there as a frame load and must not be there as
    // a main frame load.
    EXPECT_EQ(std::find(hook.begin(), hook.end(), "main halvorin-test://localhost/z-frame"), hook.end());
}

TEST_F(GtkTest, ScriptsAreEvaluatedFromAWorkerThread) {
    std::string answer;
    // Written on the worker and read by the test's thread after the run, hence atomic.
    std::atomic<bool> off_main{false};
    harness.pages["/page"] = "<html><head><title>first</title></head><body><script>" + report_js("'loaded'") +
                             "</script></body></html>";
    harness.on_report = [&](App& a, const std::string& body) {
        if (body != "loaded") return;
        // The report handler runs on the main thread, so the work is handed to a worker to make
        // the window calls come from elsewhere. The App is captured by value, so the task holds
        // its own handle.
        a.runtime().spawn([a, &answer, &off_main] {
            off_main = !a.is_main_thread();
            auto w = a.window("maps");
            // The exit code tells where it failed: 2 for a missing window or a refused eval, 3 for
            // a refused eval_with_result, 99 for the watchdog.
            if (!w || !w->eval("document.title='from a worker'")) {
                a.exit(2);
                return;
            }
            // The value arrives in a callback, so the run may end only there. The title was set by
            // the call before, so reading "first" would mean the two scripts ran out of order or
            // the first did nothing.
            auto asked = w->eval_with_result("document.title", [a, &answer](Result<std::string> r) {
                answer = r ? *r : "error: " + r.error().text;
                a.exit(0);
            });
            if (!asked) a.exit(3);
        });
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    open_at_setup(builder, window("maps", Harness::page_url("/page")));
    ASSERT_EQ(run(std::move(builder)), 0);
    EXPECT_TRUE(off_main);
    // Results come back as JSON, so a string keeps its quotes.
    EXPECT_EQ(answer, "\"from a worker\"");
}

TEST_F(GtkTest, WindowMessagesFromAWorkerWorkWhileAModalDialogRuns) {
    std::atomic<bool> messages_ok{false};
    int response = 0;
    harness.pages["/page"] = "<html><body><script>" + report_js("'loaded'") + "</script></body></html>";
    harness.on_report = [&](App& a, const std::string&) {
        // This handler is on the main thread and stays in it until the dialog closes, so the
        // worker's calls can be served only by the dialog's nested loop.
        GtkWidget* dialog = gtk_message_dialog_new(harness.backend->native_window("maps"), GTK_DIALOG_MODAL,
                                                   GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", "modal");
        // Started before gtk_dialog_run, which returns only after a response, and the response
        // comes from this worker.
        a.runtime().spawn([a, dialog, &messages_ok] {
            auto w = a.window("maps");
            // Evaluated left to right and stopped at the first failure: the title, then a script,
            // then a read of the URL, which needs an answer from the main thread.
            messages_ok = w && w->set_title("during the dialog").ok() && w->eval("1").ok() &&
                          *w->url() == Harness::page_url("/page");
            (void)a.run_on_main([dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); });
        });
        response = gtk_dialog_run(GTK_DIALOG(dialog));  // the dialog's own nested loop
        gtk_widget_destroy(dialog);
        // Reached only after the nested loop has ended, so the application is not asked to exit
        // while the dialog is still up.
        a.exit(0);
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    open_at_setup(builder, window("maps", Harness::page_url("/page")));
    ASSERT_EQ(run(std::move(builder)), 0);
    EXPECT_TRUE(messages_ok);
    EXPECT_EQ(response, GTK_RESPONSE_OK);
    // Read from GTK itself, so it shows that the title really reached the native window.
    EXPECT_STREQ(gtk_window_get_title(harness.backend->native_window("maps")), "during the dialog");
}

// Each event sets off the next: focusing "a" destroys it, its destruction closes "b", and with no
// window left the application asks to exit and then ends with 0.
TEST_F(GtkTest, DestroyAndFocusEventsReachTheRunEventHook) {
    std::vector<std::string> events;
    harness.pages["/page"] = "<html><body>x</body></html>";
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    builder.on_run_event([&events](App& a, const RunEvent& e) {
        switch (e.kind) {
            case RunEventKind::window_focused:
                events.push_back("focused " + e.label);
                // destroy() skips the close request that close() makes, so the expected list has
                // "close requested" for "b" but not for "a".
                if (e.label == "a") (void)a.window("a")->destroy();
                break;
            case RunEventKind::window_destroyed:
                events.push_back("destroyed " + e.label);
                if (e.label == "a") (void)a.window("b")->close();
                break;
            case RunEventKind::window_close_requested:
                events.push_back("close requested " + e.label);
                break;
            case RunEventKind::exit_requested: events.push_back("exit requested"); break;
            // An exit event without a code would be listed as -1, and so would not pass for 0.
            case RunEventKind::exit: events.push_back("exit " + std::to_string(e.exit_code.value_or(-1))); break;
            default: break;
        }
    });
    builder.setup([](App& a) -> Result<void> {
        // The window "b" is created hidden and first; it keeps the application going once "a" is
        // destroyed.
        auto b = a.create_window(window("b", Harness::page_url("/page"), false));
        if (!b) return b.error();
        auto made = a.create_window(window("a", Harness::page_url("/page")));
        if (!made) return made.error();
        return a.window("a")->focus();
    });
    ASSERT_EQ(run(std::move(builder)), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"focused a", "destroyed a", "close requested b", "destroyed b",
                                                "exit requested", "exit 0"}));
}

TEST_F(GtkTest, AnEndedWebProcessIsReported) {
    std::vector<std::string> ended;
    harness.pages["/page"] = "<html><body><script>" + report_js("'loaded'") + "</script></body></html>";
    harness.on_report = [this](App&, const std::string&) {
        // Done only after the page has reported, so there is a live web process to end.
        webkit_web_view_terminate_web_process(harness.backend->web_view("maps"));
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    builder.on_web_process_ended([&ended](App& a, const std::string& label) {
        ended.push_back(label);
        a.exit(0);
    });
    open_at_setup(builder, window("maps", Harness::page_url("/page")));
    ASSERT_EQ(run(std::move(builder)), 0);
    // Exactly one entry: the end of the process is reported once, under the window's label.
    EXPECT_EQ(ended, (std::vector<std::string>{"maps"}));
}

// The display's id of this process's toplevel with that title (0 if none).
unsigned long x11_window_titled(const std::string& title) {
    unsigned long id = 0;
    // The caller owns the list but not the windows in it, so only the list is freed below.
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item != nullptr; item = item->next) {
        GtkWindow* toplevel = GTK_WINDOW(item->data);
        const char* name = gtk_window_get_title(toplevel);
        // Null until the widget is realized; such a window has no id on the display yet.
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(toplevel));
        // The type is looked up by name because the header with the usual check macro is not
        // included. Only an X11 surface may be passed on to the xid call.
        if (name != nullptr && title == name && surface != nullptr &&
            G_TYPE_CHECK_INSTANCE_TYPE(surface, g_type_from_name("GdkX11Window")))
            id = gdk_x11_window_get_xid(surface);
    }
    g_list_free(all);
    return id;
}

// What a dock matches a window to its desktop entry by: on X11 the window's
// WM_CLASS as the display holds it; on Wayland the app id the shell sends the
// compositor (as the client library's protocol log shows it).
TEST_F(GtkTest, WindowsAreClassedAndIdentifiedByTheApplicationId) {
    const std::string id = "example.halvorin.window-class";
    // The fixture has skipped the test if neither display variable is set, so without DISPLAY
    // there is a Wayland display.
    const bool wayland = std::getenv("DISPLAY") == nullptr;
    // An array and not a literal, because mkstemp writes the real name over the X's; the file is
    // later read and removed by that name.
    char log_name[] = "/tmp/halvorin-wayland-log-XXXXXX";
    const int log = wayland ? ::mkstemp(log_name) : -1;
    // Kept so that standard error can be put back after the run.
    const int saved_stderr = ::dup(STDERR_FILENO);
    if (wayland) {
        ASSERT_GE(log, 0);
        // Read when the display is opened: the protocol log goes to standard error.
        ::setenv("WAYLAND_DEBUG", "client", 1);
        ::dup2(log, STDERR_FILENO);
    }
    std::string wm_class;
    harness.pages["/page"] = "<html><body><script>" + report_js("'loaded'") + "</script></body></html>";
    // A title no other test's window has on a shared display.
    const std::string title = "window-class-" + std::to_string(::getpid());
    harness.on_report = [&](App& a, const std::string&) {
        if (!wayland) {
            // Asked of our own window by its id: a search by name walks every
            // window on the display, and fails when another test's window
            // goes away during the walk.
            const std::string command = "xprop -id " + std::to_string(x11_window_titled(title)) + " WM_CLASS";
            // If the command cannot be started, the text stays empty and the comparison at the end
            // fails.
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, pipe)) wm_class += line;
                ::pclose(pipe);
            }
        }
        a.exit(0);
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    auto desc = window("a", Harness::page_url("/page"));
    desc.title = title;
    open_at_setup(builder, desc);
    GtkOptions options;
    options.app_id = id;
    // The code is only stored here: a failing ASSERT returns at once, and standard error must be
    // restored before that.
    const int code = run(std::move(builder), options);
    if (wayland) {
        ::dup2(saved_stderr, STDERR_FILENO);
        ::unsetenv("WAYLAND_DEBUG");
    }
    ::close(saved_stderr);
    ASSERT_EQ(code, 0);
    // The shell's desktop entries are "<id>.desktop" (start at login, links).
    if (wayland) {
        // Opened afresh by name, as the descriptor used for writing stands at the end of the log.
        std::ifstream in(log_name);
        const std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ::close(log);
        ::unlink(log_name);
        EXPECT_NE(sent.find(".set_app_id(\"" + id + "\")"), std::string::npos)
            << "no set_app_id(\"" << id << "\") among " << sent.size() << " bytes of protocol log";
    } else {
        // WM_CLASS holds two strings, the instance and the class, and both have to be the
        // application id.
        EXPECT_EQ(wm_class, "WM_CLASS(STRING) = \"" + id + "\", \"" + id + "\"\n");
    }
}

// A desktop's settings portal, where one runs, would answer for the desktop:
// these tests reach no session bus.
void no_settings_portal() { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvorin-test-bus", 1); }

// The desktop's theme is a dark variant (as GTK reads it from the person's
// settings file): following the desktop gives pages dark, Light still gives
// them light, and each choice reaches an open page at once.
TEST_F(GtkTest, EachAppearanceReachesPagesAtOnceAlsoOverADarkDesktopTheme) {
    // The environment and the settings file have to be in place before run() creates the backend,
    // since GTK reads them when it starts.
    no_settings_portal();
    // The process id keeps tests running at the same time out of each other's folder.
    auto config = std::filesystem::temp_directory_path() / ("halvorin-theme-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config / "gtk-3.0");
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(config / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-theme-name=Adwaita-dark\n";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // The page reports once when it loads and then at each change of the query, so every report
    // can drive the next step.
    harness.pages["/page"] =
        "<html><body><script>const q=matchMedia('(prefers-color-scheme: dark)');" + report_js("q.matches") +
        "q.addEventListener('change',e=>{" + report_js("e.matches") + "})</script></body></html>";
    // Each step changes the scheme, so each gives one report.
    const std::vector<std::pair<std::optional<Theme>, std::string>> steps = {
        {Theme::light, "false"}, {std::nullopt, "true"}, {Theme::light, "false"}, {Theme::dark, "true"},
        {std::nullopt, "true"}};
    std::size_t step = 0;
    harness.on_report = [&](App& a, const std::string&) {
        // A report after the last step is not acted on, but it is already in the harness's list
        // and would fail the final comparison. The half second below gives such a report time to
        // arrive.
        if (step == steps.size()) return;
        auto set = a.set_theme(steps[step].first);
        // In this lambda a failing ASSERT leaves only the lambda; the run then goes on until the
        // watchdog ends it.
        ASSERT_TRUE(set);
        ++step;
        // The last step keeps the scheme: nothing to wait for.
        if (step == steps.size()) a.runtime().after(std::chrono::milliseconds(500), [a] { a.exit(0); });
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    open_at_setup(builder, window("maps", Harness::page_url("/page")));
    // A change that never reaches the page brings no report and no exit, so this run gets 20
    // seconds instead of the default 240.
    const int code = run(std::move(builder), {}, 20);
    // Removed before the check on the code, which would return early and leave the folder behind.
    std::filesystem::remove_all(config);
    ASSERT_EQ(code, 0) << "reports: " << harness.reports.size();
    std::vector<std::string> expected = {"true"};  // the desktop's dark theme before any choice
    // The last step, from dark to a desktop that is dark too, changes nothing and is left out.
    // That makes five reports: true, then false, true, false, true.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) expected.push_back(steps[i].second);
    EXPECT_EQ(harness.reports, expected);
}

// Without a settings portal, following the desktop takes GNOME's colour
// scheme, and a change of it reaches an open page.
TEST_F(GtkTest, FollowingTheDesktopTakesGnomesColourSchemeWhereNoPortalAnswers) {
    no_settings_portal();
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // this process's own settings, changed as the desktop would
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // Looked up first because g_settings_new ends the program when the schema is not installed.
    // TRUE searches the parent sources as well.
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema || !g_settings_schema_has_key(schema, "color-scheme")) GTEST_SKIP() << "no GNOME interface settings";
    g_settings_schema_unref(schema);
    GSettings* gnome = g_settings_new("org.gnome.desktop.interface");

    harness.pages["/page"] =
        "<html><body><script>const q=matchMedia('(prefers-color-scheme: dark)');" + report_js("q.matches") +
        "q.addEventListener('change',e=>{" + report_js("e.matches") + "})</script></body></html>";
    // The page's first report, "false", leads to prefer-dark; the "true" that follows leads to
    // default; the second "false" finds no step left and ends the run.
    const std::vector<const char*> desktop = {"prefer-dark", "default"};
    std::size_t step = 0;
    harness.on_report = [&](App& a, const std::string&) {
        if (step == 0) {
            // Done before the first change of the setting, so that the application is following
            // the desktop when it comes.
            ASSERT_TRUE(a.set_theme(std::nullopt));
        }
        if (step == desktop.size()) {
            a.exit(0);
            return;
        }
        g_settings_set_string(gnome, "color-scheme", desktop[step++]);
    };
    Builder builder(AppConfig{});
    builder.plugin(harness.plugin());
    open_at_setup(builder, window("maps", Harness::page_url("/page")));
    const int code = run(std::move(builder), {}, 20);
    // Released only after the run, as the report handler uses it until then.
    g_object_unref(gnome);
    ASSERT_EQ(code, 0) << "reports: " << harness.reports.size();
    EXPECT_EQ(harness.reports, (std::vector<std::string>{"false", "true", "false"}));
}

}  // namespace
}  // namespace halvorin::framework::gtk
