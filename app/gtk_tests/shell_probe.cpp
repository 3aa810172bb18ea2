// The shell under Xvfb: runs the real run sequence with a watching plugin and
// ends with 0 when the scenario held, else 1 with a line saying what failed.
//
//   halvorin-shell-probe window
//   halvorin-shell-probe second <path of halvorin-shell>
//   halvorin-shell-probe web-process
//   halvorin-shell-probe real-window <path of halvorin-shell>
//   halvorin-shell-probe early-stop <path of halvorin-shell>
//   halvorin-shell-probe dialog-stop
//   halvorin-shell-probe flood <path of halvorin-shell> <launches> <at a time>
//
// flood: once the launcher is in front, the real program is started again
// <launches> times with a deep link each, <at a time> at once, while the
// launcher page calls shell_info over and over. Every launch must be taken,
// the commands must keep answering, the shell's threads must stay within 8 of
// what it had before, and bringing the launcher forward again while it is in
// front must record no usage. Prints the slowest command and the peak thread
// count (the tests run the whole flood: 2000 launches, 20 at a time).

#include <gtk/gtk.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"
#include "halvorin/framework/stop_signals.hpp"
#include "wait_for.hpp"

// Last: its macros (None, Status…) would clash with names of ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;
extern char** environ;

using namespace halvorin;

namespace {

using app::testing::wait_for;

constexpr auto kDeadline = std::chrono::seconds(60);

[[noreturn]] void finish(const framework::App& app, int code, const std::string& why) {
    if (code != 0) std::fprintf(stderr, "probe: %s\n", why.c_str());
    app.exit(code);
    // The exit goes through the loop; this thread waits for the process to end.
    std::this_thread::sleep_for(kDeadline);
    std::_Exit(3);
}

template <class F>
auto on_main(const framework::App& app, F work) {
    std::promise<decltype(work())> done;
    auto answer = done.get_future();
    (void)app.run_on_main([&] { done.set_value(work()); });
    return answer.get();
}

framework::gtk::GtkBackend& gtk(const framework::App& app) {
    return dynamic_cast<framework::gtk::GtkBackend&>(app.backend());
}

// The result of a script in the launcher, as JSON text; empty while it fails.
std::string eval(const framework::App& app, const std::string& script) {
    std::promise<std::string> result;
    auto answer = result.get_future();
    bool started = on_main(app, [&] {
        auto window = app.window("_launcher");
        if (!window) return false;
        return window
            ->eval_with_result(script, [&result](framework::Result<std::string> r) { result.set_value(r ? *r : ""); })
            .ok();
    });
    if (!started) return "";
    return answer.get();
}

bool root_rendered(const framework::App& app) {
    return eval(app, "document.getElementById('root') ? document.getElementById('root').childElementCount : 0") != "0" &&
           !eval(app, "document.getElementById('root').childElementCount").empty();
}

std::string mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", info.st_mode & 07777);
    return text;
}

// Under the umask 022 the probe runs with: the data folder, which is also the
// web views' storage with their cache in it, is the person's alone, while the
// files in it keep the modes the umask gives.
void check_private(const framework::App& app, const fs::path& data, const std::vector<std::string>& files) {
    for (const fs::path& folder : {data, data / "cache"}) {
        if (mode_of(folder) != "0700") finish(app, 1, folder.string() + " has mode " + mode_of(folder));
    }
    for (const auto& name : files) {
        if (mode_of(data / name) != "0644") finish(app, 1, name + " has mode " + mode_of(data / name));
    }
}

void check_window(const framework::App& app, const fs::path& data) {
    if (!wait_for([&] { return root_rendered(app); })) finish(app, 1, "the launcher page did not render into #root");
    check_private(app, data, {});
    auto [title, width, height, visible] = on_main(app, [&] {
        GtkWindow* window = gtk(app).native_window("_launcher");
        int w = 0;
        int h = 0;
        gtk_window_get_size(window, &w, &h);
        return std::tuple(std::string(gtk_window_get_title(window)), w, h, gtk_widget_get_visible(GTK_WIDGET(window)) != 0);
    });
    if (title != "Halvorin") finish(app, 1, "title " + title);
    if (width != 960 || height != 700) {
        finish(app, 1, "size " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (!visible) finish(app, 1, "the launcher is hidden");
    finish(app, 0, "");
}

// A menu bar above the launcher's web view: set at set-up, before the window
// existed, and on it from its first moment, shown or not.
bool launcher_has_menu_bar(const framework::App& app) {
    return on_main(app, [&] {
        GtkWindow* window = gtk(app).native_window("_launcher");
        GtkWidget* box = window != nullptr ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        if (box == nullptr || !GTK_IS_BOX(box)) return false;
        GList* children = gtk_container_get_children(GTK_CONTAINER(box));
        bool found = false;
        for (GList* at = children; at != nullptr; at = at->next) found = found || GTK_IS_MENU_BAR(at->data);
        g_list_free(children);
        return found;
    });
}

void check_second_launch(const framework::App& app, const std::string& shell) {
    auto visible = [&] { return on_main(app, [&] {
            auto shown = app.window("_launcher")->is_visible();
            return shown && *shown;
        });
    };
    if (!wait_for([&] { return app.window("_launcher").has_value(); })) finish(app, 1, "no launcher");
    if (visible()) finish(app, 1, "--background showed the launcher");
    if (!launcher_has_menu_bar(app)) finish(app, 1, "the hidden launcher has no menu bar");
    const pid_t child = fork();
    if (child == 0) {
        execl(shell.c_str(), shell.c_str(), "--background", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) finish(app, 1, "the second process did not end with 0");
    if (!wait_for(visible)) finish(app, 1, "the second launch did not show the launcher");
    finish(app, 0, "");
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void check_web_process(const framework::App& app, const fs::path& data) {
    if (!wait_for([&] { return root_rendered(app); })) finish(app, 1, "the launcher page did not render");
    // A mark that only the page before the reload carries.
    if (eval(app, "window.__probeMark = 1") != "1") finish(app, 1, "cannot mark the page");
    on_main(app, [&] {
        webkit_web_view_terminate_web_process(gtk(app).web_view("_launcher"));
        return true;
    });
    const fs::path log = data / "crashes.jsonl";
    if (!wait_for([&] { return read_text(log).find("\"kind\":\"web_process\"") != std::string::npos; })) {
        finish(app, 1, "no web_process crash record");
    }
    if (read_text(log).find("\"app\":\"launcher\"") == std::string::npos) finish(app, 1, "record without the app");
    check_private(app, data, {"app-account", "crashes.jsonl"});
    if (!wait_for([&] { return eval(app, "typeof window.__probeMark") == "\"undefined\"" && root_rendered(app); })) {
        finish(app, 1, "the launcher was not reloaded");
    }
    finish(app, 0, "");
}

int thread_count() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return 0;
}

std::size_t line_count(const fs::path& path) {
    const std::string text = read_text(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The catalogue the flood's app links open windows from.
constexpr const char* kFloodCatalogue =
    R"({"body":"{\"entries\":[{\"slug\":\"notes\",\"name\":\"Notes\"},{\"slug\":\"tasks\",\"name\":\"Tasks\"}]}",)"
    R"("etag":null,"fetched_at_ms":0,"max_age_s":0,"swr_s":0})";

// A deep link per launch: the two apps' links in turn. (A sign-in callback
// would start the launcher's sign-in, whose account switch closes the apps.)
std::string flood_link(int i) { return i % 2 == 0 ? "halvorin://open/notes" : "halvorin://open/tasks"; }

// Starts `shell` with each of `links` (none: once per launch without a
// link), `at_once` at a time; gives how many were not taken.
int launch_many(const std::string& shell, int launches, int at_once, bool with_links) {
    int refused = 0;
    int running = 0;
    for (int i = 0; i < launches || running > 0;) {
        if (i < launches && running < at_once) {
            const std::string link = flood_link(i++);
            char* argv[] = {const_cast<char*>(shell.c_str()), with_links ? const_cast<char*>(link.c_str()) : nullptr,
                            nullptr};
            pid_t child = 0;
            if (posix_spawn(&child, shell.c_str(), nullptr, nullptr, argv, environ) != 0) {
                ++refused;
            } else {
                ++running;
            }
            continue;
        }
        int status = 0;
        if (waitpid(-1, &status, 0) <= 0) break;
        --running;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++refused;
    }
    return refused;
}

bool launcher_in_front(const framework::App& app) {
    return on_main(app, [&] {
        auto in_front = app.window("_launcher")->is_focused();
        return in_front && *in_front;
    });
}

// The launcher page's own road to a command, timed; it runs until stopped.
constexpr const char* kCommandLoop = R"(
  window.__flood = {running: true, count: 0, failed: 0, slowest: 0};
  (async () => {
    const ipc = window.__HALVORIN_IPC__;
    while (window.__flood.running) {
      const started = performance.now();
      try { await ipc.invoke('plugin:app-host|shell_info', {}); } catch (e) { window.__flood.failed++; }
      const took = performance.now() - started;
      window.__flood.slowest = Math.max(window.__flood.slowest, took);
      window.__flood.count++;
      await new Promise((done) => setTimeout(done, 10));
    }
  })();
  1)";

void check_flood(const framework::App& app, const std::string& shell, const fs::path& data, int launches,
                 int at_once) {
    if (!wait_for([&] { return root_rendered(app); })) finish(app, 1, "the launcher page did not render");
    // Once the launcher has said whose apps these are: the first word closes
    // every app window opened before it.
    auto& host = app.state().get<app_host::AppHostState>();
    const bool known = wait_for([&] {
        std::lock_guard lock(host.account.mutex);
        return host.account.value.kind != app_host::AccountSlot::Kind::NotKnown;
    });
    if (!known) finish(app, 1, "the launcher never said which account is signed in");
    // The apps' windows are open before the flood: it brings them forward.
    if (launch_many(shell, 2, 2, true) != 0) finish(app, 1, "the first launches were not taken");
    if (!wait_for([&] { return app.window("notes").has_value() && app.window("tasks").has_value(); })) {
        std::string labels;
        for (const auto& label : app.window_labels()) labels += " " + label;
        finish(app, 1, "the app links opened no windows; open:" + labels);
    }
    if (eval(app, kCommandLoop) != "1") finish(app, 1, "the command loop did not start");
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::atomic<bool> flooding{true};
    std::atomic<int> peak{0};
    std::thread sampler([&] {
        while (flooding) {
            peak = std::max(peak.load(), thread_count());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int baseline = thread_count();
    const auto started = std::chrono::steady_clock::now();
    const int refused = launch_many(shell, launches, at_once, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The queued launches are served within moments of the last one.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    flooding = false;
    sampler.join();
    const std::string slowest = eval(app, "window.__flood.running = false; Math.round(window.__flood.slowest)");
    const std::string answered = eval(app, "window.__flood.count");
    const std::string failed = eval(app, "window.__flood.failed");
    std::printf("flood: %d launches, %d at a time, in %.1f s; slowest shell_info %s ms (%s answered); "
                "threads %d before, peak %d; %zu usage lines\n",
                launches, at_once, seconds, slowest.c_str(), answered.c_str(), baseline, peak.load(),
                line_count(data / "usage.jsonl"));
    std::fflush(stdout);
    if (refused != 0) finish(app, 1, std::to_string(refused) + " launches were not taken");
    if (failed != "0" || answered.empty() || std::atoi(answered.c_str()) < 10) {
        finish(app, 1, "the launcher's commands failed (" + failed + ") or stalled (" + answered + " answered)");
    }
    if (peak > baseline + 8) {
        finish(app, 1, "the shell grew from " + std::to_string(baseline) + " to " + std::to_string(peak.load()) +
                           " threads");
    }

    // With the launcher in front, launches that bring it forward again record
    // no usage. Links of the flood still waiting may take the front first (for
    // seconds on a loaded machine): the launcher is brought forward until it
    // stays there and no window's usage is recorded for a second.
    const auto settled = [&] {
        app::on_second_instance(app, {});
        const std::size_t usage = line_count(data / "usage.jsonl");
        if (!launcher_in_front(app)) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return launcher_in_front(app) && line_count(data / "usage.jsonl") == usage;
    };
    if (!wait_for(settled)) finish(app, 1, "the launcher never stayed in front");
    const std::size_t usage_before = line_count(data / "usage.jsonl");
    if (launch_many(shell, 40, 10, false) != 0) finish(app, 1, "launches without a link were not taken");
    // They are served in turn after their programs have gone; the launcher
    // ends in front and stays there (a launch that brought an app forward
    // would leave it there, since nothing after it brings the launcher back).
    const auto stays_in_front = [&] {
        if (!launcher_in_front(app)) return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return launcher_in_front(app);
    };
    if (!wait_for(stays_in_front, std::chrono::seconds(30))) finish(app, 1, "the launcher left the front");
    if (line_count(data / "usage.jsonl") != usage_before) {
        finish(app, 1, "bringing the launcher in front forward recorded usage:\n" + read_text(data / "usage.jsonl"));
    }
    finish(app, 0, "");
}

// A private home for the run: data, configuration, cache and the runtime
// folder (where the single-instance channel lives) of its own.
fs::path private_home() {
    char pattern[] = "/tmp/halvorin-probe-XXXXXX";
    const fs::path home = mkdtemp(pattern);
    for (const char* name : {"data", "config", "cache", "runtime"}) fs::create_directories(home / name);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    return home;
}

std::string command_output(const char* command) {
    FILE* pipe = popen(command, "r");
    if (!pipe) return "";
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    return text;
}

// The process that made a window (_NET_WM_PID); 0 when it does not say.
unsigned long window_pid(unsigned long id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    unsigned long pid = 0;
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    if (XGetWindowProperty(display, id, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) ==
            Success &&
        data != nullptr && count == 1 && format == 32) {
        pid = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) XFree(data);
    XCloseDisplay(display);
    return pid;
}

// The top-level window "Halvorin" at 960 by 700 of process `pid`, as the X
// server lists it.
struct Listed {
    unsigned long id = 0;
    std::string position;  // "<x>+<y>"; empty while there is none
};

Listed launcher_listed(pid_t pid) {
    const std::string tree = command_output("xwininfo -root -tree 2>/dev/null");
    // Named and classed by the application id, as its desktop entry is.
    const std::string id(build::application_id());
    const std::string marker = "\"Halvorin\": (\"" + id + "\" \"" + id + "\")";
    for (auto name = tree.find(marker); name != std::string::npos; name = tree.find(marker, name + 1)) {
        const auto start = tree.rfind('\n', name) + 1;
        const auto end = tree.find('\n', name);
        const auto size = tree.find("960x700+", name);
        if (size == std::string::npos || size > end) continue;
        const unsigned long id = std::strtoul(tree.c_str() + start, nullptr, 16);
        if (window_pid(id) != static_cast<unsigned long>(pid)) continue;
        const auto position = size + 8;
        return {id, tree.substr(position, tree.find(' ', position) - position)};
    }
    return {};
}

// As a click on it would: with no window manager, nothing gives it the focus.
// False while it is not shown yet.
bool focus_window(unsigned long id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XWindowAttributes attributes{};
    const bool shown = XGetWindowAttributes(display, id, &attributes) != 0 && attributes.map_state == IsViewable;
    if (shown) XSetInputFocus(display, id, RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return shown;
}

std::string centred_position() {
    const std::string root = command_output("xwininfo -root 2>/dev/null");
    const auto number = [&](const std::string& key) {
        const auto at = root.find(key);
        return at == std::string::npos ? 0 : std::atoi(root.c_str() + at + key.size());
    };
    return std::to_string((number("Width: ") - 960) / 2) + "+" + std::to_string((number("Height: ") - 700) / 2);
}

// The real program, watched from outside: its top-level window "Halvorin" at
// 960 by 700 in the middle of the screen. Ended by the session's SIGTERM, it
// goes through its exit: code 0, the usage written, and nothing left in the
// runtime folder (no lock, no socket, no tray image without a tray).
int check_real_window(const std::string& shell, const fs::path& home) {
    const pid_t child = fork();
    if (child == 0) {
        execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    std::vector<std::string> failures;
    Listed launcher;
    // The window may be listed before it is mapped, and placed only then.
    const std::string centred = centred_position();
    if (!wait_for([&] { return (launcher = launcher_listed(child)).position == centred; })) {
        if (launcher.position.empty()) {
            failures.push_back("no window \"Halvorin\" of 960x700");
        } else {
            failures.push_back("the launcher is at " + launcher.position + ", not centred at " + centred);
        }
    }
    const fs::path runtime = home / "runtime";
    const std::string id(build::application_id());
    const fs::path usage = home / "data" / id / "usage.jsonl";
    // A dock matches the window to the entry "<id>.desktop" by its class.
    const std::string wm_class = command_output(("xprop -id " + std::to_string(launcher.id) + " WM_CLASS").c_str());
    if (launcher.id != 0 && wm_class != "WM_CLASS(STRING) = \"" + id + "\", \"" + id + "\"\n") {
        failures.push_back("the window's class is not the application id: " + wm_class);
    }
    // A running shell holds the lock; the launcher's time in front is taken at the exit.
    if (!fs::exists(runtime / (id + ".lock"))) failures.push_back("no lock while running");
    if (launcher.id != 0 && !wait_for([&] { return focus_window(launcher.id); })) failures.push_back("not shown");
    // Time for the shell's loop, busy with the page at first, to take the focus
    // in; given again meanwhile.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        focus_window(launcher.id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures.push_back("SIGTERM did not end the shell with 0");
    if (read_text(usage).empty()) failures.push_back("no usage record at the exit");
    for (const auto& left : {runtime / (id + ".lock"), runtime / (id + ".socket"), runtime / id / "tray-icon.png"}) {
        if (fs::exists(fs::symlink_status(left))) failures.push_back(left.filename().string() + " left behind");
    }
    for (const auto& failure : failures) std::fprintf(stderr, "probe: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> left_in(const fs::path& runtime) {
    std::vector<std::string> left;
    const std::string id(build::application_id());
    for (const auto& name : {id + ".lock", id + ".socket"}) {
        if (fs::exists(fs::symlink_status(runtime / name))) left.push_back(name);
    }
    return left;
}

// Whether process `pid` holds SIGTERM blocked: its own first instant has come.
bool holds_stop_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigBlk:")) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
    }
    return false;
}

// Stopped by the session in its first moments, before GTK is up or while the
// application is being built, the real program still ends through its exit:
// code 0, and no lock or socket left behind.
int check_early_stop(const std::string& shell, const fs::path& home) {
    std::vector<std::string> failures;
    // Counted from the program's first instant: before it, only the kernel
    // and the loader run, for as long as a loaded machine makes them.
    for (int delay_ms : {5, 50, 120}) {
        const pid_t child = fork();
        if (child == 0) {
            execl(shell.c_str(), shell.c_str(), static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        if (!wait_for([&] { return holds_stop_signals(child); }, std::chrono::seconds(60),
                      std::chrono::milliseconds(1))) {
            failures.push_back("the program never held stop signals");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string at = "SIGTERM at " + std::to_string(delay_ms) + " ms: ";
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failures.push_back(at + (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                           : "exit " + std::to_string(WEXITSTATUS(status))));
        }
        for (const auto& name : left_in(home / "runtime")) failures.push_back(at + name + " left behind");
    }
    for (const auto& failure : failures) std::fprintf(stderr, "probe: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}

void append_line(const fs::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << '\n';
}

framework::gtk::GtkDialogs& gtk_dialogs(const framework::App& app) {
    return dynamic_cast<framework::gtk::GtkDialogs&>(app.state().get<framework::Dialogs>());
}

// The shell with a question open and, inside its loop, a file chooser: each
// notes in `log` how it was answered, and the exit event notes itself.
[[noreturn]] void run_dialog_child(const fs::path& log) {
    framework::block_stop_signals();
    app::RunOptions options;
    options.args = std::vector<std::string>{"halvorin-shell"};
    framework::Plugin probe;
    probe.name = "probe";
    probe.on_run_event = [log](framework::App& app, const framework::RunEvent& event) {
        if (event.kind == framework::RunEventKind::exit) append_line(log, "exit");
        if (event.kind != framework::RunEventKind::ready) return;
        gtk_dialogs(app).on_shown([app, log](const framework::gtk::ShownDialog& shown) {
            if (shown.window_title != "Probe question") {
                append_line(log, "both shown");
                return;
            }
            app.post([app, log] {
                gtk_dialogs(app).save_file({"Probe file", std::nullopt, "probe.txt", std::nullopt},
                                           [log](framework::Result<std::optional<std::string>> answer) {
                                               append_line(log, answer && !*answer ? "file chooser cancelled"
                                                                                   : "file chooser answered");
                                           });
            });
        });
        app.post([app, log] {
            gtk_dialogs(app).message(
                {framework::MessageKind::warning, "Probe question", "", {"Yes", "No"}, std::string("_launcher")},
                [log](framework::Result<std::optional<std::size_t>> answer) {
                    append_line(log, answer && !*answer ? "question cancelled" : "question answered");
                });
        });
    };
    options.plugins.push_back(std::move(probe));
    app::run_shell(std::move(options));
}

// Whether another start could take the lock now (the file missing counts).
bool lock_free(const fs::path& lock) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A stop while dialogs are open (shown and answered by callbacks, no loop of
// their own): each is answered as cancelled, the latest first, the exit work
// runs once, the process ends with 0 at once, and the lock stays held until
// all of that is done.
int check_dialog_stop(const fs::path& home) {
    const fs::path log = home / "dialog.log";
    const fs::path lock = home / "runtime" / (std::string(build::application_id()) + ".lock");
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "halvorin-shell-probe", "dialog-child", log.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    std::vector<std::string> failures;
    if (!wait_for([&] { return read_text(log) == "both shown\n"; })) {
        failures.push_back("the dialogs did not come up: " + read_text(log));
    }
    if (lock_free(lock)) failures.push_back("no lock held while running");
    // As a logout comes: once the file chooser has settled (its first moments
    // keep the main thread busy with the folder it shows).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto stopped = Clock::now();
    kill(child, SIGTERM);
    int status = 0;
    std::optional<std::string> log_when_freed;
    double ended_ms = -1;
    while (true) {
        if (!log_when_freed && lock_free(lock)) log_when_freed = read_text(log);
        if (waitpid(child, &status, WNOHANG) == child) {
            ended_ms = ms_since(stopped);
            break;
        }
        if (ms_since(stopped) > 10'000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            failures.push_back("SIGTERM did not end the shell");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended_ms >= 0) std::printf("SIGTERM to exit with two dialogs open: %.0f ms\n", ended_ms);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures.push_back("the shell did not end with 0");
    // Held up by a dialog, a stop would never end the shell; a loaded
    // machine may take a second or so to reap a process of many threads.
    if (ended_ms > 5000) failures.push_back("the shell took " + std::to_string(ended_ms) + " ms to end");
    const std::string expected = "both shown\nfile chooser cancelled\nquestion cancelled\nexit\n";
    // Released by a process about to end: its exit work is done and its
    // dialogs are answered before another start can take the lock.
    if (log_when_freed && *log_when_freed != expected) {
        failures.push_back("the lock was free while the shell ran on, its log reading: " + *log_when_freed);
    }
    if (read_text(log) != expected) failures.push_back("the log reads: " + read_text(log));
    for (const auto& name : left_in(home / "runtime")) failures.push_back(name + " left behind");
    for (const auto& failure : failures) std::fprintf(stderr, "probe: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string scenario = argv[1];
    // Started by dialog-stop, in the home it made.
    if (scenario == "dialog-child" && argc > 2) run_dialog_child(argv[2]);
    // What WebKit needs to run as root under Xvfb in CI; tests only.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    ::umask(022);
    const fs::path home = private_home();
    const fs::path data = home / "data" / std::string(build::application_id());
    if (scenario == "web-process") {
        // A data folder left open by an earlier version, with a state file in it.
        fs::create_directories(data);
        ::chmod(data.c_str(), 0755);
        std::ofstream(data / "app-account") << "-";
    }
    if (scenario == "flood") {
        fs::create_directories(data);
        std::ofstream(data / "catalog-cache.json") << kFloodCatalogue;
    }
    if (scenario == "real-window" || scenario == "early-stop" || scenario == "dialog-stop") {
        const int code = scenario == "real-window"  ? check_real_window(argc > 2 ? argv[2] : "", home)
                         : scenario == "early-stop" ? check_early_stop(argc > 2 ? argv[2] : "", home)
                                                    : check_dialog_stop(home);
        // The shell's web processes may still write their last files as they end.
        wait_for([&] {
            std::error_code ec;
            fs::remove_all(home, ec);
            return !ec;
        });
        return code;
    }

    app::RunOptions options;
    options.args = std::vector<std::string>{"halvorin-shell"};
    if (scenario == "second") options.args->push_back("--background");
    const std::string shell = argc > 2 ? argv[2] : "";

    framework::Plugin probe;
    probe.name = "probe";
    const int launches = argc > 3 ? std::atoi(argv[3]) : 0;
    const int at_once = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    probe.on_run_event = [scenario, shell, data, launches, at_once](framework::App& app,
                                                                    const framework::RunEvent& event) {
        if (event.kind == framework::RunEventKind::exit) {
            std::error_code ignored;
            fs::remove_all(data.parent_path().parent_path(), ignored);
        }
        if (event.kind != framework::RunEventKind::ready) return;
        std::thread([app, scenario, shell, data, launches, at_once] {
            if (scenario == "window") check_window(app, data);
            if (scenario == "flood") check_flood(app, shell, data, launches, at_once);
            if (scenario == "second") check_second_launch(app, shell);
            if (scenario == "web-process") check_web_process(app, data);
            finish(app, 2, "unknown scenario " + scenario);
        }).detach();
    };
    options.plugins.push_back(std::move(probe));
    app::run_shell(std::move(options));
}
