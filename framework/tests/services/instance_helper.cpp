// A process for the single-instance tests: acquires the channel and either
// prints "primary" and each later launch it is handed, or forwards its own
// arguments and ends with code 0.
//   instance_helper <folder> <app id> [args...]
// With INSTANCE_HELPER_STOP set it ends as the shell does on a stop signal:
// "blocked" keeps the signals blocked for a while after it is the instance (a
// program's first moments), "handled" takes them at once; either way the end
// takes a while of exit work before the channel is released, and says
// "stopping" as it begins; "prompt" takes them just after it says it is the
// instance. "hang-held" and "hang-taken" are a start that hangs
// once it is the instance, its stops still blocked or taken by a handler whose
// loop never comes: it watches for unheeded stops from its first moments.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "halvorin/framework/deep_links.hpp"
#include "halvorin/framework/gtk/single_instance.hpp"
#include "halvorin/framework/stop_signals.hpp"

namespace {

volatile sig_atomic_t stop_asked = 0;
void on_stop(int) { stop_asked = 1; }

// As the program's own loop would: its handler first, then the instance's
// watch, which unblocks them.
void take_stops_over() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    halvorin::framework::gtk::SocketSingleInstance::watch_stop_signals();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace halvorin::framework;
    if (argc < 3) return 2;
    const char* stop_mode = std::getenv("INSTANCE_HELPER_STOP");
    if (stop_mode != nullptr) block_stop_signals();
    const bool hangs = stop_mode != nullptr && std::string_view(stop_mode).starts_with("hang");
    if (hangs) gtk::SocketSingleInstance::end_unheeded_stops();
    gtk::SocketSingleInstance instance(argv[2], std::filesystem::path(argv[1]));
    forward_launch_links(instance, {"halvorin"}, [](const std::string& payload) {
        std::printf("links %s\n", payload.c_str());
        std::fflush(stdout);
    });
    instance.on_second_launch([](const SecondLaunch& launch) {
        std::printf("launch cwd=%s args=%zu\n", launch.cwd.c_str(), launch.args.size());
        std::fflush(stdout);
    });
    SecondLaunch self;
    for (int i = 0; i < argc; ++i) {
        if (i == 1 || i == 2) continue;
        self.args.emplace_back(argv[i]);
    }
    char cwd[4096];
    self.cwd = getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "";
    auto role = instance.acquire(self);
    if (!role) {
        std::fprintf(stderr, "%s\n", role.error().text.c_str());
        return 1;
    }
    if (*role == InstanceRole::forwarded) return 0;
    if (stop_mode != nullptr && std::string_view(stop_mode) == "handled") take_stops_over();
    std::printf("primary\n");
    std::fflush(stdout);
    if (stop_mode != nullptr && std::string_view(stop_mode) == "prompt") take_stops_over();
    if (hangs) {
        if (std::string_view(stop_mode) == "hang-taken") take_stops_over();
        std::printf("hanging\n");
        std::fflush(stdout);
        while (true) ::pause();
    }
    if (stop_mode != nullptr) {
        if (std::string_view(stop_mode) == "blocked") {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            take_stops_over();
        }
        while (stop_asked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::printf("stopping\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        instance.release();
        std::printf("ended\n");
        std::fflush(stdout);
        return 0;
    }
    // Runs until the test ends it.
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}
