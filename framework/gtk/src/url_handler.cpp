/*
 * Registers a program as the desktop's default handler for URL schemes. install_url_handler checks
 * the spec, writes the text from url_handler_entry into the applications folder, then loads that
 * file through GIO and makes it the default for each scheme in turn. The checks come before
 * anything touches the disk, so a rejected spec leaves no file behind.
 */
#include "halvorin/framework/gtk/url_handler.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <system_error>

#include "halvorin/framework/desktop_entry.hpp"
#include "halvorin/framework/gtk/autostart.hpp"

namespace halvorin::framework::gtk {

namespace fs = std::filesystem;

namespace {

// A letter first, then letters, digits, "+", "-" or ".": "web+app" passes, "1app" and "my_app" do
// not. This also keeps ";" and line breaks out of the MimeType list.
bool valid_scheme(const std::string& scheme) {
    if (scheme.empty() || !g_ascii_isalpha(scheme[0])) return false;
    for (char c : scheme) {
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

std::string url_handler_entry(const UrlHandlerSpec& desc) {
    std::string types;
    // Schemes "foo" and "bar" give "x-scheme-handler/foo;x-scheme-handler/bar;". They go in
    // unescaped, so a direct caller must have checked them.
    for (const auto& scheme : desc.schemes) types += "x-scheme-handler/" + scheme + ";";
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + escape_entry_value(desc.name) + "\n";
    // Launchers replace the field code %u with the one URL being opened.
    text += "Exec=" + exec_line(desc.executable.string(), {}, "%u") + "\n";
    text += "Terminal=false\n";
    // Docks match the shell's windows to this entry by their class.
    text += "StartupWMClass=" + escape_entry_value(desc.desktop_id) + "\n";
    // Keeps the entry out of application menus while it can still handle its types.
    text += "NoDisplay=true\n";
    text += "MimeType=" + types + "\n";
    return text;
}

Result<fs::path> install_url_handler(const UrlHandlerSpec& desc) {
    if (!valid_desktop_id(desc.desktop_id)) return error("not a usable desktop id: " + desc.desktop_id);
    if (!desc.executable.is_absolute()) return error("the program's path is not absolute");
    if (desc.schemes.empty()) return error("no scheme to register");
    for (const auto& scheme : desc.schemes) {
        if (!valid_scheme(scheme)) return error("not a URL scheme: " + scheme);
    }
    fs::path folder = (desc.data_home ? *desc.data_home : user_data_home()) / "applications";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return error(folder.string() + ": " + ec.message());
    fs::path file = folder / (desc.desktop_id + ".desktop");
    auto written = write_file_replacing(file.string(), url_handler_entry(desc));
    if (!written) return written.error();

    // GIO reads the entry back from disk, so the file must be written by now.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (info == nullptr) return error(file.string() + ": the desktop does not take the entry (is the program there?)");
    for (const auto& scheme : desc.schemes) {
        GError* failure = nullptr;
        std::string type = "x-scheme-handler/" + scheme;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &failure)) {
            // The message belongs to the error, so it is copied before the error is freed.
            std::string text = failure->message;
            g_clear_error(&failure);
            g_object_unref(info);
            return error(type + ": " + text);
        }
    }
    g_object_unref(info);
    return file;
}

}  // namespace halvorin::framework::gtk
