// A process for the single-instance tests: acquires the channel and either
// prints "primary" and each later launch it is handed, or forwards its own
// arguments and ends with code 0.
//   instance_helper <folder> <app id> [args...]

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "halvorin/framework/deep_links.hpp"
#include "halvorin/framework/gtk/single_instance.hpp"

int main(int argc, char** argv) {
    using namespace halvorin::framework;
    if (argc < 3) return 2;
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
    std::printf("primary\n");
    std::fflush(stdout);
    // Runs until the test ends it.
    while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}
