#pragma once
// Start at login: the program registered to start when the person logs in, with
// fixed launch arguments.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Registers the running program anew (its current path and arguments).
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

struct AutostartConfig {
    std::string app_id;                  // names the entry: "<app_id>.desktop"
    std::string name;                    // shown by the desktop's start-up settings
    std::filesystem::path executable;    // absolute
    std::vector<std::string> args;       // e.g. {"--background"}
    std::optional<std::filesystem::path> config_home;  // default: $XDG_CONFIG_HOME, else ~/.config
};

}  // namespace halvorin::framework
