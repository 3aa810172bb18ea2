#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "halvorin/app/config.hpp"
#include "halvorin/app/lib.hpp"
#include "halvorin/framework/stop_signals.hpp"

int main() {
    // Before anything else: a stop that comes early waits for the loop.
    halvorin::framework::block_stop_signals();
    // The self-updater's probe of a new copy: its version, before any plugin,
    // file or window is made.
    if (const char* probe = std::getenv("HALVORIN_PROBE"); probe != nullptr && std::string_view(probe) == "1") {
        const std::string_view version = halvorin::build::kVersion;
        std::printf("%.*s\n", static_cast<int>(version.size()), version.data());
        return 0;
    }
    halvorin::app::run_shell();
}
