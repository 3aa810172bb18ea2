// The program people start: a small front that hands a later launch to the
// running shell without loading GTK or WebKit, and otherwise becomes the full
// shell beside it (bin/halvorin-shell-gui), which settles its start itself. The
// first starts of a newly installed version run the full shell as a child the
// front watches, so a release that dies at start goes back by itself.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/framework/gtk/single_instance.hpp"
#include "halvorin/framework/paths.hpp"
#include "halvorin/framework/stop_signals.hpp"
#include "start_watch.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFullProgram = "halvorin-shell-gui";

std::string front_working_directory() {
    std::vector<char> buffer(4096);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    return buffer.data();
}

// The self-updater's probe of a new copy: only its own value counts.
bool is_probe() {
    const char* probe = std::getenv("HALVORIN_PROBE");
    return probe != nullptr && std::string_view(probe) == "1";
}

}  // namespace

// As the full program does: a stop that comes while this one hands over lets
// the hand-over finish, and one that comes before it becomes the full program
// stays pending there until that program's loop takes it.
HALVORIN_HOLD_STOP_SIGNALS_FROM_LOAD;

int main(int argc, char** argv) {
    // The probe must reach the new copy itself, never a running one.
    const bool probe = is_probe();
    // A start of a new version under watch takes this launch once it is up,
    // or the version gone back to does: never a second start beside it.
    if (!probe && argc > 0) halvorin::front::wait_for_watched_start(argv);
    if (!probe && argc > 0) {
        halvorin::framework::SecondLaunch launch{std::vector<std::string>(argv, argv + argc),
                                                 front_working_directory()};
        halvorin::framework::gtk::SocketSingleInstance instance(HALVORIN_APP_ID);
        auto taken = instance.hand_over_once(launch);
        if (taken && *taken) return 0;
    }
    // Beside this program, or beside its replacement when this file was
    // replaced in place, as by an update or a rebuild.
    auto self = halvorin::framework::Paths(HALVORIN_APP_ID).executable_path();
    if (!self) {
        std::fprintf(stderr, "could not start the shell: %s\n", self.error().text.c_str());
        return 1;
    }
    const fs::path full = self->parent_path() / kFullProgram;
    if (!probe) halvorin::front::watch_if_unconfirmed(*self, full, argv);
    ::execv(full.c_str(), argv);
    std::fprintf(stderr, "could not start %s: %s\n", full.c_str(), std::strerror(errno));
    return 1;
}
