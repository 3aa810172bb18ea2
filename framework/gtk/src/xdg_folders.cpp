/*
 * Works out the per-user config, data and cache folders from the XDG environment variables,
 * falling back to fixed places under the home folder; it only builds paths and creates nothing.
 */
#include <cstdlib>

#include "halvorin/framework/gtk/autostart.hpp"

namespace halvorin::framework::gtk {

namespace fs = std::filesystem;

namespace {

fs::path home_folder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? fs::path(home) : fs::path("/");
}

fs::path xdg_folder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // Relative values are invalid and ignored.
    if (value != nullptr && value[0] == '/') return fs::path(value);
    // With HOME=/home/u and XDG_DATA_HOME unset this gives /home/u/.local/share; with HOME empty
    // as well, /.local/share.
    return home_folder() / fallback;
}

}  // namespace

fs::path user_config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
fs::path user_data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
fs::path user_cache_home() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

}  // namespace halvorin::framework::gtk
