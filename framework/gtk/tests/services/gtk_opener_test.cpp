// The opener and the URL-handler registration against a private desktop: the
// test's own XDG folders with a handler program that writes down what it got.
// And the Exec lines of our entries as GLib itself reads and starts them.

#include <gtest/gtest.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "gtk_support.hpp"
#include "halvorin/framework/desktop_entry.hpp"
#include "halvorin/framework/gtk/opener.hpp"
#include "halvorin/framework/gtk/url_handler.hpp"

namespace halvorin::framework::gtk {
namespace {

using testing::spin_until;
using testing::TempFolder;

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A handler program for "halvorin-test" links that writes the link it got to
// `out`, registered in a private desktop under `home`. GIO reads the XDG
// folders once, on first use: each test using this runs in a process of its own.
fs::path install_test_handler(const fs::path& home, const fs::path& out) {
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    fs::path program = home / "handler with space";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << ".part'\nmv '" << out.string()
                           << ".part' '" << out.string() << "'\n";
    ::chmod(program.c_str(), 0755);
    UrlHandlerSpec desc{"halvorin-test-handler", "Halvorin test", program, {"halvorin-test"}, std::nullopt};
    auto installed = install_url_handler(desc);
    EXPECT_TRUE(installed) << installed.error().text;
    return program;
}

TEST(GtkOpener, OpensWithTheRegisteredHandlerWithoutAShell) {
    TempFolder home;
    fs::path out = home.path() / "opened.txt";
    install_test_handler(home.path(), out);
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("halvorin-test");
    ASSERT_NE(handler, nullptr);
    EXPECT_STREQ(g_app_info_get_id(handler), "halvorin-test-handler.desktop");
    g_object_unref(handler);

    GioOpener opener;
    // A link whose text would mean something to a shell reaches the handler as is.
    std::string url = "halvorin-test://auth/callback?code=a;b&state=$(touch%20x)";
    std::atomic<bool> done{false};
    Result<void> from_worker = error("not run");
    std::thread worker([&] {
        from_worker = opener.open_url(url);
        done = true;
    });
    EXPECT_TRUE(spin_until([&] { return done.load(); }));
    worker.join();
    ASSERT_TRUE(from_worker) << from_worker.error().text;
    ASSERT_TRUE(spin_until([&] { return fs::exists(out); }));
    EXPECT_EQ(read(out), url);
    fs::remove(out);

    // On the main thread the launch is started and the call returns at once.
    ASSERT_TRUE(opener.open_url("halvorin-test://open/notes"));
    ASSERT_TRUE(spin_until([&] { return fs::exists(out); }));
    EXPECT_EQ(read(out), "halvorin-test://open/notes");

    auto none = opener.open_url("halvorin-nothing://x");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "no application opens halvorin-nothing links");
    EXPECT_FALSE(opener.open_url("not a url"));
}

TEST(GtkOpener, ALaunchThatFailsOnTheMainThreadIsReportedToTheCallerAlone) {
    TempFolder home;
    fs::path out = home.path() / "opened.txt";
    fs::path program = install_test_handler(home.path(), out);
    GioOpener opener;
    std::optional<Result<void>> outcome;
    auto record = [&](Result<void> r) { outcome = std::move(r); };

    opener.open_url_async("halvorin-test://open/first", record);
    ASSERT_TRUE(spin_until([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    ASSERT_TRUE(spin_until([&] { return fs::exists(out); }));

    // A handler started through the session bus under a name nobody owns: the
    // launch starts, then fails, and only the caller hears of it.
    UrlHandlerSpec bus_handler{"org.halvorin.OpenerTest", "Halvorin test", program, {"halvorin-fail"}, std::nullopt};
    auto entry = install_url_handler(bus_handler);
    ASSERT_TRUE(entry) << entry.error().text;
    std::ofstream(*entry, std::ios::app) << "DBusActivatable=true\n";
    outcome.reset();
    std::string url = "halvorin-fail://auth/callback?code=secret-code";
    ::testing::internal::CaptureStderr();
    opener.open_url_async(url, record);
    bool ended = spin_until([&] { return outcome.has_value(); });
    std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    ASSERT_FALSE(*outcome);
    EXPECT_FALSE(outcome->error().text.empty());
    EXPECT_EQ(outcome->error().text.find("secret-code"), std::string::npos) << outcome->error().text;
    EXPECT_EQ(printed.find("secret-code"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("could not open"), std::string::npos) << printed;

    // A failure known before the launch also comes through the callback.
    outcome.reset();
    opener.open_url_async("halvorin-nothing://x", record);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().text, "no application opens halvorin-nothing links");
}

// Shortcuts and start at login name the program and its arguments; the URL
// handler names the program and "%u". Whatever the program's path holds, the
// entry passes the validator, GLib takes it, and the program starts with the
// arguments as given.
TEST(GtkDesktopEntry, GLibStartsTheProgramOfAnyPathWithItsArgumentsAsGiven) {
    TempFolder home;
    const fs::path out = home.path() / "started.txt";
    const fs::path entry = home.path() / "go.desktop";
    const std::string link = "halvorin://open/go";
    for (const std::string folder : {"plain", "a space", "quotes \" and '", "$HOME and `x`", "back\\slash", "100%",
                                     "all: \" ' $x ` \\ 100% a=b;c"}) {
        const fs::path program = home.path() / folder / "halvorin shell";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << out.string() << ".part'\nmv '"
                               << out.string() << ".part' '" << out.string() << "'\n";
        ::chmod(program.c_str(), 0755);
        for (const bool as_field_code : {false, true}) {
            const std::string exec = as_field_code ? exec_line(program.native(), {}, "%u")
                                                   : exec_line(program.native(), {link});
            std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Go\nExec=" << exec << "\n";
            const std::string check = "desktop-file-validate " + entry.string() + " > " + out.string() + ".words 2>&1";
            EXPECT_EQ(std::system(check.c_str()), 0) << exec;
            EXPECT_EQ(read(out.string() + ".words"), "") << exec;

            GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
            ASSERT_NE(info, nullptr) << "GLib refused Exec=" << exec;
            fs::remove(out);
            GList* links = as_field_code ? g_list_append(nullptr, const_cast<char*>(link.c_str())) : nullptr;
            GError* failure = nullptr;
            const bool launched = g_app_info_launch_uris(G_APP_INFO(info), links, nullptr, &failure);
            g_list_free(links);
            g_object_unref(info);
            ASSERT_TRUE(launched) << exec << ": " << (failure ? failure->message : "");
            ASSERT_TRUE(spin_until([&] { return fs::exists(out); })) << exec;
            EXPECT_EQ(read(out), program.string() + "\n" + link + "\n") << exec;
        }
    }
}

}  // namespace
}  // namespace halvorin::framework::gtk
