// Launcher updates end to end: the real shell, started again and again in one
// private profile, against the sample service publishing signed launcher
// updates. Each flow runs its starts as child processes of this one (the shell
// ends its process inside the event loop):
//
//   launcher_e2e update-install|update-unconfirmed|update-refused
//
// A start runs its checks from a thread of its own and ends with 0 or 1. The
// update thread is the shell's own; only its waits are replaced, so a pass
// runs when the checks allow it and the start knows when it ended.

#include "update_flows.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/app_host/launcher_updates.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/framework/assets.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"
#include "flow_support.hpp"

// A flow is a list of steps, and the parent process runs one child per step, in order and in the
// same profile, so what one start leaves on disk is what the next one finds. In the child the
// sample service publishes the step's release, the shell runs on the main thread, and a detached
// thread runs the step's check against a Start. That Start is shared with the shell's update
// thread, and the two meet through flags under one mutex. The child answers with its exit status
// and its standard error; the parent compares both with the step and stops at the first mismatch.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using halvorin::framework::App;
using halvorin::sample::LauncherRelease;

constexpr const char* kLauncher = "_launcher";
constexpr const char* kLinePrefix = "launcher update: ";

using e2e::read_text;

// One start of the shell: its pages, the update folder and the update pass.
class Start {
public:
    Start(App app, fs::path folder, std::uint64_t embedded) : app_(std::move(app)), folder_(std::move(folder)),
                                                              embedded_(embedded) {}

    // The update thread's waits: the first until the checks allow the pass,
    // the next one ends the thread once the pass ended.
    bool sleep(std::chrono::seconds duration) {
        std::unique_lock lock(mutex_);
        // The waits are told apart by their length alone: kFirstUpdateDelay blocks until run_pass
        // opens the gate, and a wait of another length is taken to mean that the pass has ended.
        if (duration == halvorin::app_host::kFirstUpdateDelay) {
            changed_.wait(lock, [this] { return pass_allowed_; });
            return true;
        }
        pass_done_ = true;
        changed_.notify_all();
        return false;
    }

    // Good for one pass per start: the flags are never reset and the update thread ends after its
    // pass, so a second call would return at once without a new one. Because both waits test a
    // flag, it does not matter which thread arrives first.
    void run_pass() {
        {
            std::lock_guard lock(mutex_);
            pass_allowed_ = true;
        }
        changed_.notify_all();
        std::unique_lock lock(mutex_);
        expect(changed_.wait_for(lock, 60s, [this] { return pass_done_; }), "the update pass ends");
    }

    // The inverse of how run_start derives embedded_; the two formulas must change together.
    std::uint64_t sequence(LauncherRelease release) const { return embedded_ + static_cast<std::uint64_t>(release) + 1; }

    json eval(const std::string& script) {
        return e2e::eval_in(app_, kLauncher, script);
    }

    bool wait_for(const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
        return halvorin::app::testing::wait_for(done, patience, 100ms);
    }

    // Returns only when `ok` holds. Otherwise it ends the whole process from the calling thread
    // while the main loop still runs; _Exit need not flush stdio, hence the fflush before it.
    void expect(bool ok, const std::string& what) {
        if (ok) return;
        std::printf("launcher update e2e failed: %s\nstate.json: %s\n", what.c_str(),
                    read_text(folder_ / "state.json").c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }

    // The launcher's frame drawn from the built-in pages: no update line.
    void shows_built_in_pages() {
        expect(wait_for([&] { return eval("document.querySelectorAll('[data-tab]').length") == 6; }),
               "the built-in launcher's frame");
        expect(eval("document.getElementById('launcher-update') === null") == true, "no update line");
    }

    void shows_update(const std::string& line) {
        // The text must match in full, so a line with an extra ", never confirmed" does not pass
        // for the bare one. While the element is missing the script gives undefined, which keeps
        // the wait going.
        expect(wait_for([&] { return eval("document.getElementById('launcher-update')?.textContent") == line; }),
               "the update's line \"" + line + "\"");
    }

    json state() {
        // Parsing without exceptions turns a missing or incomplete file into a discarded value,
        // and so into an empty object that callers can query with defaults.
        auto parsed = json::parse(read_text(folder_ / "state.json"), nullptr, false);
        return parsed.is_object() ? parsed : json::object();
    }

    // The state's "current" (0: none) and "boots".
    void expect_state(std::uint64_t current, std::uint32_t boots) {
        const json now = state();
        // A missing, null or non-numeric "current" counts as 0, so a profile with no state.json
        // yet satisfies expect_state(0, 0). The state is read once, without waiting, so whatever
        // writes it must have finished before.
        const std::uint64_t found = now.value("current", json()).is_number() ? now["current"].get<std::uint64_t>() : 0;
        expect(found == current && now.value("boots", 0u) == boots,
               "state current " + std::to_string(current) + ", boots " + std::to_string(boots));
    }

    bool holds_manifest() {
        // With the error code, a folder that does not exist gives an empty iteration, and the
        // answer is false.
        std::error_code ec;
        for (const auto& item : fs::directory_iterator(folder_, ec)) {
            if (item.path().filename().string().starts_with("m-")) return true;
        }
        return false;
    }

    std::string url() { return e2e::url_of(app_, kLauncher); }

private:
    App app_;
    fs::path folder_;
    std::uint64_t embedded_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Both flags are guarded by mutex_ and only ever go from false to true.
    bool pass_allowed_ = false;
    bool pass_done_ = false;
};

// `check` runs in the child and `line` is compared in the parent. Both build the same table from
// the same program, so an index on the command line is enough to name a step.
struct Step {
    LauncherRelease release;
    std::function<void(Start&)> check;
    std::string line;  // the one "launcher update: …" line the start prints; empty: none
};

std::string update_line(const Start& start, LauncherRelease release) {
    return "Launcher update " + std::to_string(start.sequence(release));
}

// A step's release is what the service publishes during that start. What the shell shows before
// run_pass therefore comes from earlier starts, and what the state holds after it reflects this
// step's release.
const std::map<std::string, std::vector<Step>>& flows() {
    using R = LauncherRelease;
    static const std::map<std::string, std::vector<Step>> all = {
        // Installed in the background, used and confirmed at the next start,
        // the launcher kept on its pages, then revoked.
        {"update-install",
         {{R::update,
           [](Start& s) {
               s.shows_built_in_pages();
               s.run_pass();
               s.expect_state(s.sequence(R::update), 0);
               s.expect(s.holds_manifest(), "the manifest is stored");
               s.shows_built_in_pages();  // still, until the next start
           },
           ""},
          {R::revoke,
           [](Start& s) {
               s.shows_update(update_line(s, R::update));
               // The default of 1 makes a missing "boots" count as not yet confirmed, whereas
               // expect_state would read it as 0.
               s.expect(s.wait_for([&] { return s.state().value("boots", 1u) == 0u; }),
                        "launcher_ready confirms the update (boots 0)");
               const std::string page = s.url();
               s.expect(page.starts_with(std::string(halvorin::framework::kAssetScheme) + "://localhost/"),
                        "the update is served from the framework's own pages: " + page);
               s.eval("location.href='https://" + std::string(halvorin::build::service_domain()) + "/home';true");
               // A refused navigation gives no signal to wait for, and comparing the URL at once
               // could pass while the navigation was still on its way.
               std::this_thread::sleep_for(1500ms);
               s.expect(s.url() == page, "the launcher stays on its pages");
               s.shows_update(update_line(s, R::update));
               s.run_pass();
               s.expect_state(0, 0);
               // "highest" must outlast the removed update: the next step publishes R::update
               // again and expects it to stay uninstalled.
               s.expect(s.state().value("highest", 0ull) == s.sequence(R::revoke), "highest is the revocation");
               s.expect(!s.holds_manifest(), "the update's files are removed");
           },
           ""},
          {R::update,
           [](Start& s) {
               s.shows_built_in_pages();
               s.run_pass();
               s.expect_state(0, 0);  // an older sequence is not installed again
           },
           ""}}},
        // A page that never calls launcher_ready is given up at the third start.
        {"update-unconfirmed",
         {{R::no_ready,
           [](Start& s) {
               s.shows_built_in_pages();
               s.run_pass();
               s.expect_state(s.sequence(R::no_ready), 0);
           },
           ""},
          {R::no_ready,
           [](Start& s) {
               s.shows_update(update_line(s, R::no_ready) + ", never confirmed");
               s.run_pass();
               // The count runs across processes: the install leaves boots at 0, the first start
               // on the unconfirmed update makes it 1, the second 2, and the third falls back to
               // the built-in pages with current and boots at 0.
               s.expect_state(s.sequence(R::no_ready), 1);
           },
           ""},
          {R::no_ready,
           [](Start& s) {
               s.shows_update(update_line(s, R::no_ready) + ", never confirmed");
               s.run_pass();
               s.expect_state(s.sequence(R::no_ready), 2);
           },
           ""},
          {R::no_ready,
           [](Start& s) {
               s.shows_built_in_pages();
               // Checked before run_pass, because giving the update up belongs to the start itself
               // and not to the update pass.
               s.expect_state(0, 0);
               s.expect(s.state()["failed"] == json::array({s.sequence(R::no_ready)}), "the sequence failed");
               // The service still publishes the failed release, so this pass is offered the same
               // sequence again and must leave it alone.
               s.run_pass();
               s.expect_state(0, 0);
               s.expect(!s.holds_manifest(), "never installed again");
           },
           ""}}},
        // Refused manifests and files: nothing installed, one line each.
        {"update-refused",
         {{R::other_key,
           [](Start& s) {
               s.shows_built_in_pages();
               s.run_pass();
               s.expect_state(0, 0);
           },
           "Signature"},
          {R::bad_hash,
           [](Start& s) {
               s.shows_built_in_pages();
               s.run_pass();
               s.expect_state(0, 0);
               s.expect(!s.holds_manifest(), "no manifest stored");
           },
           "Hash"},
          {R::expired,
           [](Start& s) {
               s.shows_built_in_pages();
               s.run_pass();
               s.expect_state(0, 0);
               s.expect(!s.holds_manifest(), "no manifest stored");
           },
           "Expired"}}},
    };
    return all;
}

// ---- one start (a child process) ----

[[noreturn]] void run_start(const std::string& flow, std::size_t index, const fs::path& profile) {
    // Refers into the static table in flows(), which lets the callbacks below keep it by reference
    // after this statement's scope has moved to other threads.
    const Step& step = flows().at(flow).at(index);
    halvorin::sample::SampleServiceOptions service_options;
    service_options.ca_folder = profile / ("ca-" + std::to_string(::getpid()));
    service_options.log = [](const std::string&) {};
    service_options.launcher_updates = halvorin::sample::SampleLauncherUpdates{profile / "publish", step.release, std::nullopt};
    std::string failure;
    auto service = halvorin::sample::SampleService::start(service_options, &failure);
    if (!service) {
        std::printf("the sample service did not start: %s\n", failure.c_str());
        std::exit(1);
    }
    const auto keys = *service->launcher_keys();
    // Undoes Start::sequence: if the service reports 103 for a release whose enum value is 2,
    // embedded is 103 - 2 - 1 = 100, and sequence() gives 103 back.
    const std::uint64_t embedded = keys.sequence - static_cast<std::uint64_t>(step.release) - 1;
    // The parent's private_profile points XDG_DATA_HOME at the profile's "data", and the child
    // inherits that through environ, so this path must follow the same layout.
    const fs::path folder = profile / "data" / std::string(halvorin::build::application_id()) / "launcher-updates";
    auto ready = std::make_shared<std::promise<Start*>>();
    auto started = ready->get_future().share();

    auto opener = std::make_shared<halvorin::sample::SampleOpener>();
    halvorin::app::RunOptions options = e2e::shell_options(*service, opener, "launcher_e2e");
    options.launcher_updates = halvorin::app::LauncherUpdateBuild{keys.keys, keys.base_url};
    // The thread's first wait comes before the start's checks exist.
    options.launcher_update_sleep = [started](std::chrono::seconds duration) {
        // Blocks until on_started has set the promise. The shared future can be read again at each
        // later wait, which a plain future would not allow.
        return started.get()->sleep(duration);
    };
    options.on_started = [opener, ready, folder, embedded, &step](App& app, halvorin::framework::gtk::GtkBackend&) {
        opener->attach(app);
        auto* checks = new Start(app, folder, embedded);  // lives until the process ends
        ready->set_value(checks);
        std::thread([checks, &step] {
            // Comes back only if every expectation held, since a failed one has already ended the
            // process with 1. _Exit(0) then ends the shell without waiting for its event loop.
            step.check(*checks);
            std::fflush(stderr);
            std::_Exit(0);
        }).detach();
        e2e::fail_after(app, std::chrono::seconds(150), "launcher update e2e");
    };
    halvorin::app::run_shell(std::move(options));
}

// ---- the flow (this process) ----

// Runs one start with its standard error in `errors`; its exit status.
int spawn_start(const std::string& self, const std::string& flow, std::size_t index, const fs::path& profile,
                const fs::path& errors) {
    // The order must match what run_update_flow reads back: five arguments, with the flow, index
    // and profile at 2, 3 and 4. The pointers in argv point into these strings, which must stay
    // unchanged until the spawn.
    std::vector<std::string> args = {self, "update-start", flow, std::to_string(index), profile.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard error goes to the file; the child's standard output stays the parent's, so a
    // failed check's message appears there directly.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by a signal has no exit status and yields -1, which run_flow treats as a
    // failure like any other nonzero value.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> update_lines(const std::string& errors) {
    std::vector<std::string> lines;
    std::istringstream in(errors);
    for (std::string line; std::getline(in, line);) {
        // Other output is ignored and the prefix is cut off: "launcher update: Hash" becomes
        // "Hash".
        if (line.starts_with(kLinePrefix)) lines.push_back(line.substr(std::string_view(kLinePrefix).size()));
    }
    return lines;
}

int run_flow(const std::string& self, const std::string& flow, const fs::path& profile) {
    const auto& steps = flows().at(flow);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const fs::path errors = profile / ("start-" + std::to_string(i) + ".err");
        const int status = spawn_start(self, flow, i, profile, errors);
        const std::string text = read_text(errors);
        const auto lines = update_lines(text);
        // The lists are compared whole: a step with an empty line fails on any update line, and
        // one with "Hash" fails if that line is missing, repeated or joined by another.
        const auto expected = steps[i].line.empty() ? std::vector<std::string>{} : std::vector{steps[i].line};
        if (status != 0 || lines != expected) {
            std::printf("launcher update e2e failed at start %zu of %s (status %d); expected %s; its errors:\n%s\n",
                        i + 1, flow.c_str(), status, steps[i].line.empty() ? "no update line" : steps[i].line.c_str(),
                        text.c_str());
            return 1;
        }
    }
    std::printf("launcher update e2e passed\n");
    return 0;
}

}  // namespace

// "update-start" is the name spawn_start gives its children; without it here they would not be
// recognised as part of an update flow.
bool is_update_flow(const std::string& name) { return name == "update-start" || flows().count(name) > 0; }

int run_update_flow(int argc, char** argv) {
    const std::string name = argv[1];
    if (name == "update-start") {
        if (argc != 5 || !flows().count(argv[2])) return 2;
        run_start(argv[2], std::stoul(argv[3]), argv[4]);
    }
    auto profile = e2e::private_profile("halvorin-update-e2e");
    if (profile.empty()) return 1;
    std::error_code ec;
    // posix_spawn does not search PATH, so a bare argv[0] might not be found; the link gives the
    // full path, and argv[0] is only the fallback when it cannot be read.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const int status = run_flow(ec ? argv[0] : self.string(), name, profile);
    // The profile goes after a failure too, which is why run_flow prints the failing start's
    // errors before it returns.
    fs::remove_all(profile, ec);
    return status;
}
