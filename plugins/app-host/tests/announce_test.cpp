#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher_call_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::start_command_test;

std::vector<std::pair<std::string, bool>> launcher_announcements(testing::CommandTest& t) {
    std::vector<std::pair<std::string, bool>> out;
    const auto window = t.w->window(std::string(kLauncherLabel));
    if (!window) return out;
    for (const auto& a : window->announcements) out.emplace_back(a.text, a.urgent);
    return out;
}

// Every call is a message said again, the same words included; control
// characters never reach the screen reader, and a long text ends on a whole
// character.
TEST(Announce, TheLauncherWindowSaysEachMessage) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    const std::string pin = R"({"text":"Couldn't pin Notes. Please try again.","urgent":true})";
    EXPECT_EQ(t->call("announce", pin).body, "null");
    EXPECT_EQ(t->call("announce", pin).body, "null");
    EXPECT_EQ(t->call("announce", R"({"text":"Try 2\nof 8\u0007","urgent":false})").body, "null");
    std::string long_text(599, 'a');
    long_text += "\u00e9\u00e9";  // two bytes each: the first crosses the limit
    EXPECT_EQ(t->call("announce", R"({"text":")" + long_text + R"(","urgent":false})").body, "null");
    EXPECT_EQ(launcher_announcements(*t), (std::vector<std::pair<std::string, bool>>{
                            {"Couldn't pin Notes. Please try again.", true},
                            {"Couldn't pin Notes. Please try again.", true},
                            {"Try 2 of 8 ", false},
                            {std::string(599, 'a'), false}}));
    EXPECT_NE(t->error("announce", R"({"text":"x"})"), "");
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").status, 200);
    EXPECT_EQ(t->error("announce", R"({"text":"x","urgent":true})", "maps"), "only the launcher may do this");
    EXPECT_EQ(launcher_announcements(*t).size(), 4u);
}

}  // namespace
}  // namespace halvorin::app_host
