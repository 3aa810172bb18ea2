/*
 * Checks which account names are accepted, and how two launcher commands, system_account and
 * open_dev_app, answer good and bad input. The name table calls is_account_name directly, while
 * the command tests start a headless app and compare the answer as text, so a refusal is told
 * apart by its exact wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "app_support.hpp"
#include "body_support.hpp"
#include "halvorin/app_host/net.hpp"

namespace halvorin::app_host {
namespace {

using testing::answer_text;

TEST(AccountName, OneTo254BytesWithoutControls) {
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {std::string(254, 'a'), true},
        {std::string(255, 'a'), false},
        {"", false},
        {[] {
             // Each character here is two bytes, so 127 of them make 254 bytes and just fit: the
             // limit counts bytes, not characters.
             std::string s;
             for (int i = 0; i < 127; ++i) s += "\xc3\xa9";
             return s;
         }(),
         true},
        {[] {
             // 128 times two bytes is 256, over the limit at barely half as many characters.
             std::string s;
             for (int i = 0; i < 128; ++i) s += "\xc3\xa9";
             return s;
         }(),
         false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\x7f", false},
        {"a\xc2\x85", false},  // U+0085
        {"a\xc2\xa0z", true},  // U+00A0
        {"Zo\xc3\xab \xe6\x9d\xb1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_account_name(c.name), c.ok) << c.name;
}

TEST(AccountName, TheCommandChecksThenKeepsNothing) {
    auto test = testing::start_test_app();
    ASSERT_NE(test, nullptr);
    const framework::App& app = *test->app;
    EXPECT_EQ(answer_text(system_account(app, "_launcher", std::string(254, 'a'))), "null");
    EXPECT_EQ(answer_text(system_account(app, "_launcher", std::nullopt)), "null");
    EXPECT_EQ(answer_text(system_account(app, "_launcher", std::string("a\tb"))),
              "error: not a page the launcher opens outside itself");
    // A missing name is accepted from the launcher above, so this error comes from the caller's
    // label alone.
    EXPECT_EQ(answer_text(system_account(app, "notes", std::nullopt)), "error: only the launcher may do this");
}

TEST(DevApps, AreNeverOpened) {
    auto test = testing::start_test_app();
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(answer_text(open_dev_app(*test->app, "_launcher", "notes", "https://example.com/")),
              "error: not a page the launcher opens outside itself");
    // Empty strings get the same refusal as the well-formed https address above.
    EXPECT_EQ(answer_text(open_dev_app(*test->app, "_launcher", "", "")),
              "error: not a page the launcher opens outside itself");
    EXPECT_EQ(answer_text(open_dev_app(*test->app, "notes", "notes", "https://example.com/")),
              "error: only the launcher may do this");
}

}  // namespace
}  // namespace halvorin::app_host
