// halvorin-shell-sample: the shell against the local sample service, in a
// private profile under build/run. For development only; never shipped.
//
//   halvorin-shell-sample [--run-dir DIR] [--check] [--test-apps] [shell arguments…]
//
// --run-dir    the profile folder (default: "run" beside the build's own folders)
// --check      the headless check: list, open Notes, save screenshots, exit
// --test-apps  the catalogue also lists the third-party test apps
//              (sample/test-apps, with the npm packages scripts/setup installs)

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ca_folders.hpp"
#include "check.hpp"
#include "halvorin/app/lib.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"

namespace fs = std::filesystem;

namespace {

struct SampleArgs {
    fs::path run_dir;
    bool check = false;
    bool test_apps = false;
    std::vector<std::string> shell_args;  // program name first
};

// build/sample/halvorin-shell-sample → build/run
fs::path default_run_dir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path() / "run";
    return self.parent_path().parent_path() / "run";
}

std::optional<SampleArgs> parse_args(int argc, char** argv) {
    SampleArgs args;
    args.shell_args.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--check") {
            args.check = true;
        } else if (arg == "--test-apps") {
            args.test_apps = true;
        } else if (arg == "--run-dir") {
            if (i + 1 >= argc) return std::nullopt;
            args.run_dir = fs::absolute(argv[++i]);
        } else {
            args.shell_args.push_back(std::move(arg));
        }
    }
    if (args.run_dir.empty()) args.run_dir = default_run_dir();
    return args;
}

// A Wayland display named relative to the session's runtime folder is found
// there by its full path, so the session's compositor stays reachable once the
// runtime folder is the profile's own.
void keep_wayland_display() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!display || !*display || !runtime || !*runtime || fs::path(display).is_absolute()) return;
    ::setenv("WAYLAND_DISPLAY", (fs::path(runtime) / display).c_str(), 1);
}

// The person's own folders are never touched: every XDG folder the shell and
// WebKit use lies under the run folder.
bool use_private_profile(const fs::path& run) {
    keep_wayland_display();
    std::error_code ec;
    for (const char* sub : {"data", "config", "cache", "runtime", "ca"}) fs::create_directories(run / sub, ec);
    if (ec) return false;
    ::chmod((run / "runtime").c_str(), 0700);
    ::setenv("XDG_DATA_HOME", (run / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (run / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (run / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (run / "runtime").c_str(), 1);
    return true;
}

fs::path ca_folder;

}  // namespace

int main(int argc, char** argv) {
    auto args = parse_args(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: %s [--run-dir DIR] [--check] [--test-apps] [shell arguments...]\n", argv[0]);
        return 2;
    }
    if (!use_private_profile(args->run_dir)) {
        std::fprintf(stderr, "could not make the profile under %s\n", args->run_dir.c_str());
        return 1;
    }

    halvorin::sample::remove_stale_ca_folders(args->run_dir / "ca");
    halvorin::sample::SampleServiceOptions service_options;
    ca_folder = args->run_dir / "ca" / std::to_string(::getpid());
    service_options.ca_folder = ca_folder;
    // The launcher key is made with the profile and kept in it, so a later
    // start takes the update the earlier one installed.
    service_options.launcher_updates = halvorin::sample::SampleLauncherUpdates{
        args->run_dir / "launcher-update", halvorin::sample::LauncherRelease::update, std::nullopt};
    // A restart keeps the person signed in, as the real service does.
    service_options.state_file = args->run_dir / "service-sessions.json";
    std::string failure;
    if (args->test_apps) {
        auto apps = halvorin::sample::source_tree_test_apps(&failure);
        if (!apps) {
            std::fprintf(stderr, "the test apps: %s\n", failure.c_str());
            return 1;
        }
        service_options.test_apps = std::move(*apps);
    }
    auto service = halvorin::sample::SampleService::start(service_options, &failure);
    if (!service) {
        std::fprintf(stderr, "the local service did not start: %s\n", failure.c_str());
        return 1;
    }
    // The process ends inside the event loop (through std::quick_exit), or early
    // through std::exit; its CA goes with it either way.
    auto remove_ca = [] {
        std::error_code ec;
        fs::remove_all(ca_folder, ec);
    };
    std::at_quick_exit(remove_ca);
    std::atexit(remove_ca);
    std::fprintf(stderr, "local service on 127.0.0.1:%d\n", service->port());

    auto opener = std::make_shared<halvorin::sample::SampleOpener>();
    halvorin::app::RunOptions options;
    options.test_network = service->web_network();
    options.http_routing = halvorin::app_host::HttpTestRouting{service->connect_to(), service->ca_file().string()};
    options.opener = opener;
    options.args = args->shell_args;
    if (auto keys = service->launcher_keys()) {
        options.launcher_updates = halvorin::app::LauncherUpdateBuild{keys->keys, keys->base_url};
    }
    halvorin::sample::CheckSettings check{args->run_dir / "screenshots",
                                          args->run_dir / "data" / std::string(halvorin::build::application_id())};
    const bool checking = args->check;
    options.on_started = [opener, checking, check](halvorin::framework::App& app,
                                                   halvorin::framework::gtk::GtkBackend& backend) {
        opener->attach(app);
        if (checking) halvorin::sample::start_check(app, backend, check);
    };
    halvorin::app::run_shell(std::move(options));
}
