/*
 * Sends launcher commands as JSON text and checks the reply, which is the body "null" on success
 * or an error text. The effect of window commands is then read from the headless windows, and that
 * of external pages from the opener's record. Backend and opener failures are armed with fail_next
 * just before the command that should meet them.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher_call_support.hpp"
#include "halvorin/app_host/opening_commands.hpp"

namespace halvorin::app_host {
namespace {

using testing::start_command_test;

TEST(WindowCommands, CheckTheSlugFirst) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    for (const char* command : {"open_app", "open_tool", "show_app", "hide_app", "close_app"}) {
        for (const std::string& slug : std::vector<std::string>{"xn--maps", std::string(64, 'a'), "Maps", "maps-", ""}) {
            // All five commands give the same text, so the slug is judged before any lookup: a
            // lookup that finds no app would answer "unknown app" instead.
            EXPECT_EQ(t->error(command, R"({"slug":")" + slug + "\"}"), "not an app slug") << command << " " << slug;
        }
    }
    EXPECT_TRUE(t->backend().window_labels().size() == 1);  // the launcher only
}

TEST(WindowCommands, OpenShowHideAndClose) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->error("open_app", R"({"slug":"weather"})"), "unknown app");
    // A path that begins with two slashes resolves to another host in a URL, so a leading slash
    // alone is not enough to be accepted.
    EXPECT_EQ(t->error("open_app", R"({"slug":"maps","path":"//evil.example/"})"), "not a path inside the app");
    EXPECT_EQ(t->call("open_app", R"({"slug":"u-mine"})").body, "null");  // the person's own apps always resolve

    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").body, "null");
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps","path":"/list"})").body, "null");
    EXPECT_EQ(t->w->window("maps")->history.size(), 2u);  // one window, sent on
    // The address joins the app's origin, the path from the command and a from=shell query that
    // the command itself did not carry.
    EXPECT_EQ(t->w->current_url("maps"), "https://maps.apps.halvorin.example/list?from=shell");

    ASSERT_EQ(t->call("hide_app", R"({"slug":"maps"})").body, "null");
    EXPECT_FALSE(t->w->window("maps")->visible);
    ASSERT_EQ(t->call("show_app", R"({"slug":"maps"})").body, "null");
    auto shown = t->w->window("maps");
    EXPECT_TRUE(shown->visible);
    EXPECT_TRUE(shown->focused);
    // Showing brings the page back as it was left: no reload, and the history still holds just the
    // two entries made by the opens above.
    EXPECT_EQ(shown->reloads, 0);
    EXPECT_EQ(shown->history.size(), 2u);

    t->backend().fail_next("maps", framework::headless::Op::show, "show refused");
    EXPECT_EQ(t->error("show_app", R"({"slug":"maps"})"), "show refused");
    t->backend().fail_next("maps", framework::headless::Op::hide, "hide refused");
    EXPECT_EQ(t->error("hide_app", R"({"slug":"maps"})"), "hide refused");
    t->backend().fail_next("maps", framework::headless::Op::destroy, "destroy refused");
    EXPECT_EQ(t->error("close_app", R"({"slug":"maps"})"), "destroy refused");
    // A refused destroy keeps the window, so the close can be tried again; the armed failure is
    // used up and the next close succeeds.
    EXPECT_TRUE(t->w->window("maps"));

    ASSERT_EQ(t->call("close_app", R"({"slug":"maps"})").body, "null");
    EXPECT_FALSE(t->w->window("maps"));
    EXPECT_EQ(t->error("show_app", R"({"slug":"maps"})"), "unknown app");
    EXPECT_EQ(t->error("hide_app", R"({"slug":"maps"})"), "unknown app");
    // Closing a window that is already gone succeeds, unlike show and hide, so a close can be
    // repeated without an error.
    EXPECT_EQ(t->call("close_app", R"({"slug":"maps"})").body, "null");
}

TEST(WindowCommands, OpenToolHasNoBuiltInToolHere) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->error("open_tool", R"({"slug":"app-builder"})"), "unknown app");
    ASSERT_EQ(t->call("open_tool", R"({"slug":"calc","name":"Calc"})").body, "null");
    // The name in the command does not win for calc: "Calc" was sent and the title is
    // "Calculator". The tool "other" below does take its title from the command.
    EXPECT_EQ(t->w->window("_tool-calc")->setup.desc.title, "Calculator");
    ASSERT_EQ(t->call("open_tool", R"({"slug":"other","name":"Other tool"})").body, "null");
    EXPECT_EQ(t->w->window("_tool-other")->setup.desc.title, "Other tool");
    // The calc window is already open, so this open_tool has to focus it, and a refused focus
    // becomes the command's error.
    t->backend().fail_next("_tool-calc", framework::headless::Op::focus, "focus refused");
    EXPECT_EQ(t->error("open_tool", R"({"slug":"calc"})"), "focus refused");
}

TEST(ExternalPages, FollowTheStoreChannel) {
    const std::string web = "https://halvorin.example";
    const std::string play = "https://play.google.com/store/account/subscriptions?sku=pro&package=" + std::string(build::application_id());
    struct Case {
        std::string url;
        bool direct, on_play, appstore;
    };
    // Each row holds the expected answers for direct, play and appstore. Account and pricing pages
    // count only on direct, the subscription page on all but appstore, and terms, privacy and
    // short lower-case names on all three. A trailing slash, an added query, an upper-case letter,
    // another host, plain http or one extra character on the subscription address makes all three
    // false. A name of 63 characters passes and one of 64 fails.
    const Case cases[] = {
        {web + "/account", true, false, false},
        {web + "/account/profile", true, false, false},
        {web + "/account/builder", true, false, false},
        {web + "/pricing", true, false, false},
        {web + "/terms", true, true, true},
        {web + "/privacy/health-data", true, true, true},
        {play, true, true, false},
        {web + "/maps-", true, true, true},
        {web + "/account/", false, false, false},
        {web + "/account?x=1", false, false, false},
        {web + "/Maps", false, false, false},
        {web + "/" + std::string(64, 'a'), false, false, false},
        {web + "/" + std::string(63, 'a'), true, true, true},
        {"https://api.halvorin.example/terms", false, false, false},
        {"http://halvorin.example/terms", false, false, false},
        {play + "x", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_external_page(StoreChannel::direct, c.url), c.direct) << c.url;
        EXPECT_EQ(is_external_page(StoreChannel::play, c.url), c.on_play) << c.url;
        EXPECT_EQ(is_external_page(StoreChannel::appstore, c.url), c.appstore) << c.url;
    }
}

TEST(ExternalPages, OpenedThroughTheOpener) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->error("open_external", R"({"url":"https://halvorin.example/account/"})"),
              "not a page the launcher opens outside itself");
    EXPECT_EQ(t->call("open_external", R"({"url":"https://halvorin.example/maps-"})").body, "null");
    t->w->opener->fail_next("open", "no browser");
    EXPECT_EQ(t->error("open_external", R"({"url":"https://halvorin.example/terms"})"), "no browser");
    // Neither the refused address nor the one whose opening failed is recorded.
    EXPECT_EQ(t->w->opener->opened(), (std::vector<std::string>{"https://halvorin.example/maps-"}));
}

}  // namespace
}  // namespace halvorin::app_host
