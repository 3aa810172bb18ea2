#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "halvorin/app/config.hpp"
#include "halvorin/app/lib.hpp"
#include "halvorin/framework/stop_signals.hpp"

// Before anything else, libraries included: a stop that comes early waits for the loop.
HALVORIN_HOLD_STOP_SIGNALS_FROM_LOAD;

int main() {
    // The self-updater's probe of a new copy: its version, before any plugin,
    // file or window is made.
    if (const char* probe = std::getenv("HALVORIN_PROBE"); probe != nullptr && std::string_view(probe) == "1") {
        const std::string_view version = halvorin::build::kVersion;
        std::printf("%.*s\n", static_cast<int>(version.size()), version.data());
        return 0;
    }
    halvorin::app::run_shell();
}
