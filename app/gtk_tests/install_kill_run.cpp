// Kills at each step of installing a release and of going back from one, then
// a real start: the tree must run the old version or go back to it. No display
// is needed: the versions' full shells are stand-ins that write what they are.
// Ends with 0 when every case held, else 1 with a line for each failure; one
// line per case says what the kill left and what the next start did.
//
//   halvorin-install-kill-run <front> <newer shell> <older shell>
//
// In a private home, the older version (the older stand-in behind the real
// front) is installed and current. The newer release (the newer stand-in
// behind the real front) crashes at every start, so a tree that ran it
// unwatched would be seen crashing without going back.
//
// 1. install_release, killed (SIGKILL) after each of its steps.
// 2. go_back from the newer version, killed after each of its steps.
//
// The kills come from the test seam of both functions, in a child process of
// this program that runs them as the shell and the front do.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/app/install_tree.hpp"
#include "halvorin/app/self_updater.hpp"
#include "placed_version.hpp"
#include "private_home.hpp"
#include "tar_gz.hpp"
#include "text_files.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace halvorin;

namespace {

using app::testing::read_text;
using app::testing::write_text;

const std::string kNewer = NEWER_VERSION;
const std::string kOlder = OLDER_VERSION;

std::string link_of(const fs::path& link) {
    std::error_code ec;
    const std::string target = fs::read_symlink(link, ec).string();
    return ec ? "none" : target;
}

// A release archive as the release script makes one: both programs and the version file.
std::string release_archive(const fs::path& front, const fs::path& full, const std::string& version) {
    return app::testing::tar_gz({{"bin/halvorin-shell", read_text(front), AE_IFREG, "", 0755},
                                 {"bin/halvorin-shell-gui", read_text(full), AE_IFREG, "", 0755},
                                 {"share/halvorin/version", version + "\n", AE_IFREG, "", 0644}},
                                app::testing::TarPadding::blocks);
}

struct Run {
    fs::path root;
    fs::path folder;
    fs::path front;
    fs::path newer_shell;
    fs::path older_shell;
    std::string newer_archive;
    std::vector<std::string> failures;

    void expect(bool held, const std::string& what) {
        if (!held) failures.push_back(what);
    }

    bool place(const std::string& version, const fs::path& full) {
        return app::testing::place_version(root, version, front, full);
    }

    // The older version installed and current, nothing pending; the newer one crashes.
    bool fresh_tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
        for (const char* name : {"started", "aborted"}) fs::remove(folder / name, ec);
        return place(kOlder, older_shell) && (fs::create_symlink("versions/" + kOlder, root / "current", ec), !ec) &&
               write_text(folder / "abort", kNewer + "\n");
    }

    // Runs `work` in a child of this program, which a kill ends after the step named.
    std::optional<int> in_child_killed_after(const std::string& stop_at,
                                             const std::function<void(const app::AfterStep&)>& work) {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) return std::nullopt;
        if (child == 0) {
            work([&stop_at](std::string_view step) {
                if (step == stop_at) ::raise(SIGKILL);
            });
            std::_Exit(0);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    std::string tree_text() {
        const auto state = app::read_install_state(root);
        std::string rolled;
        for (const auto& v : state.rolled_back) rolled += (rolled.empty() ? "" : ",") + v;
        return "current " + link_of(root / "current") + ", previous " + link_of(root / "previous") + ", pending " +
               state.pending.value_or("none") + ", rolled back [" + rolled + "]";
    }

    // A real start through `current`: the version that ran (its stand-in's
    // record), whether the newer one crashed first, and the exit code.
    struct Start {
        std::string ran;
        bool crashed_first = false;
        int code = -1;
        bool same_process = false;
    };
    Start start_once() {
        std::error_code ec;
        fs::remove(folder / "started", ec);
        const std::size_t crashes_before = read_text(folder / "aborted").size();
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
        Start start;
        if (failed != 0) return start;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return start;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        start.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const std::string started = read_text(folder / "started");
        const auto version_end = started.find('\n');
        if (started.starts_with("version ") && version_end != std::string::npos) {
            start.ran = started.substr(8, version_end - 8);
        }
        start.same_process = started.find("\npid " + std::to_string(child) + "\n") != std::string::npos;
        start.crashed_first = read_text(folder / "aborted").size() > crashes_before;
        return start;
    }

    // What a start does with the tree a kill left: the older version runs, at
    // once or after the newer one failed and was gone back from, in the
    // process started; the next start runs it again with nothing pending.
    void expect_runs_or_goes_back(const std::string& what) {
        const std::string left = tree_text();
        const Start first = start_once();
        const std::string after = tree_text();
        const Start second = start_once();
        std::string did = "ran " + (first.ran.empty() ? std::string("nothing") : first.ran);
        if (first.crashed_first) did = "ran " + kNewer + ", which crashed, then " + did + " in the same process";
        std::printf("install-kill: %s: left %s; the next start %s\n", what.c_str(), left.c_str(), did.c_str());
        expect(first.ran == kOlder && first.code == 0 && first.same_process,
               what + ": the next start ran \"" + first.ran + "\" (exit " + std::to_string(first.code) + ")");
        expect(second.ran == kOlder && !second.crashed_first && second.code == 0,
               what + ": the start after it ran \"" + second.ran + "\"");
        // A pending entry for a version that is not current is dropped when
        // the real shell's start finishes; these stand-ins never finish one.
        const auto state = app::read_install_state(root);
        expect(link_of(root / "current") == "versions/" + kOlder && state.pending != kOlder,
               what + ": after a start, " + after);
        if (first.crashed_first) {
            expect(state.rolled_back == std::vector<std::string>{kNewer}, what + ": the crash was not recorded: " + after);
        }
    }

    void install_kills() {
        for (const char* step : {"placed", "previous", "pending", "current"}) {
            const bool ready = fresh_tree();
            expect(ready, "could not set up the tree");
            if (!ready) return;
            const auto status = in_child_killed_after(step, [this](const app::AfterStep& after) {
                auto installed = app::install_release(root, kNewer, newer_archive, after);
                if (!installed) std::fprintf(stderr, "install-kill: the install failed: %s\n", installed.error().c_str());
            });
            const std::string what = std::string("install killed after \"") + step + "\"";
            expect(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL, what + ": the kill did not come");
            expect_runs_or_goes_back(what);
        }
    }

    void go_back_kills() {
        for (const char* step : {"given-up", "switched", "settled"}) {
            std::error_code ec;
            const bool ready = fresh_tree() && place(kNewer, newer_shell) &&
                               (fs::create_symlink("versions/" + kOlder, root / "previous", ec), !ec) &&
                               app::point_link(root, "current", kNewer) &&
                               app::write_install_state(root, app::InstallState{kNewer, 0, {}});
            expect(ready, "could not set up the tree");
            if (!ready) return;
            const auto status = in_child_killed_after(step, [this](const app::AfterStep& after) {
                (void)app::go_back(root, kNewer, after);
            });
            const std::string what = std::string("going back killed after \"") + step + "\"";
            expect(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL, what + ": the kill did not come");
            expect_runs_or_goes_back(what);
            const auto state = app::read_install_state(root);
            expect(state.rolled_back == std::vector<std::string>{kNewer}, what + ": " + kNewer + " may be offered again");
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <front> <newer shell> <older shell>\n", argv[0]);
        return 2;
    }
    const fs::path home = app::testing::private_home("halvorin-install-kill");
    if (home.empty()) return 1;
    Run run;
    run.root = home / ".local" / "lib" / "halvorin";
    run.folder = home / "test";
    run.front = argv[1];
    run.newer_shell = argv[2];
    run.older_shell = argv[3];
    // The crashing release aborts at each of its starts: no core files.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    run.newer_archive = release_archive(run.front, run.newer_shell, kNewer);

    run.install_kills();
    run.go_back_kills();
    for (const auto& line : run.failures) std::fprintf(stderr, "install-kill: %s\n", line.c_str());
    if (!run.failures.empty()) std::fprintf(stderr, "--- the starts said:\n%s", read_text(run.folder / "starts.log").c_str());
    std::error_code ec;
    fs::remove_all(home, ec);
    return run.failures.empty() ? 0 : 1;
}
