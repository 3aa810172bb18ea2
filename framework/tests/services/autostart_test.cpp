/*
 * Checks the desktop files that start the application at login and register it for its link
 * schemes. The autostart tests write into a temporary folder, either passed in directly or found
 * through XDG_CONFIG_HOME, and then read the entry back with entry_value. The enabled state
 * follows the file itself: it changes when the entry is written, removed or edited by someone
 * else. The URL handler test mostly works on the generated text and needs no folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "halvorin/framework/desktop_entry.hpp"
#include "halvorin/framework/gtk/autostart.hpp"
#include "halvorin/framework/gtk/url_handler.hpp"

namespace halvorin::framework::gtk {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and removes it with its contents when the test ends, even
// when an ASSERT returns early.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "halvorin-svc-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so it needs the string's
        // own writable buffer.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XdgAutostart, EnableWritesAQuotedEntryUnderXdgConfigHome) {
    TempFolder home;
    fs::path config = home.path() / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The last field, the folder, is left empty here, so the entry's place comes from
    // XDG_CONFIG_HOME.
    XdgAutostart autostart({"example.halvorin.shell", "Halvorin", "/opt/My Apps/halvorin", {"--background"}, {}});
    EXPECT_FALSE(*autostart.is_enabled());
    ASSERT_TRUE(autostart.enable());
    fs::path entry = config / "autostart" / "example.halvorin.shell.desktop";
    ASSERT_TRUE(fs::exists(entry));
    std::string text = read(entry);
    // The space in the program path forces the quotes; the plain argument stays bare.
    EXPECT_EQ(entry_value(text, "Exec"), "\"/opt/My Apps/halvorin\" --background");
    EXPECT_EQ(entry_value(text, "Type"), "Application");
    EXPECT_EQ(entry_value(text, "Name"), "Halvorin");
    // The windows' class is the application id, as is the entry's name.
    EXPECT_EQ(entry_value(text, "StartupWMClass"), "example.halvorin.shell");
    EXPECT_TRUE(*autostart.is_enabled());
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
    ASSERT_TRUE(autostart.enable());  // again: the same entry, rewritten
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(*autostart.is_enabled());
    EXPECT_TRUE(autostart.disable());  // nothing to remove is fine
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(XdgAutostart, AnEntryTheDesktopSwitchedOffIsNotEnabled) {
    TempFolder home;
    XdgAutostart autostart({"example.halvorin.shell", "Halvorin", "/usr/bin/halvorin", {"--background"}, home.path()});
    ASSERT_TRUE(autostart.enable());
    fs::path entry = home.path() / "autostart" / "example.halvorin.shell.desktop";
    // The temporary stream is flushed and closed at the end of this statement, so the next check
    // reads the finished file.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(*autostart.is_enabled());
}

TEST(XdgAutostart, RefusesIdsThatAreNotFileNamesAndRelativePrograms) {
    TempFolder home;
    XdgAutostart escape({"../../evil", "x", "/usr/bin/halvorin", {}, home.path()});
    EXPECT_FALSE(escape.enable());
    // There is no dereference here: the query itself fails for such an id, which differs from a
    // successful answer of false.
    EXPECT_FALSE(escape.is_enabled());
    XdgAutostart relative({"example.halvorin.shell", "x", "halvorin", {}, home.path()});
    EXPECT_FALSE(relative.enable());
    // The refusals come before anything is written, so not even an autostart folder is left
    // behind.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(UrlHandler, EntryNamesTheSchemesAndPassesTheLinkAsOneArgument) {
    UrlHandlerSpec desc{"example.halvorin.shell", "Halvorin", "/opt/a b/halvorin", {"halvorin"}, {}};
    std::string text = url_handler_entry(desc);
    EXPECT_EQ(entry_value(text, "MimeType"), "x-scheme-handler/halvorin;");
    // The %u stays outside the quotes because the desktop replaces it with the link; inside them
    // it would not be a reliable field code.
    EXPECT_EQ(entry_value(text, "Exec"), "\"/opt/a b/halvorin\" %u");
    EXPECT_EQ(entry_value(text, "StartupWMClass"), "example.halvorin.shell");
    desc.schemes = {"bad scheme"};
    EXPECT_FALSE(install_url_handler(desc));
}

}  // namespace
}  // namespace halvorin::framework::gtk
