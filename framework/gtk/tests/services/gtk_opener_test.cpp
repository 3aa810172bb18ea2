// The opener and the URL-handler registration against a private desktop: the
// test's own XDG folders with a handler program that writes down what it got.

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "gtk_support.hpp"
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

TEST(GtkOpener, OpensWithTheRegisteredHandlerWithoutAShell) {
    TempFolder home;
    // GIO reads these once, on first use: this test runs in a process of its own.
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    fs::path out = home.path() / "opened.txt";
    fs::path program = home.path() / "handler with space";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << out.string() << ".part'\nmv '" << out.string()
                           << ".part' '" << out.string() << "'\n";
    ::chmod(program.c_str(), 0755);

    UrlHandlerSpec spec{"halvorin-test-handler", "Halvorin test", program, {"halvorin-test"}, std::nullopt};
    auto installed = install_url_handler(spec);
    ASSERT_TRUE(installed) << installed.error().text;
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

}  // namespace
}  // namespace halvorin::framework::gtk
