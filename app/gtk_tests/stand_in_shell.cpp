// Another version's shell in the self-update test: the version is built in, so
// this small stand-in plays that version's bin/halvorin-shell (a newer release,
// or the older copy a failed update goes back to). It answers the probe with
// its version; started for real, it writes what it is into
// <folder>/started (the folder follows "--update-test" in its arguments):
//
//   version <v>
//   pid <process id>
//   exe <the program file the kernel started>
//   args <arguments after the program name, space-separated>
//   lock free|held   (the shell's single-instance lock)
//
// When <folder>/abort names its version, it aborts instead, as a release that
// crashes at start (one line "<pid>" is added to <folder>/aborted first).
// When <folder>/hang says "<version> before" or "<version> after", it hangs
// instead, its stop signals held and watched as the real program's are,
// before or after it takes the single instance (one line "<pid>" is added to
// <folder>/hung once it hangs); "<version> held" makes it a slow start that
// finishes at SIGUSR1 (held_start). Every start that runs adds
// "<version> <pid>" to <folder>/runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "halvorin/framework/gtk/single_instance.hpp"
#include "halvorin/framework/stop_signals.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// Whether the restarted shell would be the first instance: nothing of the old
// process may still hold the lock.
bool lock_is_free() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return false;
    const fs::path lock = fs::path(runtime) / (std::string(HALVORIN_APP_ID) + ".lock");
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// As a set-up that never finishes: nothing ends it but a signal it does not
// hold, or the end of its watcher.
[[noreturn]] void hang(const fs::path& folder, bool as_instance) {
    halvorin::framework::block_stop_signals();
    // As the real program's run sequence does from its first moment.
    halvorin::framework::gtk::SocketSingleInstance::end_unheeded_stops();
    halvorin::framework::gtk::SocketSingleInstance instance(HALVORIN_APP_ID);
    if (as_instance) {
        auto role = instance.acquire({{"halvorin-shell"}, "/"});
        if (!role || *role != halvorin::framework::InstanceRole::primary) std::_Exit(3);
    }
    std::ofstream(folder / "hung", std::ios::app) << ::getpid() << "\n";
    while (true) ::pause();
}

// A slow start: it takes the single instance, noting each launch handed to it
// in <folder>/launches, and says it is held ("<pid>" in <folder>/held); it
// finishes its start (confirms it to a watching front) at SIGUSR1 and then
// runs until a stop signal.
[[noreturn]] void held_start(const fs::path& folder) {
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &go, nullptr);
    halvorin::framework::block_stop_signals();
    halvorin::framework::gtk::SocketSingleInstance instance(HALVORIN_APP_ID);
    instance.on_second_launch([folder](const halvorin::framework::SecondLaunch& launch) {
        std::string args;
        for (const auto& arg : launch.args) args += (args.empty() ? "" : " ") + arg;
        std::ofstream(folder / "launches", std::ios::app) << args << "\n";
    });
    auto role = instance.acquire({{"halvorin-shell"}, "/"});
    if (!role || *role != halvorin::framework::InstanceRole::primary) std::_Exit(3);
    std::ofstream(folder / "held", std::ios::app) << ::getpid() << "\n";
    int signal = 0;
    sigwait(&go, &signal);
    if (const char* watch = std::getenv("HALVORIN_START_WATCH")) {
        const int fd = std::atoi(watch);
        const char confirmed = 'c';
        if (::write(fd, &confirmed, 1) == 1) ::close(fd);
    }
    const sigset_t stops = halvorin::framework::stop_signals();
    sigwait(&stops, &signal);
    instance.release();
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* probe = std::getenv("HALVORIN_PROBE"); probe != nullptr && std::string_view(probe) == "1") {
        std::puts(STAND_IN_VERSION);
        return 0;
    }
    fs::path folder;
    std::string args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) args += ' ';
        args += argv[i];
        if (std::string_view(argv[i]) == "--update-test" && i + 1 < argc) folder = argv[i + 1];
    }
    if (folder.empty()) return 2;
    std::ifstream abort_mark(folder / "abort");
    std::string aborting;
    if (abort_mark && std::getline(abort_mark, aborting) && aborting == STAND_IN_VERSION) {
        std::ofstream(folder / "aborted", std::ios::app) << ::getpid() << "\n";
        std::abort();
    }
    std::ifstream hang_mark(folder / "hang");
    std::string hanging;
    if (hang_mark && std::getline(hang_mark, hanging) && hanging.starts_with(STAND_IN_VERSION " ")) {
        const std::string how = hanging.substr(std::string_view(STAND_IN_VERSION " ").size());
        if (how == "held") held_start(folder);
        hang(folder, how == "after");
    }
    std::ofstream(folder / "runs", std::ios::app) << STAND_IN_VERSION << " " << ::getpid() << "\n";
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // A name of its own: two starts may write at once.
    const fs::path part = folder / ("started." + std::to_string(::getpid()) + ".part");
    std::ofstream out(part);
    out << "version " << STAND_IN_VERSION << "\npid " << ::getpid() << "\nexe " << exe.string() << "\nargs " << args
        << "\nlock " << (lock_is_free() ? "free" : "held") << "\n";
    out.close();
    fs::rename(part, folder / "started", ec);
    return out && !ec ? 0 : 1;
}
