#pragma once
// What every end-to-end flow needs around the shell: a display ready for the
// web engine, a private profile (the XDG folders of this process point into
// it), the flow run again in a program of its own, the sample service with
// its log, the shell driven from a thread, whole files read back, scripts run
// in a window, commands such as xdotool run.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "halvorin/app/lib.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"
#include "wait_for.hpp"

namespace e2e {

// Readies this process for WebKit under Xvfb; false (and "no display:
// skipped") when there is no display. What WebKit needs to run as root under
// Xvfb, tests only; the rendering mode stays the shipped one. The
// accessibility bus only for a flow that listens to it.
inline bool ready_display(bool accessibility = false) {
    if (!std::getenv("DISPLAY")) {
        std::printf("no display: skipped\n");
        return false;
    }
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (!accessibility) ::setenv("GTK_A11Y", "none", 1);
    return true;
}

// A new folder under the temporary one, named after the flow; empty when it
// cannot be made.
inline std::filesystem::path private_profile(const std::string& name) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    fs::path root = pattern;
    for (const char* sub : {"data", "config", "cache", "runtime"}) fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    return root;
}

// Runs this program again as `program flow PROFILE` with a new private profile
// named after `profile_name`, and removes the profile afterwards however the
// shell ends: a new program, not a fork, as the web engine's libraries hold
// locks of threads a fork would not copy. The program's exit status; 1 when it
// could not run, or when a signal ended it ("<name> failed: ended by signal N").
inline int run_in_own_program(const char* program, const char* flow, const std::string& profile_name,
                              const char* name) {
    auto profile = private_profile(profile_name);
    if (profile.empty()) return 1;
    std::vector<char*> args = {const_cast<char*>(program), const_cast<char*>(flow),
                               const_cast<char*>(profile.c_str()), nullptr};
    pid_t child = 0;
    int status = 1;
    std::fflush(nullptr);
    int code = 1;
    if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, args.data(), environ) == 0 &&
        ::waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) std::printf("%s failed: ended by signal %d\n", name, WTERMSIG(status));
    }
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    return code;
}

// The shell as `program` against `service`, links opened by `opener`.
inline halvorin::app::RunOptions shell_options(const halvorin::sample::SampleService& service,
                                               std::shared_ptr<halvorin::sample::SampleOpener> opener,
                                               const std::string& program) {
    halvorin::app::RunOptions options;
    options.test_network = service.web_network();
    options.http_routing = halvorin::app_host::HttpTestRouting{service.connect_to(), service.ca_file().string()};
    options.opener = std::move(opener);
    options.args = std::vector<std::string>{program};
    return options;
}

// A flow that hangs still ends: after `patience`, "<flow> failed: timed out"
// and the process ends with 1.
inline void fail_after(halvorin::framework::App& app, std::chrono::seconds patience, const char* flow) {
    app.runtime().after(patience, [flow] {
        std::printf("%s failed: timed out\n", flow);
        std::fflush(stdout);
        std::_Exit(1);
    });
}

// Runs the shell as `program` against `service`; never returns. Once it has
// started, `drive` gets the shell and the opener of its links on a thread of
// its own; a flow that hangs fails as `flow` after `patience`.
[[noreturn]] inline void run_shell_driven(std::shared_ptr<halvorin::sample::SampleService> service, const std::string& program,
                             std::chrono::seconds patience, const char* flow,
                             std::function<void(halvorin::framework::App,
                                                std::shared_ptr<halvorin::sample::SampleOpener>)> drive) {
    auto opener = std::make_shared<halvorin::sample::SampleOpener>();
    halvorin::app::RunOptions options = shell_options(*service, opener, program);
    options.on_started = [opener, service, patience, flow, drive = std::move(drive)](
                             halvorin::framework::App& app, halvorin::framework::gtk::GtkBackend&) {
        opener->attach(app);
        // The service is shared with the flow's thread, which outlives the shell's frame.
        std::thread([app, opener, service, drive] { drive(app, opener); }).detach();
        fail_after(app, patience, flow);
    };
    halvorin::app::run_shell(std::move(options));
}

// Every request the service saw, one line each.
struct ServiceLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::string all() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& line : lines) out += "  " + line + "\n";
        return out;
    }
    bool has(const std::string& part) { return count(part) > 0; }
    std::size_t count(const std::string& part) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
};

// The sample service with the test apps, its certificate authority in
// `profile`, every request it sees in `log`; null, with why in `failure`, when
// it does not start.
inline std::shared_ptr<halvorin::sample::SampleService> start_test_apps_service(
    const std::filesystem::path& profile, std::shared_ptr<ServiceLog> log, std::string* failure) {
    halvorin::sample::SampleServiceOptions service_options;
    service_options.ca_folder = profile / "ca";
    service_options.log = [log](const std::string& line) { log->add(line); };
    std::string why;
    auto test_apps = halvorin::sample::source_tree_test_apps(&why);
    if (!test_apps) {
        *failure = "the test apps: " + why;
        return nullptr;
    }
    service_options.test_apps = std::move(*test_apps);
    std::shared_ptr<halvorin::sample::SampleService> service =
        halvorin::sample::SampleService::start(service_options, &why);
    if (!service) *failure = "the sample service did not start: " + why;
    return service;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The script's value as JSON; null when the window is missing or does not
// answer within `patience`.
inline nlohmann::json eval_in(halvorin::framework::App& app, const std::string& label, const std::string& script,
                              std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    auto window = app.window(label);
    if (!window) return nullptr;
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    auto sent = window->eval_with_result(script, [answer](halvorin::framework::Result<std::string> r) {
        answer->set_value(r ? *r : "null");
    });
    if (!sent || future.wait_for(patience) != std::future_status::ready) return nullptr;
    auto value = nlohmann::json::parse(future.get(), nullptr, false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

// The address the window shows; empty when it is missing.
inline std::string url_of(halvorin::framework::App& app, const std::string& label) {
    auto window = app.window(label);
    if (!window) return "";
    auto url = window->url();
    return url ? *url : "";
}

// The launcher shows its Apps tab; one try, true once it does.
inline bool show_apps_tab(halvorin::framework::App& app) {
    eval_in(app, "_launcher", "dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:'apps'})),true");
    return eval_in(app, "_launcher", "document.querySelector('[aria-current=page]')?.dataset.tab") == "apps";
}

// The person clicks the Open button of the app `slug` in the launcher's list;
// false while it is not listed.
inline bool click_open(halvorin::framework::App& app, const std::string& slug) {
    const std::string button = "[data-slug=\"" + slug + "\"] button.open";
    return eval_in(app, "_launcher",
                   "(()=>{const b=document.querySelector(" + nlohmann::json(button).dump() +
                       ");if(!b)return false;b.click();return true})()") == true;
}

// Runs the command `words` (a program on the PATH and its arguments) to its
// end; true when it ran and ended with 0.
inline bool run_command(std::vector<std::string> words) {
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    pid_t child = 0;
    int status = 1;
    return ::posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) == 0 &&
           ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace e2e
