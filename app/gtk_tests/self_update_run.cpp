// The whole self-update under Xvfb, across real processes. Ends with 0 when
// both runs held, else 1 with a line for each thing that failed.
//
//   halvorin-self-update-run <front> <newer shell> <older shell> <unloadable shell> <cmake>
//                            <release_archive.cmake>
//
// In a private home it installs this very program as the shell of this build's
// version v (<root>/versions/<v>, `current` at it): it is the real shell with the test's
// endpoint, key and routing, a clock the test moves and a hand on the dialog.
// Releases are made by the release-archive script around <newer shell> and
// signed with a key pair minisign makes here; the endpoint and the files are
// served over the loopback HTTPS test network.
//
// The other versions follow v (here 0.3.4): the newer shell is 0.3.5, an
// earlier release 0.3.3.
//
// 1. 0.3.6 is offered, but its shell answers the probe with 0.3.5: one
//    "updater:" line and no dialog, `current` unchanged, nothing left
//    behind, and 0.3.6 never offered again.
// 2. 0.3.5 is offered: "Restart now" is pressed on the real dialog; the shell
//    installs it and restarts through `current`, and the newer shell, started
//    in the same process, writes what it is.
// 3. 0.3.4 was installed over 0.3.3 (<older shell>) and started three times
//    without finishing: the fourth start goes back to 0.3.3 in the same process.
// 4. The same, but each start of 0.3.4 dies in a plugin's set-up (a panic, as
//    a broken release would): three starts die, the fourth goes back to 0.3.3.
// 5. Installed as a release installs it (the real front program beside this
//    program as the full shell), 0.3.4 is updated to a 0.3.5 of the same two
//    programs whose set-up panics: started once through the front, the shell
//    restarts into 0.3.5, which dies, and 0.3.4's window comes back in the same
//    process with nothing more from the person; 0.3.5 is recorded as rolled back.
// 6. A good 0.3.5 installed the same way, not yet confirmed: four starts ended
//    by SIGTERM while their set-up runs, and one without a display, leave it
//    current and pending; direct starts of its full shell stopped by SIGTERM
//    5 to 400 ms after they began, and one without a display, do too and end
//    cleanly; the next start confirms it, and direct starts of the confirmed
//    shell stopped the same way also end cleanly.
// 7. 0.3.5 pending over 0.3.4, as each kind of release that fails before its
//    start is confirmed and before it takes the instance (one that aborts
//    later, in its set-up, is case 5): one refused at start (exit 1), one
//    whose full shell needs a library that is missing (127 from the loader).
//    One start through the front, or of the full shell on its own, brings
//    back 0.3.4's window in the same process with no input.
//
// Installed as a full shell, this program plays the version its folder names
// (share/halvorin/version beside bin/), at the probe too.
//
//   halvorin-shell --update-test <folder>   (the installed copy; internal)

#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/app/self_updater.hpp"
#include "halvorin/app/update.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"
#include "halvorin/framework/stop_signals.hpp"
#include "halvorin/framework/testing/sites.hpp"
#include "private_home.hpp"
#include "text_files.hpp"
#include "wait_for.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace halvorin;

namespace {

using app::testing::read_text;
using app::testing::wait_for;
using app::testing::write_text;

constexpr std::string_view kTestArg = "--update-test";
// The installed copy's version, the newer shell's, a release whose shell is
// the newer one, and an earlier release's.
const std::string kOldVersion(build::kVersion);
const std::string kNewer = NEWER_VERSION;
const std::string kRefused = REFUSED_VERSION;
const std::string kOlder = OLDER_VERSION;
// Its set-up panics (in the version the file names, or in any when it is empty).
constexpr std::string_view kPanicMark = "panic-in-set-up";
// Its set-up lasts until the test lets it go on, which it does once it has
// sent its stop: the stop lands inside the start however fast the machine is.
constexpr std::string_view kHoldMark = "hold-start";
constexpr std::string_view kGoOnMark = "go-on";
// The version it names is refused at start, as a configured version that does not parse.
constexpr std::string_view kRefuseMark = "refuse-version";
// A start held that long was never let go: it goes on, and the test fails.
constexpr auto kHoldBound = std::chrono::seconds(30);
const std::string kDownloadsHost = HALVORIN_DOWNLOADS_HOST;

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool append_line(const fs::path& path, const std::string& line) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line << "\n";
    return static_cast<bool>(out);
}

// ---- the installed copy ----

// The version the folder this program was installed in names, else the build's.
std::string installed_version() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::string text = read_text(exe.parent_path().parent_path() / "share" / "halvorin" / "version");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? kOldVersion : text;
}

// Writes "<version> <pid> <monotonic ns>" to <folder>/windows once the
// launcher's window is on the screen.
void note_window_when_mapped(framework::gtk::GtkBackend& gtk, const fs::path& folder, const std::string& version) {
    GtkWindow* window = gtk.native_window("_launcher");
    if (window == nullptr) return;
    struct Watch {
        GtkWidget* widget;
        fs::path file;
        std::string version;
    };
    auto* watch = new Watch{GTK_WIDGET(window), folder / "windows", version};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 2,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (!gtk_widget_get_mapped(w->widget)) return G_SOURCE_CONTINUE;
            append_line(w->file, w->version + " " + std::to_string(::getpid()) + " " + std::to_string(monotonic_ns()));
            return G_SOURCE_REMOVE;
        },
        watch, [](gpointer data) { delete static_cast<Watch*>(data); });
}

// What the dialog showed: title, both texts and the buttons, a line each.
std::string dialog_record(const framework::gtk::ShownDialog& shown) {
    std::string buttons;
    for (const auto& label : shown.buttons) buttons += (buttons.empty() ? "" : "|") + label;
    return shown.window_title + "\n" + shown.primary_text + "\n" + shown.secondary_text + "\n" + buttons + "\n";
}

[[noreturn]] void run_installed_shell(const fs::path& folder) {
    auto settings = json::parse_strict(read_text(folder / "settings.json"));
    if (!settings || !settings->is_object()) {
        std::fputs("update-test: no settings\n", stderr);
        std::exit(2);
    }
    const std::string version = installed_version();
    app::RunOptions options;
    options.version = version;
    if (read_text(folder / kRefuseMark) == version) options.version = version + "-refused";
    app_host::HttpTestRouting routing;
    routing.connect_to = settings->at("connect_to").get<std::vector<std::string>>();
    routing.ca_file = settings->at("ca_file").get<std::string>();
    options.http_routing = routing;
    options.updater = app::UpdaterConfig{settings->at("endpoint").get<std::string>(),
                                         settings->at("key").get<std::string>()};
    options.manual_time = true;

    framework::Plugin watcher;
    watcher.name = "update-test";
    watcher.on_run_event = [folder](framework::App&, const framework::RunEvent& event) {
        if (event.kind == framework::RunEventKind::exit) write_text(folder / "exit-event", "exit\n");
    };
    options.plugins.push_back(std::move(watcher));
    // A start busy in its set-up, as the running instance, until the test has
    // sent its stop: the stop then ends the start once its loop runs, before
    // the start is confirmed.
    if (fs::exists(folder / kHoldMark)) {
        framework::Plugin slow;
        slow.name = "slow-set-up";
        slow.setup = [folder](framework::App&) -> framework::Result<void> {
            append_line(folder / "held", std::to_string(::getpid()));
            wait_for([&] { return fs::exists(folder / kGoOnMark); }, kHoldBound, std::chrono::milliseconds(2));
            return {};
        };
        options.plugins.push_back(std::move(slow));
    }
    // The release that dies before the setup hook.
    const std::string panics_in = read_text(folder / kPanicMark);
    if (fs::exists(folder / kPanicMark) && (panics_in.empty() || panics_in == version)) {
        framework::Plugin failing;
        failing.name = "failing-set-up";
        failing.setup = [folder](framework::App&) -> framework::Result<void> {
            append_line(folder / "crashes", std::to_string(::getpid()) + " " + std::to_string(monotonic_ns()));
            HALVORIN_PANIC("set-up failed");
        };
        options.plugins.push_back(std::move(failing));
    }
    options.on_started = [folder, version](framework::App& app, framework::gtk::GtkBackend& gtk) {
        note_window_when_mapped(gtk, folder, version);
        auto* dialogs = dynamic_cast<framework::gtk::GtkDialogs*>(app.state().try_get<framework::Dialogs>());
        if (dialogs == nullptr) {
            std::fputs("update-test: the shell has no GTK dialogs\n", stderr);
            app.exit(2);
            return;
        }
        dialogs->on_shown([folder](const framework::gtk::ShownDialog& shown) {
            write_text(folder / "dialog", dialog_record(shown));
            shown.press(0);  // "Restart now"
        });
        // The setup hook has run: the first check is due 20 s from now.
        std::thread([app] { app.runtime().advance(app::kFirstUpdateCheck); }).detach();
    };
    app::run_shell(std::move(options));
}

// ---- the test ----

struct Failures {
    std::vector<std::string> lines;
    void expect(bool held, const std::string& what) {
        if (!held) lines.push_back(what);
    }
    void expect_eq(const std::string& seen, const std::string& wanted, const std::string& what) {
        if (seen != wanted) lines.push_back(what + ": got \"" + seen + "\", wanted \"" + wanted + "\"");
    }
};

// Starts a program with its output (both streams) appended to `log`; without
// `display`, no display is named in its environment.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log, bool display = true) {
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        if (!display && (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY="))) continue;
        env.push_back(*e);
    }
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? child : -1;
}

bool run_tool(const std::vector<std::string>& args, const fs::path& log) {
    const pid_t child = spawn(args, log);
    if (child < 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The exit status, or nothing when the process outlived the deadline (it is killed then).
std::optional<int> wait_exit(pid_t child) {
    int status = 0;
    if (!wait_for([&] { return waitpid(child, &status, WNOHANG) == child; })) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lines of installing and going back; a later check's line that it
// skipped a release (gone back from, or not newer) comes or not, as the
// check's time falls.
std::vector<std::string> updater_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        const bool skipped = line.ends_with(" and is not offered again") ||
                             line.find(" is not newer than the running ") != std::string::npos;
        if (line.starts_with("updater: ") && !skipped) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string link_of(const fs::path& link) {
    std::error_code ec;
    return fs::read_symlink(link, ec).string();
}

std::string sorted_names(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

std::string folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    return sorted_names(std::move(names));
}

std::string archive_name(std::string_view version) {
    return "halvorin-shell-" + std::string(version) + "-linux-x86_64.tar.gz";
}

// What the update site serves: the endpoint's answer and the release files.
struct Site {
    std::mutex mutex;
    std::string answer;
    std::map<std::string, std::string> files;  // by name
    std::vector<std::string> requests;         // "<path> <user agent>"

    void offer(const std::string& version, const std::string& signature) {
        json::Json platform = {{"url", "https://" + kDownloadsHost + "/files/" + archive_name(version)},
                               {"signature", signature}};
        json::Json body = {{"version", version}, {"platforms", {{std::string(app::kReleasePlatform), platform}}}};
        std::lock_guard lock(mutex);
        answer = json::dump_compact(body);
        requests.clear();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

// The children of `parent` by pid, with their state ('Z' for one that ended
// and was never reaped).
std::map<pid_t, char> children_of(pid_t parent) {
    std::map<pid_t, char> children;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent) {
            children[static_cast<pid_t>(std::stol(name))] = state;
        }
    }
    return children;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

struct Run {
    fs::path home;
    fs::path root;
    fs::path folder;  // the test's own files
    fs::path front;   // the real front program
    fs::path newer_shell;
    fs::path older_shell;
    fs::path unloadable_shell;
    fs::path cmake;
    fs::path archive_script;
    Site site;
    Failures failures;

    // <root>/versions/<version> holding `program` as its shell.
    bool place_copy(const fs::path& program, std::string_view version) {
        const fs::path copy = root / "versions" / version;
        std::error_code ec;
        fs::create_directories(copy / "bin", ec);
        fs::create_directories(copy / "share" / "halvorin", ec);
        // A link where the build and /tmp share a file system, else a copy.
        fs::create_hard_link(program, copy / "bin" / "halvorin-shell", ec);
        if (ec) {
            ec.clear();
            fs::copy_file(program, copy / "bin" / "halvorin-shell", ec);
        }
        return !ec && write_text(copy / "share" / "halvorin" / "version", std::string(version) + "\n");
    }

    // <root>/versions/<version> as a release installs it: the real front, and
    // this program as the full shell.
    bool place_release_copy(std::string_view version) {
        const fs::path copy = root / "versions" / version;
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        fs::create_directories(copy / "bin", ec);
        fs::create_directories(copy / "share" / "halvorin", ec);
        for (const auto& [program, name] : {std::pair{front, "halvorin-shell"}, std::pair{self, "halvorin-shell-gui"}}) {
            fs::create_hard_link(program, copy / "bin" / name, ec);
            if (ec) {
                ec.clear();
                fs::copy_file(program, copy / "bin" / name, ec);
            }
            if (ec) return false;
        }
        return write_text(copy / "share" / "halvorin" / "version", std::string(version) + "\n");
    }

    // Empties the install root and the test's own records of earlier steps.
    void start_afresh() {
        std::error_code ec;
        fs::remove_all(root, ec);
        for (const char* name : {"started", "windows", "crashes", "held", "dialog", "exit-event"}) {
            fs::remove(folder / name, ec);
        }
        fs::remove(folder / kPanicMark, ec);
        fs::remove(folder / kHoldMark, ec);
        fs::remove(folder / kGoOnMark, ec);
        fs::remove(folder / kRefuseMark, ec);
    }

    // This program as the installed copy, `current` at it.
    bool install_real_copy() {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec || !place_copy(self, kOldVersion)) return false;
        fs::create_symlink(fs::path("versions") / kOldVersion, root / "current", ec);
        return !ec;
    }

    // What the stand-in wrote when it was started in place of process `child`.
    void expect_started(std::string_view version, pid_t child, const std::string& what) {
        failures.expect_eq(read_text(folder / "started"),
                           "version " + std::string(version) + "\npid " + std::to_string(child) + "\nexe " +
                               (root / "versions" / version / "bin" / "halvorin-shell").string() + "\nargs " +
                               std::string(kTestArg) + " " + folder.string() + "\nlock free\n",
                           what);
    }

    // A release of `newer_shell` named `version`, signed; gives the signature's
    // text. With `as_released`, the release holds the real front and this
    // program as the full shell, as the release archive of the build does.
    std::optional<std::string> make_release(const std::string& version, bool as_released = false) {
        const fs::path archive = folder / archive_name(version);
        const fs::path log = folder / "tools.log";
        std::error_code ec;
        std::vector<std::string> command = {cmake.string(), "-DVERSION=" + version, "-DOUT=" + archive.string()};
        if (as_released) {
            command.push_back("-DBINARY=" + fs::read_symlink("/proc/self/exe", ec).string());
            command.push_back("-DFRONT=" + front.string());
        } else {
            command.push_back("-DBINARY=" + newer_shell.string());
        }
        command.insert(command.end(), {"-P", archive_script.string()});
        if (!run_tool(command, log)) return std::nullopt;
        const fs::path signature = folder / (archive_name(version) + ".minisig");
        if (!run_tool({"minisign", "-S", "-s", (folder / "update.key").string(), "-m", archive.string(), "-x",
                       signature.string()},
                      log)) {
            return std::nullopt;
        }
        std::lock_guard lock(site.mutex);
        site.files[archive_name(version)] = read_text(archive);
        return read_text(signature);
    }

    pid_t start_installed_copy(const fs::path& log, bool display = true) {
        return spawn({(root / "current" / "bin" / "halvorin-shell").string(), std::string(kTestArg), folder.string()},
                     log, display);
    }

    // The lines of <folder>/windows: "<version> <pid> <monotonic ns>".
    std::vector<std::vector<std::string>> windows() {
        std::vector<std::vector<std::string>> seen;
        for (const auto& line : lines_of(read_text(folder / "windows"))) seen.push_back(words_of(line));
        return seen;
    }

    void expect_state(const std::string& current, std::optional<std::string> pending,
                      const std::vector<std::string>& rolled_back, const std::string& when) {
        failures.expect_eq(link_of(root / "current"), "versions/" + current, "current " + when);
        const auto state = app::read_install_state(root);
        failures.expect_eq(state.pending.value_or("none"), pending.value_or("none"), "the pending version " + when);
        failures.expect(state.rolled_back == rolled_back, "the versions rolled back " + when);
    }

    // 0.3.4 updated to a 0.3.5 whose set-up panics, started once through the front.
    void crash_after_update() {
        start_afresh();
        std::error_code ec;
        const bool placed = place_release_copy(kOldVersion) &&
                            (fs::create_symlink(fs::path("versions") / kOldVersion, root / "current", ec), !ec) &&
                            write_text(folder / kPanicMark, kNewer);
        auto signature = placed ? make_release(kNewer, true) : std::nullopt;
        failures.expect(signature.has_value(), "could not set up the release that dies");
        if (!signature) return;
        site.offer(kNewer, *signature);
        const fs::path log = folder / "crash.log";
        const pid_t child = start_installed_copy(log);
        failures.expect(child > 0, "the installed copy did not start");
        if (child <= 0) return;
        // The first shell's web processes, left to the front by the restart.
        std::map<pid_t, char> first_shells;
        if (wait_for([&] { return !windows().empty(); })) first_shells = children_of(child);
        const bool back = wait_for([&] { return windows().size() >= 2; });
        // Anything more would be a second try or another going back.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto seen = windows();
        const auto crashes = lines_of(read_text(folder / "crashes"));
        // They end with the shell that started them, some only once the
        // version gone back to runs in the process: then it reaps them.
        std::size_t left = 0;
        const auto unreaped = [&] {
            const auto now = children_of(child);
            left = std::count_if(now.begin(), now.end(), [&](const auto& c) {
                return c.second == 'Z' || first_shells.contains(c.first);
            });
            return left;
        };
        wait_for([&] { return unreaped() == 0; });
        kill(child, SIGTERM);
        const auto code = wait_exit(child);
        failures.expect(back, "no window came back after the release died");
        failures.expect(crashes.size() == 1, "the release that dies started " + std::to_string(crashes.size()) + " times");
        failures.expect(seen.size() == 2, std::to_string(seen.size()) + " windows, wanted 0.3.4's before and after");
        if (back && crashes.size() == 1 && seen.size() == 2) {
            const auto crash = words_of(crashes.front());
            const auto& window = seen.back();
            failures.expect_eq(window[0] + " " + window[1], kOldVersion + " " + std::to_string(child),
                               "the window after the crash");
            failures.expect(crash[0] != std::to_string(child), "the release that dies ran in the front's process");
            const double ms = static_cast<double>(std::stoll(window[2]) - std::stoll(crash[1])) / 1e6;
            // A figure to report, not a bound: timings are for benchmarks.
            std::printf("update-test: from the crash to the previous version's window: %.0f ms\n", ms);
        }
        failures.expect(left == 0, std::to_string(left) + " of the first shell's processes (of " +
                                       std::to_string(first_shells.size()) + ") or zombies left after the update's restart");
        failures.expect(code == 0, "the shell gone back to ended with " + std::to_string(code.value_or(-1)));
        failures.expect(updater_lines(read_text(log)) ==
                            std::vector<std::string>{"updater: " + kNewer + " did not start; going back to " + kOldVersion},
                        "the updater lines of the release that dies");
        expect_state(kOldVersion, std::nullopt, {kNewer}, "after the release died");
        if (!failures.lines.empty()) std::fprintf(stderr, "--- the installed copy said:\n%s", read_text(log).c_str());
    }

    // A good 0.3.5 not yet confirmed: starts stopped early are not failed starts.
    void stopped_starts() {
        start_afresh();
        std::error_code ec;
        const bool placed = place_release_copy(kOldVersion) && place_release_copy(kNewer) &&
                            (fs::create_symlink(fs::path("versions") / kOldVersion, root / "previous", ec), !ec) &&
                            (fs::create_symlink(fs::path("versions") / kNewer, root / "current", ec), !ec) &&
                            app::write_install_state(root, {kNewer, 0, {}}) && write_text(folder / kHoldMark, "");
        failures.expect(placed, "could not set up the unconfirmed release");
        if (!placed) return;
        const fs::path log = folder / "stopped.log";
        // Each start is the running instance, busy in its set-up, when the session stops it.
        for (int into_hold_ms : {0, 100, 300, 600}) {
            const std::string which = "a start stopped " + std::to_string(into_hold_ms) + " ms into its set-up";
            const std::size_t held_before = lines_of(read_text(folder / "held")).size();
            const pid_t child = start_installed_copy(log);
            failures.expect(child > 0, "the installed copy did not start");
            if (child <= 0) return;
            failures.expect(wait_for([&] { return lines_of(read_text(folder / "held")).size() > held_before; }),
                            which + " never got there");
            std::this_thread::sleep_for(std::chrono::milliseconds(into_hold_ms));
            const auto code = stop_held(child);
            failures.expect(code.has_value(), which + " did not end");
            expect_state(kNewer, kNewer, {}, "after " + which);
        }
        fs::remove(folder / kHoldMark, ec);
        const pid_t blind = start_installed_copy(log, false);
        const int blind_code = blind > 0 ? wait_exit(blind).value_or(-1) : -1;
        failures.expect(blind_code == app::kNoDisplayExitCode,
                        "the start without a display ended with " + std::to_string(blind_code));
        expect_state(kNewer, kNewer, {}, "after a start without a display");
        direct_starts_stopped(log, "pending");
        const pid_t blind_direct = start_full_shell(log, false);
        const int blind_direct_code = blind_direct > 0 ? wait_exit(blind_direct).value_or(-1) : -1;
        failures.expect(blind_direct_code == app::kNoDisplayExitCode,
                        "the direct start without a display ended with " + std::to_string(blind_direct_code));
        expect_state(kNewer, kNewer, {}, "after a direct start without a display");
        failures.expect(app::read_install_state(root).boots == 0, "stopped or blind starts were counted as boots");
        failures.expect(updater_lines(read_text(log)).empty(), "an updater line for starts that were stopped");

        // Watched, the shell runs in a child of the front's process.
        const std::size_t shown_before = windows().size();
        const std::int64_t started_at = monotonic_ns();
        const pid_t child = start_installed_copy(log);
        const bool shown = child > 0 && wait_for([&] {
            const auto seen = windows();
            return seen.size() > shown_before && seen.back()[0] == kNewer && seen.back()[1] != std::to_string(child) &&
                   !app::read_install_state(root).pending;
        });
        if (shown) {
            const double ms = static_cast<double>(std::stoll(windows().back()[2]) - started_at) / 1e6;
            std::printf("update-test: from a good start through the front to its window: %.0f ms\n", ms);
        }
        if (child > 0) kill(child, SIGTERM);
        const int code = child > 0 ? wait_exit(child).value_or(-1) : -1;
        failures.expect(shown, "the next start of " + kNewer + " did not show its window and confirm it");
        failures.expect(code == 0, "the confirmed start ended with " + std::to_string(code) +
                                       " when stopped through the front");
        expect_state(kNewer, std::nullopt, {}, "after a finished start");
        direct_starts_stopped(log, "confirmed");
        expect_state(kNewer, std::nullopt, {}, "after direct starts of the confirmed version were stopped");
        if (!failures.lines.empty()) std::fprintf(stderr, "--- the installed copies said:\n%s", read_text(log).c_str());
    }

    // Stops a start that may be held in its set-up, then lets it go on; its
    // exit status, as wait_exit gives it.
    std::optional<int> stop_held(pid_t child) {
        kill(child, SIGTERM);
        const bool let_go = write_text(folder / kGoOnMark, "");
        const auto code = wait_exit(child);
        std::error_code ec;
        fs::remove(folder / kGoOnMark, ec);
        failures.expect(let_go, "could not let a held start go on");
        return code;
    }

    // The full shell of `current`, started on its own rather than through the front.
    pid_t start_full_shell(const fs::path& log, bool display = true) {
        return spawn({(root / "current" / "bin" / "halvorin-shell-gui").string(), std::string(kTestArg), folder.string()},
                     log, display);
    }

    // Whether process `pid` holds SIGTERM blocked: its own code has run. Before
    // that only the loader runs, mapping the libraries; how long that takes
    // depends on the machine.
    static bool holds_stops(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (!line.starts_with("SigBlk:")) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask & (1ull << (SIGTERM - 1))) != 0;
        }
        return false;
    }

    // Direct starts stopped by SIGTERM 5 to 400 ms after the program was
    // loaded, each held in its set-up until then: each ends by its exit work
    // (code 0), never by the signal's default action, and the version stays
    // as it was. A direct start of the pending version becomes the front,
    // which starts the shell it watches anew: its times count from that
    // shell's set-up, since the front ends one that has not ended 5 s after
    // the stop (a machine busy enough can take that long to load it).
    void direct_starts_stopped(const fs::path& log, const std::string& which_version) {
        const auto before = app::read_install_state(root);
        const bool through_front = before.pending.has_value();
        std::error_code ec;
        failures.expect(write_text(folder / kHoldMark, ""), "could not hold the direct starts");
        for (int after_ms : {5, 100, 400}) {
            const std::string which = "a direct start of the " + which_version + " version stopped after " +
                                      std::to_string(after_ms) + " ms";
            const std::size_t held_before = lines_of(read_text(folder / "held")).size();
            const pid_t child = start_full_shell(log);
            failures.expect(child > 0, "the full shell did not start");
            if (child <= 0) return;
            const bool running = through_front
                                     ? wait_for([&] { return lines_of(read_text(folder / "held")).size() > held_before; },
                                                std::chrono::seconds(60), std::chrono::milliseconds(2))
                                     : wait_for([&] { return holds_stops(child); }, std::chrono::seconds(60),
                                                std::chrono::milliseconds(1));
            failures.expect(running, which + (through_front ? ": the watched shell never reached its set-up"
                                                            : ": the program never held stop signals"));
            std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
            const auto code = stop_held(child);
            failures.expect(code == 0, which + " ended with " + std::to_string(code.value_or(-1)));
            const auto after = app::read_install_state(root);
            failures.expect(after == before, which + " changed the install state");
            failures.expect_eq(link_of(root / "current"), "versions/" + kNewer, "current after " + which);
        }
        fs::remove(folder / kHoldMark, ec);
    }

    // 0.3.5 pending over 0.3.4 (both as releases install them), then a start
    // through the front: 0.3.4's window in the same process, 0.3.5 rolled back.
    void failing_kinds() {
        struct Kind {
            std::string name;
            std::function<bool()> make;  // after both copies are placed
            bool direct = false;         // its full shell started on its own, not through the front
        };
        const std::vector<Kind> kinds = {
            {"refused before it takes the instance (exit 1)",
             [this] { return write_text(folder / kRefuseMark, kNewer); }},
            {"refused before it takes the instance (exit 1), its full shell started directly",
             [this] { return write_text(folder / kRefuseMark, kNewer); }, true},
            {"a library missing at load (exit 127)",
             [this] {
                 std::error_code ec;
                 const fs::path gui = root / "versions" / kNewer / "bin" / "halvorin-shell-gui";
                 fs::remove(gui, ec);
                 fs::copy_file(unloadable_shell, gui, ec);
                 return !ec;
             }},
        };
        for (const auto& kind : kinds) {
            start_afresh();
            std::error_code ec;
            const bool placed = place_release_copy(kOldVersion) && place_release_copy(kNewer) &&
                                (fs::create_symlink(fs::path("versions") / kOldVersion, root / "previous", ec), !ec) &&
                                (fs::create_symlink(fs::path("versions") / kNewer, root / "current", ec), !ec) &&
                                app::write_install_state(root, {kNewer, 0, {}}) && kind.make();
            failures.expect(placed, "could not set up the release that is " + kind.name);
            if (!placed) return;
            const fs::path log = folder / "kinds.log";
            const std::size_t before = failures.lines.size();
            const std::int64_t started_at = monotonic_ns();
            const pid_t child = kind.direct ? start_full_shell(log) : start_installed_copy(log);
            failures.expect(child > 0, "the installed copy did not start");
            if (child <= 0) return;
            const bool back = wait_for([&] { return !windows().empty(); });
            const auto seen = windows();
            kill(child, SIGTERM);
            const auto code = wait_exit(child);
            failures.expect(back, "no window came back after the release " + kind.name);
            if (back) {
                failures.expect_eq(seen.front()[0] + " " + seen.front()[1], kOldVersion + " " + std::to_string(child),
                                   "the window after the release " + kind.name);
                const double ms = static_cast<double>(std::stoll(seen.front()[2]) - started_at) / 1e6;
                // A figure to report, not a bound: timings are for benchmarks.
                std::printf("update-test: from the start of a release %s to the previous version's window: %.0f ms\n",
                            kind.name.c_str(), ms);
            }
            failures.expect(code == 0, "the shell gone back to ended with " + std::to_string(code.value_or(-1)));
            const auto lines = updater_lines(read_text(log));
            failures.expect(!lines.empty() && lines.back() == "updater: " + kNewer + " did not start; going back to " +
                                                                   kOldVersion,
                            "the updater lines of the release " + kind.name);
            expect_state(kOldVersion, std::nullopt, {kNewer}, "after the release " + kind.name);
            if (failures.lines.size() > before) {
                std::fprintf(stderr, "--- the installed copy said:\n%s", read_text(log).c_str());
            }
            fs::remove(log, ec);
        }
    }

    // A release whose shell says another version at the probe.
    void refused_release() {
        auto signature = make_release(kRefused);
        failures.expect(signature.has_value(), "could not make the " + kRefused + " release");
        if (!signature) return;
        site.offer(kRefused, *signature);
        std::error_code ec;
        fs::remove(folder / "dialog", ec);
        const fs::path log = folder / "refused.log";
        const pid_t child = start_installed_copy(log);
        failures.expect(child > 0, "the installed copy did not start");
        if (child <= 0) return;
        const bool printed = wait_for([&] { return !updater_lines(read_text(log)).empty(); });
        kill(child, SIGTERM);
        (void)wait_exit(child);
        failures.expect(printed, "no updater line for the refused release");
        const auto lines = updater_lines(read_text(log));
        failures.expect_eq(lines.empty() ? "" : lines.front(), "updater: the new copy reports another version: " + kNewer,
                           "refused release");
        failures.expect(lines.size() <= 1, "more than one updater line for the refused release");
        failures.expect_eq(link_of(root / "current"), "versions/" + kOldVersion, "current after the refused release");
        failures.expect(!fs::exists(fs::symlink_status(root / "previous")), "previous after the refused release");
        failures.expect_eq(folder_names(root / "versions"), kOldVersion, "versions after the refused release");
        failures.expect(!fs::exists(folder / "started"), "the refused release was started");
        // Refused before the person is asked, and for good: it is signed, so no later try can change it.
        failures.expect(!fs::exists(folder / "dialog"), "the refused release was offered to the person");
        const auto refused = app::read_install_state(root).rolled_back;
        failures.expect(std::find(refused.begin(), refused.end(), kRefused) != refused.end(),
                        "the refused release can be offered again");
        if (!failures.lines.empty()) std::fprintf(stderr, "--- the installed copy said:\n%s", read_text(log).c_str());
    }

    void good_release() {
        auto signature = make_release(kNewer);
        failures.expect(signature.has_value(), "could not make the " + kNewer + " release");
        if (!signature) return;
        site.offer(kNewer, *signature);
        std::error_code ec;
        fs::remove(folder / "exit-event", ec);
        const fs::path log = folder / "installed.log";
        const std::size_t before = failures.lines.size();
        const pid_t child = start_installed_copy(log);
        failures.expect(child > 0, "the installed copy did not start");
        if (child <= 0) return;
        const auto code = wait_exit(child);
        failures.expect(code.has_value(), "the shell neither restarted nor ended");
        failures.expect(code == 0, "the process ended with " + std::to_string(code.value_or(-1)));

        // The same process, now the newer shell, started through `current`
        // with the arguments it had, as the first instance.
        expect_started(kNewer, child, "the restarted process");
        failures.expect(fs::exists(folder / "exit-event"), "the shell restarted without its exit event");
        failures.expect_eq(read_text(folder / "dialog"),
                           "Update Halvorin\nUpdate Halvorin\nHalvorin " + kNewer + " is ready to install. It takes a few "
                           "seconds; your apps reopen where you left them.\nRestart now|Later\n",
                           "the dialog");
        failures.expect_eq(link_of(root / "current"), "versions/" + kNewer, "current");
        failures.expect_eq(link_of(root / "previous"), "versions/" + kOldVersion, "previous");
        failures.expect_eq(folder_names(root / "versions"), sorted_names({kOldVersion, kNewer}), "versions");
        failures.expect_eq(app::read_install_state(root).pending.value_or(""), kNewer, "the pending version");
        const std::string agent = "Halvorin/" + kOldVersion + " (macos)";
        const std::vector<std::string> wanted = {"/updates/latest.json " + agent,
                                                 "/files/" + archive_name(kNewer) + " " + agent};
        failures.expect(site.seen() == wanted, "the site's requests differ from the endpoint, then the archive");
        failures.expect(updater_lines(read_text(log)).empty(), "an updater line during the good update");
        if (failures.lines.size() > before) {
            std::fprintf(stderr, "--- the installed copy said:\n%s", read_text(log).c_str());
        }
    }

    // 0.3.4 installed over 0.3.3, unconfirmed, with `boots` starts counted.
    bool install_unconfirmed(int boots) {
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove(folder / "started", ec);
        bool placed = place_copy(older_shell, kOlder) && install_real_copy();
        fs::create_symlink("versions/" + kOlder, root / "previous", ec);
        app::InstallState state;
        state.pending = kOldVersion;
        state.boots = boots;
        return placed && !ec && app::write_install_state(root, state);
    }

    void unfinished_starts() {
        const bool placed = install_unconfirmed(app::kUnconfirmedBootLimit);
        failures.expect(placed, "could not set up the unfinished starts");
        if (!placed) return;
        expect_gone_back(folder / "unfinished.log");
    }

    void failing_set_up() {
        const bool placed = install_unconfirmed(0) && write_text(folder / kPanicMark, "");
        failures.expect(placed, "could not set up the failing release");
        if (!placed) return;
        const fs::path log = folder / "failing.log";
        for (int start = 1; start <= app::kUnconfirmedBootLimit; ++start) {
            const pid_t child = start_installed_copy(log);
            failures.expect(child > 0, "the installed copy did not start");
            if (child <= 0) return;
            const auto code = wait_exit(child);
            const std::string which = "start " + std::to_string(start) + " of the failing release";
            failures.expect(code.has_value() && *code != 0, which + " ended with " + std::to_string(code.value_or(-1)));
            failures.expect(!fs::exists(folder / "started"), which + " went back already");
        }
        expect_gone_back(log);
        std::error_code ec;
        fs::remove(folder / kPanicMark, ec);
    }

    // The next start of the installed copy goes back to 0.3.3 in the same process.
    void expect_gone_back(const fs::path& log) {
        const pid_t child = start_installed_copy(log);
        failures.expect(child > 0, "the installed copy did not start");
        if (child <= 0) return;
        const auto code = wait_exit(child);
        failures.expect(code == 0, "the fourth start ended with " + std::to_string(code.value_or(-1)));
        expect_started(kOlder, child, "the copy gone back to");
        const auto lines = updater_lines(read_text(log));
        failures.expect(lines == std::vector<std::string>{"updater: " + kOldVersion + " did not start; going back to " +
                                                          kOlder},
                        "the fourth start's updater lines");
        failures.expect_eq(link_of(root / "current"), "versions/" + kOlder, "current after going back");
        const auto after = app::read_install_state(root);
        failures.expect(after.rolled_back == std::vector<std::string>{kOldVersion} && !after.pending,
                        kOldVersion + " is not recorded as gone back from");
        if (!failures.lines.empty()) std::fprintf(stderr, "--- the installed copy said:\n%s", read_text(log).c_str());
    }
};

int run_test(const fs::path& front, const fs::path& newer_shell, const fs::path& older_shell,
             const fs::path& unloadable_shell, const fs::path& cmake, const fs::path& archive_script) {
    // This program holds stop signals from its load, as the shell it plays;
    // the programs the test starts get them as a desktop gives them.
    framework::unblock_stop_signals();
    // The failing release aborts three times: no core files.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // What WebKit needs to run as root under Xvfb in CI; tests only.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    Run run;
    run.home = app::testing::private_home("halvorin-update");
    if (run.home.empty()) return 1;
    run.root = run.home / ".local" / "lib" / "halvorin";
    run.folder = run.home / "test";
    run.front = front;
    run.newer_shell = newer_shell;
    run.older_shell = older_shell;
    run.unloadable_shell = unloadable_shell;
    run.cmake = cmake;
    run.archive_script = archive_script;

    std::string failure;
    auto sites = framework::testing::TestSites::start({kDownloadsHost}, &failure);
    const fs::path keys_log = run.folder / "tools.log";
    bool ready = sites != nullptr && run.install_real_copy() &&
                 run_tool({"minisign", "-G", "-W", "-p", (run.folder / "update.pub").string(), "-s",
                           (run.folder / "update.key").string()},
                          keys_log);
    if (ready) {
        sites->server->server().Get("/updates/latest.json", [&run](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(run.site.mutex);
            run.site.requests.push_back(req.path + " " + req.get_header_value("User-Agent"));
            res.set_content(run.site.answer, "application/json");
        });
        sites->server->server().Get(R"(/files/([^/]+))", [&run](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(run.site.mutex);
            run.site.requests.push_back(req.path + " " + req.get_header_value("User-Agent"));
            auto found = run.site.files.find(req.matches[1].str());
            if (found == run.site.files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(found->second, "application/gzip");
        });
        json::Json settings = {
            {"endpoint", "https://" + kDownloadsHost + "/updates/latest.json"},
            {"key", base64_encode(read_text(run.folder / "update.pub"))},
            {"connect_to", json::Json::array({kDownloadsHost + ":443:127.0.0.1:" + std::to_string(sites->server->port())})},
            {"ca_file", sites->certificates.ca_pem().string()},
        };
        ready = write_text(run.folder / "settings.json", json::dump_compact(settings));
    }
    if (!ready) {
        std::fprintf(stderr, "update-test: could not set up: %s\n%s", failure.c_str(), read_text(keys_log).c_str());
        fs::remove_all(run.home);
        return 1;
    }

    // Each step says when it begins, so a run that outlives its deadline shows where it was.
    const std::pair<const char*, void (Run::*)()> steps[] = {
        {"a refused release", &Run::refused_release},       {"a good release", &Run::good_release},
        {"unfinished starts", &Run::unfinished_starts},     {"a failing set-up", &Run::failing_set_up},
        {"a crash after the update", &Run::crash_after_update}, {"stopped starts", &Run::stopped_starts},
        {"releases failing before their start", &Run::failing_kinds},
    };
    const std::int64_t began = monotonic_ns();
    for (const auto& [name, step] : steps) {
        if (!run.failures.lines.empty()) break;
        std::printf("update-test: %s, %.1f s in\n", name, static_cast<double>(monotonic_ns() - began) / 1e9);
        std::fflush(stdout);
        (run.*step)();
    }
    for (const auto& line : run.failures.lines) std::fprintf(stderr, "update-test: %s\n", line.c_str());
    sites.reset();
    std::error_code ec;
    fs::remove_all(run.home, ec);
    return run.failures.lines.empty() ? 0 : 1;
}

}  // namespace

// As the shell this program plays: stop signals held before any library starts a thread.
HALVORIN_HOLD_STOP_SIGNALS_FROM_LOAD;

int main(int argc, char** argv) {
    if (const char* probe = std::getenv("HALVORIN_PROBE"); probe != nullptr && std::string_view(probe) == "1") {
        std::puts(installed_version().c_str());
        return 0;
    }
    if (argc == 3 && argv[1] == kTestArg) run_installed_shell(argv[2]);
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <front> <newer shell> <older shell> <unloadable shell> <cmake> <release_archive.cmake>\n",
                     argv[0]);
        return 2;
    }
    return run_test(argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]);
}
