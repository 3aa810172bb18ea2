// Releases whose start hangs, through the real front: one before it takes
// the single instance, one after it. Ends with 0 when every case held, else 1
// with a line for each failure; one line per case says what happened.
//
//   halvorin-start-hang-run <front> <newer shell> <older shell>
//
// <front> is the front built for tests, whose start deadline the test sets.
// In a private home the older version (the older stand-in behind the front)
// is installed as `previous`, the newer one (the newer stand-in) is current
// and pending, and hangs at every start, its stop signals held. For each way
// of hanging:
//
// 0. A slow start (one held until the test lets it finish) and a later launch
//    made meanwhile: the launch waits, and is handed to it once it is up.
// 1. A start, and a stop signal to it during the hang (the deadline far
//    off): the start ends, and nothing is decided about the release.
// 2. A start left alone (a short deadline), and a later launch made while it
//    hangs: the start goes back to the older version by itself, in its own
//    process, with the one line that says so, and records the newer one as
//    rolled back; the later launch runs the older version too, and no second
//    copy of the newer one ever hangs beside the first.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "halvorin/app/install_tree.hpp"
#include "placed_version.hpp"
#include "private_home.hpp"
#include "text_files.hpp"
#include "wait_for.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace halvorin;
using Clock = std::chrono::steady_clock;

namespace {

using app::testing::read_text;
using app::testing::wait_for;
using app::testing::write_text;

const std::string kNewer = NEWER_VERSION;
const std::string kOlder = OLDER_VERSION;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The exit code of `pid`, 128 + the signal that ended it, or nothing when it
// had not ended within 20 s (it is killed then).
std::optional<int> wait_end(pid_t pid) {
    int status = 0;
    const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20),
                                std::chrono::milliseconds(2));
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Run {
    fs::path root;
    fs::path folder;
    fs::path front;
    fs::path newer_shell;
    fs::path older_shell;
    std::vector<std::string> failures;

    void expect(bool held, const std::string& what) {
        if (!held) failures.push_back(what);
    }

    bool place(const std::string& version, const fs::path& full) {
        return app::testing::place_version(root, version, front, full);
    }

    // The older version `previous`, the newer one current and pending, hanging `how`.
    bool fresh_tree(const std::string& how) {
        std::error_code ec;
        fs::remove_all(root, ec);
        for (const char* name : {"held", "hung", "launches", "runs", "started", "starts.log"}) fs::remove(folder / name, ec);
        return place(kOlder, older_shell) && place(kNewer, newer_shell) &&
               (fs::create_symlink("versions/" + kOlder, root / "previous", ec), !ec) &&
               (fs::create_symlink("versions/" + kNewer, root / "current", ec), !ec) &&
               app::write_install_state(root, app::InstallState{kNewer, 0, {}}) &&
               write_text(folder / "hang", kNewer + " " + how + "\n");
    }

    // A start through `current`, as a person's click; its standard error goes to starts.log.
    pid_t start(std::chrono::milliseconds deadline) {
        ::setenv("HALVORIN_TEST_START_DEADLINE_MS", std::to_string(deadline.count()).c_str(), 1);
        const std::string program = (root / "current" / "bin" / "halvorin-shell").string();
        const std::string flag = "--update-test";
        const std::string where = folder.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(flag.c_str()),
                        const_cast<char*>(where.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (folder / "starts.log").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t child = -1;
        const int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        return failed == 0 ? child : -1;
    }

    // The pid of the newer copy once it hangs.
    std::optional<pid_t> hang_begun() {
        if (!wait_for([&] { return !lines_of(folder / "hung").empty(); }, std::chrono::seconds(20),
                      std::chrono::milliseconds(2))) {
            return std::nullopt;
        }
        return static_cast<pid_t>(std::stol(lines_of(folder / "hung").front()));
    }

    std::string state_text() {
        const auto state = app::read_install_state(root);
        std::string rolled;
        for (const auto& v : state.rolled_back) rolled += (rolled.empty() ? "" : ",") + v;
        std::error_code ec;
        return "current " + fs::read_symlink(root / "current", ec).string() + ", pending " +
               state.pending.value_or("none") + ", rolled back [" + rolled + "]";
    }

    void stopped_during_the_hang(const std::string& how) {
        const std::string what = "hanging " + how + " the instance, stopped";
        const pid_t first = start(std::chrono::minutes(10));
        const auto hung = hang_begun();
        expect(first > 0 && hung.has_value(), what + ": the newer version never hung");
        if (first <= 0 || !hung) return;
        const auto asked = Clock::now();
        ::kill(first, SIGTERM);
        const auto code = wait_end(first);
        const double took = ms_between(asked, Clock::now());
        std::printf("start-hang: %s: ended %.0f ms after the stop (code %d); %s\n", what.c_str(), took,
                    code.value_or(-1), state_text().c_str());
        expect(code.has_value(), what + ": the start did not end");
        expect(!alive(*hung), what + ": the hung copy is still running");
        const auto state = app::read_install_state(root);
        expect(state.pending == kNewer && state.rolled_back.empty(),
               what + ": a stop is not a failed start, yet " + state_text());
    }

    // Whether `pid` waits for a lock (/proc/locks lists it behind "->").
    static bool waits_for_a_lock(pid_t pid) {
        std::istringstream locks(read_text("/proc/locks"));
        for (std::string line; std::getline(locks, line);) {
            std::istringstream fields(line);
            std::string field;
            bool waiting = false;
            while (fields >> field) {
                if (field == "->") waiting = true;
                if (waiting && field == std::to_string(pid)) return true;
            }
        }
        return false;
    }

    // A launch made while a slow start of the new version is watched waits
    // for it, and is handed to it once it is up.
    void launch_during_a_slow_start() {
        const std::string what = "a launch during a slow start";
        const pid_t first = start(std::chrono::minutes(10));
        const bool held = wait_for([&] { return !lines_of(folder / "held").empty(); }, std::chrono::seconds(20),
                                   std::chrono::milliseconds(2));
        expect(first > 0 && held, what + ": the start never got under way");
        if (first <= 0 || !held) return;
        const pid_t shell = static_cast<pid_t>(std::stol(lines_of(folder / "held").front()));
        const pid_t later = start(std::chrono::minutes(10));
        const bool waiting = wait_for([&] { return waits_for_a_lock(later); }, std::chrono::seconds(20),
                                      std::chrono::milliseconds(2));
        expect(waiting, what + ": the later launch did not wait for the start");
        expect(lines_of(folder / "launches").empty(), what + ": the launch was handed over before the start was up");
        ::kill(shell, SIGUSR1);
        const auto later_code = wait_end(later);
        // The launch is answered as taken before the running start's own
        // thread has written it down.
        wait_for([&] { return !lines_of(folder / "launches").empty(); }, std::chrono::seconds(20),
                 std::chrono::milliseconds(2));
        const auto launches = lines_of(folder / "launches");
        std::printf("start-hang: %s: the launch ended with %d once the start was up; launches taken: %zu\n",
                    what.c_str(), later_code.value_or(-1), launches.size());
        expect(later_code == 0 && launches.size() == 1, what + ": the launch was not handed to the start once up");
        ::kill(first, SIGTERM);
        const auto first_code = wait_end(first);
        expect(first_code == 0, what + ": the start did not end at a stop");
        expect(lines_of(folder / "runs").empty(), what + ": another copy ran");
    }

    void left_alone(const std::string& how) {
        const std::string what = "hanging " + how + " the instance, left alone";
        std::error_code ignored;
        fs::remove(folder / "hung", ignored);
        const pid_t first = start(std::chrono::seconds(3));
        const auto hung = hang_begun();
        const auto hang_seen = Clock::now();
        expect(first > 0 && hung.has_value(), what + ": the newer version never hung");
        if (first <= 0 || !hung) return;
        // A person clicks again while nothing shows.
        const pid_t later = start(std::chrono::seconds(3));
        const auto first_code = wait_end(first);
        const auto back = Clock::now();
        const auto later_code = wait_end(later);
        const auto runs = lines_of(folder / "runs");
        std::printf("start-hang: %s: the older version ran %.0f ms after the hang began; %s\n", what.c_str(),
                    ms_between(hang_seen, back), state_text().c_str());
        auto ran_older = [&runs](pid_t pid) {
            for (const auto& line : runs) {
                if (line == kOlder + " " + std::to_string(pid)) return true;
            }
            return false;
        };
        expect(first_code == 0 && ran_older(first),
               what + ": the start did not go on with " + kOlder + " in its own process (code " +
                   std::to_string(first_code.value_or(-1)) + ")");
        expect(later_code == 0 && ran_older(later), what + ": the later launch did not run " + kOlder);
        expect(lines_of(folder / "hung").size() == 1, what + ": another copy of " + kNewer + " hung beside the first");
        expect(!alive(*hung), what + ": the hung copy is still running");
        const auto state = app::read_install_state(root);
        std::error_code ec;
        expect(!state.pending && state.rolled_back == std::vector<std::string>{kNewer} &&
                   fs::read_symlink(root / "current", ec) == fs::path("versions") / kOlder,
               what + ": " + state_text());
        const std::string line = "updater: " + kNewer + " did not start; going back to " + kOlder + "\n";
        const std::string said = read_text(folder / "starts.log");
        expect(said.find(line) != std::string::npos && said.find(line) == said.rfind(line),
               what + ": standard error said: " + said);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <front> <newer shell> <older shell>\n", argv[0]);
        return 2;
    }
    const fs::path home = app::testing::private_home("halvorin-start-hang");
    if (home.empty()) return 1;
    Run run;
    run.root = home / ".local" / "lib" / "halvorin";
    run.folder = home / "test";
    run.front = argv[1];
    run.newer_shell = argv[2];
    run.older_shell = argv[3];

    if (run.fresh_tree("held")) {
        run.launch_during_a_slow_start();
    } else {
        run.failures.push_back("could not set up the tree");
    }
    for (const char* how : {"before", "after"}) {
        if (!run.fresh_tree(how)) {
            run.failures.push_back("could not set up the tree");
            break;
        }
        run.stopped_during_the_hang(how);
        // As after a reboot: the next start finds the same tree.
        run.left_alone(how);
    }
    for (const auto& line : run.failures) std::fprintf(stderr, "start-hang: %s\n", line.c_str());
    if (!run.failures.empty()) std::fprintf(stderr, "--- the starts said:\n%s", read_text(run.folder / "starts.log").c_str());
    std::error_code ec;
    fs::remove_all(home, ec);
    return run.failures.empty() ? 0 : 1;
}
