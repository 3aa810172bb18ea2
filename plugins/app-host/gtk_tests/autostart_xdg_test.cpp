// The start-at-login commands on the desktop's own service: a real entry under
// a temporary XDG_CONFIG_HOME.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app_support.hpp"
#include "body_support.hpp"
#include "halvorin/app_host/shell_info.hpp"
#include "halvorin/framework/desktop_entry.hpp"
#include "halvorin/framework/gtk/autostart.hpp"

namespace halvorin::app_host {
namespace {

// Drives the commands as the launcher would and checks both their answers and the file on disk, so
// an answer that merely echoes the request would not pass.
TEST(AutostartXdg, EnablingWritesTheEntryWithBackgroundAndDisablingRemovesIt) {
    testing::TempDir home;
    const auto config_home = home / "config";
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    // The variable is set before the app and the autostart service exist, so neither can pick up
    // the real user's configuration folder.
    auto test = testing::start_test_app();
    ASSERT_NE(test, nullptr);
    framework::AutostartConfig config{"example.halvorin.shell", "Halvorin", "/opt/halvorin/halvorin", {"--background"}, {}};
    ASSERT_TRUE(test->app->state().manage<framework::Autostart>(
        std::make_shared<framework::gtk::XdgAutostart>(config)));

    // The file name is the configured id, example.halvorin.shell, with ".desktop" added.
    const auto entry = config_home / "autostart" / "example.halvorin.shell.desktop";
    EXPECT_EQ(testing::answer_text(set_autostart(*test->app, "_launcher", true)), R"({"supported":true,"enabled":true})");
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Exec is the program path followed by the configured argument, separated by a space.
    EXPECT_EQ(framework::entry_value(text, "Exec"), "/opt/halvorin/halvorin --background");
    // Asks again through the separate state command, which has to agree with what enabling
    // answered.
    EXPECT_EQ(testing::answer_text(autostart_state(*test->app, "_launcher")), R"({"supported":true,"enabled":true})");

    EXPECT_EQ(testing::answer_text(set_autostart(*test->app, "_launcher", false)),
              R"({"supported":true,"enabled":false})");
    // Disabling has to delete the entry, not just mark it as off.
    EXPECT_FALSE(std::filesystem::exists(entry));
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace halvorin::app_host
