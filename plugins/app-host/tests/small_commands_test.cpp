/*
 * Sends the small launcher commands through a test app with their JSON payloads and checks both
 * the answer and its effect. Commands with nothing to report answer "null", and failures are read
 * as text through error(). Effects are checked where they land: the window's title, the themes the
 * backend received, the handoff file and the slot in memory. The inbox test works the other way
 * round: it fills the app's state directly and takes the texts out by command.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_call_support.hpp"
#include "halvorin/app_host/small_commands.hpp"

namespace halvorin::app_host {
namespace {

using testing::start_command_test;

TEST(SmallCommands, SetAppTitleCleansTheTitle) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").status, 200);
    ASSERT_EQ(t->call("set_app_title", R"({"slug":"maps","title":"  Hello\u0007 World  "})").body, "null");
    EXPECT_EQ(t->w->window("maps")->title, "Hello World");
    ASSERT_EQ(t->call("set_app_title", R"({"slug":"maps","title":")" + std::string(100, 'x') + "\"}").body, "null");
    EXPECT_EQ(t->w->window("maps")->title, std::string(60, 'x'));

    // "notes" is a well-formed slug with no open window, while the capital in "Maps" fails the
    // slug rule itself.
    EXPECT_EQ(t->error("set_app_title", R"({"slug":"notes","title":"x"})"), "unknown app");
    EXPECT_EQ(t->error("set_app_title", R"({"slug":"Maps","title":"x"})"), "not an app slug");
    // A refusal by the window backend reaches the caller with its own text.
    t->backend().fail_next("maps", framework::headless::Op::set_title, "title refused");
    EXPECT_EQ(t->error("set_app_title", R"({"slug":"maps","title":"x"})"), "title refused");
}

TEST(SmallCommands, SetAppearanceTakesThreeExactWords) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    for (const char* mode : {"dark", "light", "system"}) {
        EXPECT_EQ(t->call("set_appearance", R"({"mode":")" + std::string(mode) + "\"}").body, "null") << mode;
    }
    // Case and blanks count: no word is trimmed or lowered before it is compared.
    for (const char* mode : {"Dark", " dark", "auto", ""}) {
        EXPECT_EQ(t->error("set_appearance", R"({"mode":")" + std::string(mode) + "\"}"),
                  "unknown appearance: " + std::string(mode));
    }
    // "system" reaches the backend as nullopt, meaning no forced theme. The list holds three
    // entries, so the four refused words were not passed on.
    EXPECT_EQ(t->backend().themes(), (std::vector<std::optional<framework::Theme>>{
                                         framework::Theme::dark, framework::Theme::light, std::nullopt}));
}

TEST(SmallCommands, ThemeColoursMustBeHex) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    // Only the last of the four colours varies, so a refusal shows that the check gets as far as
    // barDark.
    auto colours = [](const std::string& bad) {
        return R"({"accentLight":"#1a2B3c","accentDark":"#1a2B3c","barLight":"#1a2B3c","barDark":")" + bad + "\"}";
    };
    EXPECT_EQ(t->call("set_theme_colors", colours("#1a2B3c")).body, "null");
    // No "#", five digits, seven digits, and a letter outside a to f. Mixed case is fine, as the
    // accepted call shows.
    for (const char* bad : {"1a2b3c", "#1a2b3", "#1a2b3cd", "#1a2b3g"}) {
        EXPECT_EQ(t->error("set_theme_colors", colours(bad)), "theme colours must be #rrggbb") << bad;
    }
}

// Taking a text empties its inbox, so the second call answers null. The two inboxes do not affect
// each other.
TEST(SmallCommands, InboxesAreTakenOnce) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    put_text(t->app().state().get<MissedLinkInbox>(), "maps");
    put_text(t->app().state().get<AuthInbox>(), "halvorin://auth/callback?code=1");
    EXPECT_EQ(t->call("take_missed_link").body, R"("maps")");
    EXPECT_EQ(t->call("take_missed_link").body, "null");
    EXPECT_EQ(t->call("take_auth_callback").body, R"("halvorin://auth/callback?code=1")");
    EXPECT_EQ(t->call("take_auth_callback").body, "null");
}

TEST(SmallCommands, ListAppsFollowsOpenHideAndClose) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->call("list_apps").body, "[]");
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").status, 200);
    ASSERT_EQ(t->call("open_app", R"({"slug":"notes"})").status, 200);
    ASSERT_EQ(t->call("open_tool", R"({"slug":"calc"})").status, 200);
    // The app opened last comes first, and the tool window is left out.
    EXPECT_EQ(t->call("list_apps").body, R"(["notes","maps"])");
    ASSERT_EQ(t->call("hide_app", R"({"slug":"maps"})").body, "null");
    // Hiding changes neither membership nor order; only closing removes the app.
    EXPECT_EQ(t->call("list_apps").body, R"(["notes","maps"])");
    ASSERT_EQ(t->call("close_app", R"({"slug":"maps"})").body, "null");
    EXPECT_EQ(t->call("list_apps").body, R"(["notes"])");
}

TEST(SmallCommands, LauncherReadyIsFalseWithoutUpdateKeys) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->call("launcher_ready").body, "false");
}

TEST(SmallCommands, SetHandoffKeepsValidTokensOnly) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    // Copies the slot under its lock and lets go on return, so the next command can take the same
    // mutex.
    auto slot = [&] {
        std::lock_guard hold(t->state().handoff.mutex);
        return t->state().handoff.value;
    };
    EXPECT_EQ(t->call("set_handoff", R"({"value":"v1.AAAAAAAA.BBBBBBBB.1"})").body, "null");
    EXPECT_EQ(t->dir().read("handoff"), "v1.AAAAAAAA.BBBBBBBB.1 1700000000000");
    // File and slot carry the same token and the same time.
    EXPECT_EQ(slot(), (HandoffSlot{"v1.AAAAAAAA.BBBBBBBB.1", 1'700'000'000'000}));

    // Another version, a part one character short, and no value at all. Each answers null instead
    // of an error, yet clears both the file and the slot.
    for (const char* payload : {R"({"value":"v2.AAAAAAAA.BBBBBBBB.1"})", R"({"value":"v1.AAAAAAA.BBBBBBBB.1"})", "{}"}) {
        // A valid token is stored before each bad payload; otherwise the later checks would pass
        // with nothing to clear.
        ASSERT_EQ(t->call("set_handoff", R"({"value":"v1.AAAAAAAA.BBBBBBBB.0"})").body, "null");
        ASSERT_TRUE(t->dir().exists("handoff"));
        EXPECT_EQ(t->call("set_handoff", payload).body, "null") << payload;
        EXPECT_FALSE(t->dir().exists("handoff")) << payload;
        EXPECT_FALSE(slot()) << payload;
    }
}

TEST(SmallCommands, AFailedHandoffWriteKeepsTheOldSlot) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->call("set_handoff", R"({"value":"v1.AAAAAAAA.BBBBBBBB.1"})").body, "null");
    std::filesystem::remove(t->dir() / "handoff");
    // A folder with something in it cannot be replaced by a file, so the next write must fail. The
    // file had to be removed first to make room for it.
    std::filesystem::create_directories(t->dir() / "handoff" / "x");
    EXPECT_FALSE(t->error("set_handoff", R"({"value":"v1.CCCCCCCC.DDDDDDDD.1"})").empty());
    std::lock_guard hold(t->state().handoff.mutex);
    // The slot in memory changes only once the file is written, so the first token is still there.
    EXPECT_EQ(t->state().handoff.value->token, "v1.AAAAAAAA.BBBBBBBB.1");
}

}  // namespace
}  // namespace halvorin::app_host
