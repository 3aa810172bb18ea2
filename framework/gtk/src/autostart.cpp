/*
 * Turns the program's start at login on and off through a single desktop entry in the autostart
 * folder under the config home. Enabling, disabling and asking all begin with entry_path, so an
 * unusable application id fails before the disk is touched. Nothing is remembered between calls:
 * the file is the record, so a change the desktop makes to it shows at the next is_enabled.
 */
#include "halvorin/framework/gtk/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "halvorin/framework/desktop_entry.hpp"

namespace halvorin::framework::gtk {

namespace fs = std::filesystem;

// The id becomes a file name, hence the check first: "org.example.App" gives
// autostart/org.example.App.desktop. A config_home in the configuration wins over the user's own.
Result<fs::path> XdgAutostart::entry_path() const {
    if (!valid_desktop_id(config_.app_id)) return error("not a usable application id: " + config_.app_id);
    fs::path home = config_.config_home ? *config_.config_home : user_config_home();
    return home / "autostart" / (config_.app_id + ".desktop");
}

std::string XdgAutostart::entry_text() const {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + escape_entry_value(config_.name) + "\n";
    text += "Exec=" + exec_line(config_.executable.string(), config_.args) + "\n";
    text += "Terminal=false\n";
    // Docks match the shell's windows to this entry by their class.
    text += "StartupWMClass=" + escape_entry_value(config_.app_id) + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<void> XdgAutostart::enable() {
    auto path = entry_path();
    if (!path) return path.error();
    if (!config_.executable.is_absolute()) return error("the program's path is not absolute");
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return error(path->parent_path().string() + ": " + ec.message());
    return write_file_replacing(path->string(), entry_text());
}

Result<void> XdgAutostart::disable() {
    auto path = entry_path();
    if (!path) return path.error();
    std::error_code ec;
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    fs::remove(*path, ec);
    if (ec) return error(path->string() + ": " + ec.message());
    return {};
}

Result<bool> XdgAutostart::is_enabled() {
    auto path = entry_path();
    if (!path) return path.error();
    std::error_code ec;
    auto status = fs::status(*path, ec);
    // A missing entry means off, not a failure; only a file that exists but cannot be opened is an
    // error.
    if (ec || !fs::is_regular_file(status)) return false;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return error(path->string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    // The desktop's own settings switch an entry off with these keys.
    if (entry_value(text.str(), "Hidden") == "true") return false;
    if (entry_value(text.str(), "X-GNOME-Autostart-enabled") == "false") return false;
    return true;
}

}  // namespace halvorin::framework::gtk
