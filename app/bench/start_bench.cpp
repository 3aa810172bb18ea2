// The running shell beside a bare WebKitGTK window that loads the same
// launcher files from a plain custom scheme: process start to first paint,
// resident memory (PSS of the process and its web processes) with the page
// shown and with one more web view, and the idle shell's wake-ups. Beside a
// full start to the launcher's first paint, a second launch of the real
// program while a shell runs: until it has handed over and ended, and its peak
// resident memory (its own, measured by app_launch_meter).
// Built, not run by the tests; needs a display:
//
//   xvfb-run -a dbus-run-session -- app_start_bench compare <runs> <launcher folder>
//   xvfb-run -a dbus-run-session -- app_start_bench idle <seconds>
//   xvfb-run -a dbus-run-session -- app_start_bench second <runs> <path of halvorin-shell>

#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "private_home.hpp"
#include "processes.hpp"

namespace fs = std::filesystem;
using namespace halvorin;

namespace {

// An app page that never answers on this machine; both sides load it in the extra view.
constexpr const char* kExtraUrl = "https://notes.apps.halvorin.example/";

// CLOCK_MONOTONIC is one clock for all processes of the machine and does not jump when the wall
// time is set. That is why measure() and full_start() can subtract their own start time from a
// paint time printed by a child.
std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// PSS in KiB of the process and every process below it.
long pss_tree_kib(pid_t root) {
    // PSS splits each shared page among the processes that map it, so adding up the tree does not
    // count shared libraries several times. A 4 KiB page shared by four processes adds 1 KiB for
    // each of them.
    long total = bench::rollup_kib(root, "Pss:");
    for (pid_t pid : bench::processes_below(root)) total += bench::rollup_kib(pid, "Pss:");
    return total;
}

// Resolves once two animation frames have passed after the load, with #root filled.
void on_painted(WebKitWebView* view, std::function<void()> done) {
    // The call is asynchronous and its C callback carries only a pointer, so the function moves to
    // the heap. The callback owns it and deletes it after its single run.
    auto* call = new std::function<void()>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view,
        "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
        "return document.getElementById('root') ? document.getElementById('root').childElementCount : -1;",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
        },
        call);
}

// Runs done once, after the first finished load and the frames that on_painted() waits for. It
// must be connected before the main loop can deliver the end of that load.
void when_loaded(WebKitWebView* view, std::function<void()> done) {
    auto* call = new std::function<void()>(std::move(done));
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         auto* f = static_cast<std::function<void()>*>(data);
                         // The exchange empties the holder, so a later load in the same view finds
                         // nothing to run. The holder itself stays allocated, because the signal
                         // handler still points to it.
                         if (*f) on_painted(v, std::exchange(*f, nullptr));
                     }),
                     call);
}

// Prints "<first paint ns> <pss KiB> <pss KiB with one more view>" after the page and the extra view settled.
void report(std::int64_t painted, std::function<void(std::function<void()>)> open_extra) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long shown = pss_tree_kib(getpid());
    open_extra([painted, shown] {
        // The settled callback arrives on the main thread, so the second wait gets a thread of its
        // own and the new view can go on working meanwhile.
        std::thread([painted, shown] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            std::printf("%lld %ld %ld\n", static_cast<long long>(painted), shown, pss_tree_kib(getpid()));
            std::fflush(stdout);
            // Ends the process at once, without static destructors or a GTK shutdown while the
            // main loop is still running on another thread. The flush before it is needed because
            // _Exit need not write out buffered output.
            std::_Exit(0);
        }).detach();
    });
}

// main() calls this before any mode starts, so the variables are in place before GTK and WebKit
// read them. The shell and the bare window both draw in software and run without the WebKit
// sandbox and the accessibility bridge, which keeps their numbers comparable.
void set_test_environment() {
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
}

// ---- The shell ----

// At the launcher's first paint: "first" prints its time and ends the process;
// "running" prints it and keeps the shell running.
enum class AtPaint { report, first, running };

// Runs the real shell in this process and watches it through an extra plugin. The plugin's setup
// hooks the creation of web views, and the launcher's view then gets a when_loaded() callback that
// takes the time. Times go to stdout for the parent to parse, while the stage lines go to stderr
// so they do not mix with them.
[[noreturn]] void run_measured_shell(bool idle, int idle_seconds, AtPaint at_paint = AtPaint::report) {
    app::RunOptions options;
    options.args = std::vector<std::string>{"halvorin-shell"};
    framework::Plugin probe;
    probe.name = "bench";
    probe.setup = [idle, idle_seconds, at_paint](framework::App& app) -> framework::Result<void> {
        std::fprintf(stderr, "stage plugins-set-up %lld\n", static_cast<long long>(monotonic_ns()));
        auto& gtk = dynamic_cast<framework::gtk::GtkBackend&>(app.backend());
        gtk.on_web_view_created([app, idle, idle_seconds, at_paint](const std::string& label, WebKitWebView* view,
                                                                    GtkWindow*) {
            // The hook is called for other views too, such as the "notes" view opened below, and
            // only the launcher's paint is timed.
            if (label != "_launcher") return;
            std::fprintf(stderr, "stage launcher-made %lld\n", static_cast<long long>(monotonic_ns()));
            when_loaded(view, [app, idle, idle_seconds, at_paint] {
                // Taken first in the callback, so neither printing nor starting a thread adds to
                // the start time.
                const std::int64_t painted = monotonic_ns();
                if (at_paint != AtPaint::report) {
                    std::printf("%lld\n", static_cast<long long>(painted));
                    std::fflush(stdout);
                    if (at_paint == AtPaint::first) std::_Exit(0);
                    return;
                }
                if (idle) {
                    // Counting happens on a thread of its own, because the main loop must stay
                    // free to idle as it normally would.
                    std::thread([idle_seconds] {
                        const auto tasks = bench::voluntary_switches_by_thread;
                        // Lets the work that follows the first paint die down, so that it is not
                        // counted as idle wake-ups.
                        std::this_thread::sleep_for(std::chrono::seconds(3));
                        auto before = tasks();
                        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
                        auto after = tasks();
                        for (const auto& [task, n] : after) {
                            // Prints the growth over the idle period: a thread at 40 before and
                            // 100 after gives 60. A thread that started in between has no earlier
                            // count and is measured from 0.
                            std::printf("%s: %ld\n", task.c_str(), n - (before.count(task) ? before[task] : 0));
                        }
                        std::fflush(stdout);
                        std::_Exit(0);
                    }).detach();
                    return;
                }
                // report() sleeps, so it gets a worker thread. The window is then created through
                // run_on_main(), as GTK may only be used from the main thread.
                std::thread([app, painted] {
                    report(painted, [app](std::function<void()> settled) {
                        (void)app.run_on_main([app, settled] {
                            framework::WindowDesc extra;
                            extra.label = "notes";
                            extra.url = kExtraUrl;
                            auto& gtk = dynamic_cast<framework::gtk::GtkBackend&>(app.backend());
                            if (app.create_window(extra)) {
                                g_signal_connect(gtk.web_view("notes"), "load-changed",
                                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                                     // WebKit also signals a finished load after a failed
                                                     // one, so a page that cannot be reached still lets
                                                     // the measurement go on.
                                                     if (event != WEBKIT_LOAD_FINISHED) return;
                                                     auto* f = static_cast<std::function<void()>*>(data);
                                                     if (*f) std::exchange(*f, nullptr)();
                                                 }),
                                                 new std::function<void()>(settled));
                            }
                        });
                    });
                }).detach();
            });
        });
        return {};
    };
    options.plugins.push_back(std::move(probe));
    app::run_shell(std::move(options));
}

// ---- The bare window ----

void serve_file(WebKitURISchemeRequest* request, gpointer data) {
    const auto* folder = static_cast<fs::path*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // The leading slash has to go: joining an absolute path to a std::filesystem path replaces the
    // folder instead of extending it. "/assets/x.js" becomes "assets/x.js" inside the served
    // folder.
    const fs::path file = *folder / path.substr(1);
    std::string bytes = bench::read_text(file);
    const char* type = path.ends_with(".html") ? "text/html" : path.ends_with(".js") ? "text/javascript"
                       : path.ends_with(".css") ? "text/css" : "application/octet-stream";
    // The stream is read after this function has returned, when bytes is gone, so it gets its own
    // copy and releases it with g_free.
    auto* copy = g_memdup2(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(bytes.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), type);
    // The request holds its own reference to the stream, so only the one from its creation is
    // dropped here.
    g_object_unref(stream);
}

WebKitWebView* bare_view(WebKitWebContext* context, const char* url) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 700);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, url);
    return view;
}

// The baseline goes through the same steps as the shell: when_loaded() takes the time, and
// report() measures memory and opens kExtraUrl in a second view. Only the way to the main thread
// differs.
[[noreturn]] void run_bare(const fs::path& folder) {
    gtk_init(nullptr, nullptr);
    std::fprintf(stderr, "stage gtk-ready %lld\n", static_cast<long long>(monotonic_ns()));
    // The scheme handler keeps a pointer to this path for as long as the process serves files, so
    // it is static.
    static fs::path served = folder;
    WebKitWebContext* context = webkit_web_context_get_default();
    // The scheme has to be registered before the first view loads an address that uses it.
    webkit_web_context_register_uri_scheme(context, "bare", serve_file, &served, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    WebKitWebView* view = bare_view(context, "bare://localhost/index.html");
    std::fprintf(stderr, "stage launcher-made %lld\n", static_cast<long long>(monotonic_ns()));
    when_loaded(view, [context] {
        const std::int64_t painted = monotonic_ns();
        std::thread([painted, context] {
            report(painted, [context](std::function<void()> settled) {
                // Hands the window creation from the worker to the main loop. The default priority
                // is above the usual idle one, so pending redraws do not hold it back.
                g_idle_add_full(G_PRIORITY_DEFAULT,
                                +[](gpointer data) -> gboolean {
                                    auto* pair = static_cast<std::pair<WebKitWebContext*, std::function<void()>>*>(data);
                                    WebKitWebView* extra = bare_view(pair->first, kExtraUrl);
                                    g_signal_connect(extra, "load-changed",
                                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer d) {
                                                         if (event != WEBKIT_LOAD_FINISHED) return;
                                                         auto* f = static_cast<std::function<void()>*>(d);
                                                         if (*f) std::exchange(*f, nullptr)();
                                                     }),
                                                     new std::function<void()>(pair->second));
                                    // The callback owns the pair and runs once. The load handler
                                    // above holds its own copy of the function, so the pair can go
                                    // now.
                                    delete pair;
                                    return G_SOURCE_REMOVE;
                                },
                                new std::pair<WebKitWebContext*, std::function<void()>>(context, settled), nullptr);
            });
        }).detach();
    });
    gtk_main();
    // A finished measurement leaves through _Exit(0) in report(), so coming back from gtk_main()
    // counts as a failure.
    std::_Exit(1);
}

// ---- The driver ----

struct Sample {
    double start_ms;
    long pss;
    long pss_extra;
};

// Starts this same program in a child with the given mode and reads the line that report() prints.
// Each sample gets a new home, so nothing stored by one run speeds up the next.
Sample measure(const std::string& self, const std::vector<std::string>& args) {
    const fs::path home = bench::new_home();
    // Read before the child is started, so creating and loading the process is part of the start
    // time.
    const std::int64_t started = monotonic_ns();
    std::fprintf(stderr, "stage fork %lld\n", static_cast<long long>(started));
    std::vector<std::string> argv_text{self};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const bench::Started child = bench::start_in(home, argv_text);
    const std::string out = bench::read_all(child.out);
    waitpid(child.pid, nullptr, 0);
    fs::remove_all(home);
    long long painted = 0;
    Sample sample{};
    // A child that ended early prints fewer than three numbers. The whole bench stops then, rather
    // than going on with a gap in its samples.
    if (std::sscanf(out.c_str(), "%lld %ld %ld", &painted, &sample.pss, &sample.pss_extra) != 3) {
        std::fprintf(stderr, "no measurement from %s\n", args[0].c_str());
        std::exit(1);
    }
    // Nanoseconds to milliseconds: a start at 5,000,000,000 and a paint at 5,400,000,000 give 400
    // ms.
    sample.start_ms = static_cast<double>(painted - started) / 1e6;
    return sample;
}

// Takes the values by copy, so sorting leaves the caller's order alone. There must be at least one
// value, and an even count gives the upper of the two middle ones: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print_ratio(const char* what, const std::vector<double>& ratios) {
    std::printf("%s: median %.3fx (min %.3f, max %.3f, %zu runs)\n", what, median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                ratios.size());
}

// Both sides are measured one after the other in each run and compared within that run, so a slow
// spell of the machine tends to hit both. A shell start of 300 ms beside a bare one of 250 ms
// gives 1.2. runs must be at least 1 for the medians.
int compare(const std::string& self, int runs, const std::string& folder) {
    std::vector<double> start, memory, extra;
    for (int i = 0; i < runs; ++i) {
        const Sample shell = measure(self, {"shell"});
        const Sample bare = measure(self, {"bare", folder});
        std::printf("run %d: start %.0f / %.0f ms, pss %ld / %ld KiB, one more view %ld / %ld KiB\n", i + 1,
                    shell.start_ms, bare.start_ms, shell.pss, bare.pss, shell.pss_extra - shell.pss,
                    bare.pss_extra - bare.pss);
        start.push_back(shell.start_ms / bare.start_ms);
        memory.push_back(static_cast<double>(shell.pss) / static_cast<double>(bare.pss));
        // The bare increase can come out as zero or less when memory is given back between the two
        // readings, so the divisor is kept at 1 KiB or more.
        extra.push_back(static_cast<double>(shell.pss_extra - shell.pss) /
                        static_cast<double>(std::max(1L, bare.pss_extra - bare.pss)));
    }
    print_ratio("start to first paint, shell / bare", start);
    print_ratio("PSS with the launcher shown, shell / bare", memory);
    print_ratio("PSS of one more window, shell / bare", extra);
    return 0;
}

// ---- A second launch ----

std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

struct Timed {
    double ms;
    long peak_rss_kib;  // the process alone, not its web processes
};

// A full start in a new home: fork to the launcher's first paint.
Timed full_start(const std::string& self) {
    const fs::path home = bench::new_home();
    const std::int64_t started = monotonic_ns();
    bench::Started child = bench::start_in(home, {self, "shell-paint"});
    // Empty output turns into 0, which the check below takes as a start that did not paint.
    const long long painted = std::atoll(read_line(child.out).c_str());
    close(child.out);
    rusage usage{};
    int status = 0;
    // wait4() also returns the child's resource usage, whose ru_maxrss is in KiB on Linux.
    wait4(child.pid, &status, 0, &usage);
    fs::remove_all(home);
    if (painted == 0) {
        std::fprintf(stderr, "the full start did not paint\n");
        std::exit(1);
    }
    return {static_cast<double>(painted - started) / 1e6, usage.ru_maxrss};
}

// The real program started again while the shell runs in `home`, through the
// small meter, so that its peak memory is its own and not this bench's image.
Timed second_launch(const std::string& shell, const fs::path& home) {
    // The meter gets the same home as the running shell, since the new process has to find that
    // shell to hand over to it.
    bench::Started meter = bench::start_in(home, {HALVORIN_LAUNCH_METER, shell});
    const std::string line = read_line(meter.out);
    close(meter.out);
    int status = 0;
    waitpid(meter.pid, &status, 0);
    double ms = 0;
    long peak_kib = 0;
    int code = -1;
    // The meter prints milliseconds, peak KiB and exit code. It reports 128 for a program that did
    // not exit normally, and 127 comes from a program that could not be executed, so both are
    // refused here along with the shell's own error codes.
    if (std::sscanf(line.c_str(), "%lf %ld %d", &ms, &peak_kib, &code) != 3 || code != 0) {
        std::fprintf(stderr, "the second launch did not end with 0 (%s)\n", line.c_str());
        std::exit(1);
    }
    return {ms, peak_kib};
}

int compare_second(const std::string& self, int runs, const std::string& shell) {
    const fs::path home = bench::new_home();
    bench::Started running = bench::start_in(home, {self, "shell-running"});
    // Waits for the paint line, so no second launch is timed against a shell that is still
    // starting.
    if (read_line(running.out).empty()) {
        std::fprintf(stderr, "the running shell did not paint\n");
        return 1;
    }
    std::vector<double> ratios, second_rss, full_rss;
    for (int i = 0; i < runs; ++i) {
        // In turn, each side first every other run.
        Timed full{}, second{};
        // Whichever side goes second may profit from files already in the page cache, so swapping
        // the order spreads that advantage over both.
        if (i % 2 == 0) {
            full = full_start(self);
            second = second_launch(shell, home);
        } else {
            second = second_launch(shell, home);
            full = full_start(self);
        }
        std::printf("run %d: second launch %.1f ms, %ld KiB peak; full start to first paint %.1f ms, %ld KiB peak\n",
                    i + 1, second.ms, second.peak_rss_kib, full.ms, full.peak_rss_kib);
        // A second launch of 30 ms beside a full start of 600 ms gives 0.05.
        ratios.push_back(second.ms / full.ms);
        second_rss.push_back(static_cast<double>(second.peak_rss_kib));
        full_rss.push_back(static_cast<double>(full.peak_rss_kib));
    }
    kill(running.pid, SIGTERM);
    // The shell must have ended before its home is removed, as it could still be writing there.
    waitpid(running.pid, nullptr, 0);
    close(running.out);
    fs::remove_all(home);
    print_ratio("second launch / full start to first paint", ratios);
    std::printf("peak RSS: second launch median %.0f KiB, full start median %.0f KiB\n", median(second_rss),
                median(full_rss));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    set_test_environment();
    // The run_ functions do not return, so each of these modes ends inside its own call. compare
    // and second start this program again with one of these modes for their children.
    if (mode == "shell") run_measured_shell(false, 0);
    if (mode == "shell-paint") run_measured_shell(false, 0, AtPaint::first);
    if (mode == "shell-running") run_measured_shell(false, 0, AtPaint::running);
    if (mode == "bare" && argc > 2) run_bare(argv[2]);
    if (mode == "idle") {
        const std::string self = fs::canonical("/proc/self/exe");
        // This mode has no parent that starts it in a new home as bench::start_in() does for the
        // others, so it sets one up for itself before the shell starts.
        bench::live_in(bench::new_home());
        run_measured_shell(true, argc > 2 ? std::atoi(argv[2]) : 60);
    }
    // The link is resolved to the program's real path, because /proc/self/exe would mean something
    // else when read by another process.
    if (mode == "compare" && argc > 3) return compare(fs::canonical("/proc/self/exe"), std::atoi(argv[2]), argv[3]);
    if (mode == "second" && argc > 3) {
        return compare_second(fs::canonical("/proc/self/exe"), std::atoi(argv[2]), fs::canonical(argv[3]));
    }
    return 2;
}
