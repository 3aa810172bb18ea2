// The idle shell's wake-ups: the shell runs against the local sample service
// in the rendering mode it ships in; once the launcher has listed the
// catalogue and settled, its main thread's wake-ups are counted with the
// launcher shown, then again with the launcher hidden, as the shell keeps it when it is
// closed while the shell still has work. Each
// wake-up of the main loop is put down to what ended its wait: a timer of the
// loop's own, a post from another thread (the loop's wake-up descriptor), or
// a socket (the display, WebKit's messages, D-Bus). Beside them: every
// thread's voluntary context switches and the process's processor use.
// Built, not run by the tests; needs a display:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- idle_wakeups_bench [seconds]

#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "halvorin/app/lib.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/sample/service.hpp"

namespace fs = std::filesystem;
using namespace halvorin;

namespace {

constexpr int kSettleMs = 15000;
fs::path g_home;  // the private profile, removed at the end

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- What ended each wait of the main loop ----

enum Cause { timer, thread_post, socket_ready, other_fd, cause_count };
const char* const kCauseNames[] = {"a timer of the main loop", "a post from another thread",
                                   "a socket (display, WebKit, D-Bus)", "another descriptor"};
std::atomic<long> g_causes[cause_count];

Cause kind_of_fd(int fd) {
    std::error_code ec;
    const std::string target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
    if (target.find("eventfd") != std::string::npos) return thread_post;
    if (target.rfind("socket:", 0) == 0) return socket_ready;
    return other_fd;
}

gint counting_poll(GPollFD* fds, guint count, gint timeout) {
    // Something already waiting is no wake-up: only a wait that blocked counts.
    const gint waiting = g_poll(fds, count, 0);
    if (waiting != 0 || timeout == 0) return waiting;
    const gint ready = g_poll(fds, count, timeout);
    if (ready == 0) {
        ++g_causes[timer];
        return ready;
    }
    bool seen[cause_count] = {};
    for (guint i = 0; i < count; ++i) {
        if (fds[i].revents != 0) seen[kind_of_fd(fds[i].fd)] = true;
    }
    for (int c = 0; c < cause_count; ++c) {
        if (seen[c]) ++g_causes[c];
    }
    return ready;
}

// ---- Counting over a stretch ----

struct Counts {
    std::map<std::string, long> threads;  // "tid name" → voluntary context switches
    long causes[cause_count] = {};
    double cpu_s = 0;
};

Counts take_counts() {
    Counts counts;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name = read_text(task.path() / "comm");
        if (!name.empty()) name.pop_back();
        std::istringstream status(read_text(task.path() / "status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                counts.threads[task.path().filename().string() + " " + name] = std::stol(line.substr(24));
            }
        }
    }
    for (int c = 0; c < cause_count; ++c) counts.causes[c] = g_causes[c];
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    counts.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return counts;
}

void print_stretch(const char* what, const Counts& before, const Counts& after, int seconds) {
    const std::string main_thread = std::to_string(getpid()) + " ";
    long main_wakes = 0;
    for (const auto& [thread, n] : after.threads) {
        if (thread.rfind(main_thread, 0) == 0) main_wakes = n - before.threads.at(thread);
    }
    std::printf("%s: main thread %.2f wake-ups/s, the process %.2f %% of a core\n", what,
                static_cast<double>(main_wakes) / seconds, (after.cpu_s - before.cpu_s) * 100 / seconds);
    for (int c = 0; c < cause_count; ++c) {
        std::printf("  main loop woken by %s: %.2f/s\n", kCauseNames[c],
                    static_cast<double>(after.causes[c] - before.causes[c]) / seconds);
    }
    std::map<std::string, long> by_name;
    for (const auto& [thread, n] : after.threads) {
        if (thread.rfind(main_thread, 0) == 0) continue;
        const auto found = before.threads.find(thread);
        const long woke = n - (found == before.threads.end() ? 0 : found->second);
        if (woke > 0) by_name[thread.substr(thread.find(' ') + 1)] += woke;
    }
    for (const auto& [name, n] : by_name) {
        std::printf("  threads named %s: %.2f wake-ups/s\n", name.c_str(), static_cast<double>(n) / seconds);
    }
    std::fflush(stdout);
}

void later(int ms, std::function<void()> work) {
    g_timeout_add(static_cast<guint>(ms), +[](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
        (*work)();
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(work)));
}

// The stretches are timed from a thread of the benchmark's own, so no timer of
// the main loop is added while it is counted; the launcher is closed on the loop.
void measure(framework::App app, int seconds) {
    std::thread([app, seconds] {
        const Counts shown_before = take_counts();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const Counts shown_after = take_counts();
        print_stretch("launcher shown", shown_before, shown_after, seconds);
        (void)app.run_on_main([app] {
            // As the shell keeps it when closed while it still has work.
            if (auto launcher = app.window("_launcher")) (void)launcher->hide();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        const Counts hidden_before = take_counts();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        print_stretch("launcher hidden", hidden_before, take_counts(), seconds);
        std::error_code ignored;
        fs::remove_all(g_home, ignored);
        std::_Exit(0);
    }).detach();
}

// Waits for the launcher to list the catalogue, then settles.
void when_catalogue_known(framework::App app, std::function<void()> then) {
    auto* call = new std::pair<framework::App, std::function<void()>>(std::move(app), std::move(then));
    g_timeout_add(250, +[](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<framework::App, std::function<void()>>*>(data);
        if (!app_host::find_app(pair->first.state().get<app_host::AppHostState>(), "notes")) return G_SOURCE_CONTINUE;
        later(kSettleMs, [pair] {
            std::unique_ptr<std::pair<framework::App, std::function<void()>>> done(pair);
            done->second();
        });
        return G_SOURCE_REMOVE;
    }, call);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (seconds < 1) return 2;
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    char pattern[] = "/tmp/halvorin-bench-XXXXXX";
    const fs::path home = mkdtemp(pattern);
    g_home = home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        fs::create_directories(home / name);
        setenv(name, (home / name).c_str(), 1);
    }
    fs::permissions(home / "XDG_RUNTIME_DIR", fs::perms::owner_all);

    sample::SampleServiceOptions service_options;
    service_options.ca_folder = home / "ca";
    service_options.log = [](const std::string&) {};
    std::string failure;
    static auto service = sample::SampleService::start(service_options, &failure);
    if (!service) {
        std::fprintf(stderr, "the local service did not start: %s\n", failure.c_str());
        return 1;
    }
    g_main_context_set_poll_func(g_main_context_default(), counting_poll);
    app::RunOptions options;
    options.test_network = service->web_network();
    options.http_routing = app_host::HttpTestRouting{service->connect_to(), service->ca_file().string()};
    options.args = std::vector<std::string>{"halvorin-shell"};
    options.on_started = [seconds](framework::App& app, framework::gtk::GtkBackend&) {
        when_catalogue_known(app, [app, seconds] { measure(app, seconds); });
    };
    app::run_shell(std::move(options));
}
