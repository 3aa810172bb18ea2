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
#include "private_home.hpp"
#include "processes.hpp"
#include "sample_shell.hpp"

namespace fs = std::filesystem;
using namespace halvorin;

namespace {

constexpr int kSettleMs = 15000;
fs::path g_home;  // the private profile, removed at the end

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
    counts.threads = bench::voluntary_switches_by_thread();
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

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    if (seconds < 1) return 2;
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    const fs::path home = bench::new_home();
    g_home = home;
    bench::live_in(home);

    static auto service = bench::start_sample_service(home);
    g_main_context_set_poll_func(g_main_context_default(), counting_poll);
    app::RunOptions options = bench::sample_shell_options(*service);
    options.on_started = [seconds](framework::App& app, framework::gtk::GtkBackend&) {
        bench::when_catalogue_known(app, kSettleMs, [app, seconds] { measure(app, seconds); });
    };
    app::run_shell(std::move(options));
}
