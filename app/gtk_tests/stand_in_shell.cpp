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

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::ofstream out(folder / "started.part");
    out << "version " << STAND_IN_VERSION << "\npid " << ::getpid() << "\nexe " << exe.string() << "\nargs " << args
        << "\nlock " << (lock_is_free() ? "free" : "held") << "\n";
    out.close();
    fs::rename(folder / "started.part", folder / "started", ec);
    return out && !ec ? 0 : 1;
}
