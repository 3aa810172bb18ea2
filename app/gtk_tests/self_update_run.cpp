// The whole self-update under Xvfb, across real processes. Ends with 0 when
// both runs held, else 1 with a line for each thing that failed.
//
//   halvorin-self-update-run <newer shell> <older shell> <cmake> <release_archive.cmake>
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
//    "updater:" line, `current` unchanged, nothing left behind.
// 2. 0.3.5 is offered: "Restart now" is pressed on the real dialog; the shell
//    installs it and restarts through `current`, and the newer shell, started
//    in the same process, writes what it is.
// 3. 0.3.4 was installed over 0.3.3 (<older shell>) and started three times
//    without finishing: the fourth start goes back to 0.3.3 in the same process.
// 4. The same, but each start of 0.3.4 dies in a plugin's set-up (a panic, as
//    a broken release would): three starts die, the fourth goes back to 0.3.3.
//
//   halvorin-shell --update-test <folder>   (the installed copy; internal)

#include <fcntl.h>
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
#include "halvorin/framework/gtk/dialogs.hpp"
#include "halvorin/framework/testing/sites.hpp"
#include "wait_for.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace halvorin;

namespace {

using app::testing::wait_for;

constexpr std::string_view kTestArg = "--update-test";
// The installed copy's version, the newer shell's, a release whose shell is
// the newer one, and an earlier release's.
const std::string kOldVersion(build::kVersion);
const std::string kNewer = NEWER_VERSION;
const std::string kRefused = REFUSED_VERSION;
const std::string kOlder = OLDER_VERSION;
constexpr std::string_view kPanicMark = "panic-in-set-up";
const std::string kDownloadsHost = HALVORIN_DOWNLOADS_HOST;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// ---- the installed copy ----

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
    app::RunOptions options;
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
    // The release that dies before the setup hook.
    if (fs::exists(folder / kPanicMark)) {
        framework::Plugin failing;
        failing.name = "failing-set-up";
        failing.setup = [](framework::App&) -> framework::Result<void> { HALVORIN_PANIC("set-up failed"); };
        options.plugins.push_back(std::move(failing));
    }
    options.on_started = [folder](framework::App& app, framework::gtk::GtkBackend&) {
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

// Starts a program with its output (both streams) appended to `log`.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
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

std::vector<std::string> updater_lines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.starts_with("updater: ")) lines.push_back(std::move(line));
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

struct Run {
    fs::path home;
    fs::path root;
    fs::path folder;  // the test's own files
    fs::path newer_shell;
    fs::path older_shell;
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

    // A release of `newer_shell` named `version`, signed; gives the signature's text.
    std::optional<std::string> make_release(const std::string& version) {
        const fs::path archive = folder / archive_name(version);
        const fs::path log = folder / "tools.log";
        if (!run_tool({cmake.string(), "-DBINARY=" + newer_shell.string(), "-DVERSION=" + version,
                       "-DOUT=" + archive.string(), "-P", archive_script.string()},
                      log)) {
            return std::nullopt;
        }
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

    pid_t start_installed_copy(const fs::path& log) {
        return spawn({(root / "current" / "bin" / "halvorin-shell").string(), std::string(kTestArg), folder.string()},
                     log);
    }

    // A release whose shell says another version at the probe.
    void refused_release() {
        auto signature = make_release(kRefused);
        failures.expect(signature.has_value(), "could not make the " + kRefused + " release");
        if (!signature) return;
        site.offer(kRefused, *signature);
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

// A private home: HOME (the install root lies under it) and every XDG folder.
fs::path private_home() {
    char pattern[] = "/tmp/halvorin-update-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return {};
    const fs::path home = made;
    for (const char* name : {"data", "config", "cache", "runtime", "test"}) fs::create_directories(home / name);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    return home;
}

int run_test(const fs::path& newer_shell, const fs::path& older_shell, const fs::path& cmake,
             const fs::path& archive_script) {
    // The failing release aborts three times: no core files.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // What WebKit needs to run as root under Xvfb in CI; tests only.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    Run run;
    run.home = private_home();
    if (run.home.empty()) return 1;
    run.root = run.home / ".local" / "lib" / "halvorin";
    run.folder = run.home / "test";
    run.newer_shell = newer_shell;
    run.older_shell = older_shell;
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

    run.refused_release();
    if (run.failures.lines.empty()) run.good_release();
    if (run.failures.lines.empty()) run.unfinished_starts();
    if (run.failures.lines.empty()) run.failing_set_up();
    for (const auto& line : run.failures.lines) std::fprintf(stderr, "update-test: %s\n", line.c_str());
    sites.reset();
    std::error_code ec;
    fs::remove_all(run.home, ec);
    return run.failures.lines.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && argv[1] == kTestArg) run_installed_shell(argv[2]);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <newer shell> <older shell> <cmake> <release_archive.cmake>\n", argv[0]);
        return 2;
    }
    return run_test(argv[1], argv[2], argv[3], argv[4]);
}
