// What an app window adds, beside a bare WebKitGTK view of the same page: the
// shell runs against the local sample service in the rendering mode it ships
// in, opens Notes as an app window and, in the shell's own web context, a
// plain web view of the same size on the same page, each alone and twice:
// one is opened, measured and closed, then the other, in the order A B B A
// (which one is A alternates by run). Each side's figure is the private dirty
// memory of the processes its opening added (its web process, and a network
// process if one came with it), three seconds after its page loaded, averaged
// over its two openings; the shell's own growth is printed beside it. Built, not run by the tests;
// needs a display:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- window_memory_bench [runs]

#include <dirent.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/sample/service.hpp"
#include "private_home.hpp"
#include "processes.hpp"
#include "sample_shell.hpp"

namespace fs = std::filesystem;
using namespace halvorin;
using namespace std::chrono_literals;

namespace {

constexpr auto kSettle = 3s;

// Private_Dirty of one process in KiB.
long private_dirty_kib(pid_t pid) { return bench::rollup_kib(pid, "Private_Dirty:"); }

struct Snapshot {
    std::set<pid_t> processes;
    long shell_kib = 0;
};

Snapshot snapshot() { return {bench::processes_below(getpid()), private_dirty_kib(getpid())}; }

// What came with one opening: the private dirty memory of the processes
// added since `before`, and the shell's own growth meanwhile.
struct Added {
    std::set<pid_t> processes;
    long kib = 0;
    long shell_kib = 0;
};

Added added_since(const Snapshot& before) {
    const Snapshot now = snapshot();
    Added added;
    for (pid_t pid : now.processes) {
        if (before.processes.count(pid) != 0) continue;
        added.processes.insert(pid);
        added.kib += private_dirty_kib(pid);
    }
    added.shell_kib = now.shell_kib - before.shell_kib;
    return added;
}

// Once `view` has loaded its page and painted twice, then after kSettle: `done`.
void when_settled(WebKitWebView* view, std::function<void()> done) {
    auto* call = new std::function<void()>(std::move(done));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         auto* f = static_cast<std::function<void()>*>(data);
                         if (!*f) return;
                         webkit_web_view_evaluate_javascript(
                             v, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))", -1,
                             nullptr, nullptr, nullptr,
                             [](GObject*, GAsyncResult*, gpointer d) {
                                 auto* settled = new std::function<void()>(
                                     std::exchange(*static_cast<std::function<void()>*>(d), nullptr));
                                 g_timeout_add(static_cast<guint>(std::chrono::milliseconds(kSettle).count()),
                                               +[](gpointer s) -> gboolean {
                                                   std::unique_ptr<std::function<void()>> f(
                                                       static_cast<std::function<void()>*>(s));
                                                   (*f)();
                                                   return G_SOURCE_REMOVE;
                                               },
                                               settled);
                             },
                             data);
                     }),
                     call);
}

// ---- One run, in a shell of its own ----

struct Run {
    framework::App app;
    framework::gtk::GtkBackend& gtk;
    std::string page;
    bool ours_first;
    Added ours;
    Added bare;
};

// A side measured once settled, and how to close it again.
using Measured = std::function<void(Added, std::function<void()> close)>;

void open_ours(Run& run, Measured measured) {
    const Snapshot before = snapshot();
    auto opened = app_host::open_app_window(run.app, "notes", std::nullopt);
    if (!opened) {
        std::fprintf(stderr, "Notes did not open: %s\n", app_host::describe_host_error(opened.error()).c_str());
        std::_Exit(1);
    }
    framework::App app = run.app;
    when_settled(run.gtk.web_view("notes"), [before, measured, app] {
        measured(added_since(before), [app] { (void)app_host::close_app_window(app, "notes"); });
    });
}

void open_bare(Run& run, Measured measured) {
    const Snapshot before = snapshot();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), app_host::kAppWindowSize.width, app_host::kAppWindowSize.height);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(run.gtk.web_context()));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));  // as an app window is
    webkit_web_view_load_uri(view, run.page.c_str());
    when_settled(view, [before, measured, window] {
        measured(added_since(before), [window] { gtk_widget_destroy(window); });
    });
}

// Once every process of `gone` has ended (at most 10 s): `then`.
void when_ended(std::set<pid_t> gone, std::function<void()> then, int tries = 100) {
    const bool ended = std::none_of(gone.begin(), gone.end(), [](pid_t pid) {
        return fs::exists("/proc/" + std::to_string(pid));
    });
    if (ended || tries == 0) return then();
    auto* next = new std::function<void()>([gone, then, tries] { when_ended(gone, then, tries - 1); });
    g_timeout_add(100, +[](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> next(static_cast<std::function<void()>*>(data));
        (*next)();
        return G_SOURCE_REMOVE;
    }, next);
}

void report(const Run& run) {
    std::printf("%ld %zu %ld %ld %zu %ld\n", run.ours.kib, run.ours.processes.size(), run.ours.shell_kib,
                run.bare.kib, run.bare.processes.size(), run.bare.shell_kib);
    std::fflush(stdout);
    std::_Exit(0);
}

void open_side(Run& run, bool ours, Measured measured) {
    if (ours) {
        open_ours(run, std::move(measured));
    } else {
        open_bare(run, std::move(measured));
    }
}

// Each side alone, twice, in the order first, second, second, first: one is
// measured and closed, and once its processes have ended the next opens in
// the same state. A side's figure is the mean of its two openings.
void measure_in_turn(const std::shared_ptr<Run>& run, std::size_t step = 0) {
    const bool first = run->ours_first;
    const bool order[] = {first, !first, !first, first};
    if (step == std::size(order)) {
        for (Added* side : {&run->ours, &run->bare}) {
            side->kib /= 2;
            side->shell_kib /= 2;
        }
        return report(*run);
    }
    const bool ours = order[step];
    open_side(*run, ours, [run, step, ours](Added added, std::function<void()> close) {
        Added& side = ours ? run->ours : run->bare;
        side.kib += added.kib;
        side.shell_kib += added.shell_kib;
        side.processes = added.processes;
        close();
        when_ended(added.processes, [run, step] { measure_in_turn(run, step + 1); });
    });
}

[[noreturn]] void run_once(const fs::path& home, bool ours_first) {
    static auto service = bench::start_sample_service(home);
    app::RunOptions options = bench::sample_shell_options(*service);
    const std::string page = "https://" + sample::sample_hosts().apps.front() + "/";
    options.on_started = [ours_first, page](framework::App& app, framework::gtk::GtkBackend& gtk) {
        auto run = std::make_shared<Run>(Run{app, gtk, page, ours_first, {}, {}});
        // The first web view opened after the launcher's carries a few MiB
        // more, whichever it is: a view of the same page takes that first.
        bench::when_catalogue_known(app, static_cast<int>(std::chrono::milliseconds(kSettle).count()), [run] {
            open_bare(*run, [run](Added, std::function<void()>) { measure_in_turn(run); });
        });
    };
    app::run_shell(std::move(options));
}

// ---- The driver ----

struct Side {
    long kib = 0;
    int processes = 0;
    long shell_kib = 0;
};

struct Sample {
    Side ours;
    Side bare;
};

Sample measure(const std::string& self, bool ours_first) {
    const fs::path home = bench::new_home();
    const bench::Started child = bench::start_in(home, {self, "run", home, ours_first ? "ours-first" : "bare-first"});
    const std::string out = bench::read_all(child.out);
    waitpid(child.pid, nullptr, 0);
    fs::remove_all(home);
    Sample sample;
    if (std::sscanf(out.c_str(), "%ld %d %ld %ld %d %ld", &sample.ours.kib, &sample.ours.processes,
                    &sample.ours.shell_kib, &sample.bare.kib, &sample.bare.processes, &sample.bare.shell_kib) != 6) {
        std::fprintf(stderr, "no measurement from the run\n");
        std::exit(1);
    }
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int compare(const std::string& self, int runs) {
    std::vector<double> ratios, ours_mib, bare_mib;
    for (int i = 0; i < runs; ++i) {
        const bool ours_first = i % 2 == 0;
        const Sample s = measure(self, ours_first);
        std::printf("run %d (%s first): app window %.1f MiB in %d process(es), shell +%.1f MiB; "
                    "bare view %.1f MiB in %d process(es), shell +%.1f MiB\n",
                    i + 1, ours_first ? "app window" : "bare view", s.ours.kib / 1024.0, s.ours.processes,
                    s.ours.shell_kib / 1024.0, s.bare.kib / 1024.0, s.bare.processes, s.bare.shell_kib / 1024.0);
        std::fflush(stdout);
        ratios.push_back(static_cast<double>(s.ours.kib) / static_cast<double>(std::max(1L, s.bare.kib)));
        ours_mib.push_back(s.ours.kib / 1024.0);
        bare_mib.push_back(s.bare.kib / 1024.0);
    }
    std::printf("private dirty an app window adds / a bare view adds: median %.3fx (min %.3f, max %.3f, %d runs)\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), runs);
    std::printf("medians: app window %.1f MiB, bare view %.1f MiB\n", median(ours_mib), median(bare_mib));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The sandbox stays as shipped; only the accessibility bus is left out,
    // as there is none under the benchmark's private session bus.
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    if (argc > 3 && std::string(argv[1]) == "run") run_once(argv[2], std::string(argv[3]) == "ours-first");
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    if (runs < 1) return 2;
    return compare(fs::canonical("/proc/self/exe"), runs);
}
