#pragma once
// Start at login on a Linux desktop: an entry in $XDG_CONFIG_HOME/autostart.

#include <filesystem>

#include "halvorin/framework/autostart.hpp"

namespace halvorin::framework::gtk {

class XdgAutostart : public Autostart {
public:
    explicit XdgAutostart(AutostartConfig config) : config_(std::move(config)) {}

    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

    // Where the entry lives; an error when the id is not a file name.
    Result<std::filesystem::path> entry_path() const;
    // The entry's text.
    std::string entry_text() const;

private:
    AutostartConfig config_;
};

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path user_config_home();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path user_data_home();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::filesystem::path user_cache_home();

}  // namespace halvorin::framework::gtk
