// The usage, crash, shell-information, own-app, grant and account commands
// through the dispatcher: their rows decode the arguments the launcher sends.

#include <gtest/gtest.h>

#include <string>

#include "halvorin/core/usage.hpp"
#include "launcher_call_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::start_command_test;

// One host serves the whole sequence, so the order of calls matters: the app u-ab that
// set_user_apps stores is the one whose name list_grants prints further down.
TEST(RecordCommandRows, DecodeTheirArgumentsAndAnswer) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    const std::int64_t now = command_now_ms(t->app());
    // The stretch began 10 s before the host's own now and lasted 5,000 ms, which usage_records
    // answers as 5 seconds. The record id follows from app, start and length, so the test can work
    // it out before asking.
    t->dir().write("usage.jsonl", stretch_line(Stretch{"notes", now - 10'000, 5'000, 1}));
    const std::string id = usage_record_id("notes", now - 10'000, 5'000);
    EXPECT_EQ(t->call("usage_records").body, R"([{"id":")" + id + R"(","at":)" + std::to_string(now - 10'000) +
                                                 R"(,"app":"notes","seconds":5,"visits":1}])");
    // A value of the wrong type is refused with the command, the key and both types named.
    EXPECT_EQ(t->error("usage_done", R"({"ids":"x"})"),
              framework::invalid_argument_text("usage_done", "ids", "expected an array of strings, found a string"));
    EXPECT_EQ(t->call("usage_done", R"({"ids":[")" + id + R"("]})").body, "null");
    // Once the only record has been acknowledged by its id, no file of taken records stays behind.
    EXPECT_FALSE(t->dir().exists("usage.taken.jsonl"));
    EXPECT_EQ(t->call("usage_clear").body, "null");
    EXPECT_EQ(t->error("crash_done", "{}"), framework::missing_key_text("crash_done", "ids"));

    EXPECT_EQ(t->error("set_autostart", "{}"), framework::missing_key_text("set_autostart", "enabled"));
    auto info = json::parse_strict(t->call("shell_info").body);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["platform"], "macos");

    // An app may come as a bare array, read by position: slug first, then name, category and
    // colour. The answer is 1 for the one app.
    EXPECT_EQ(t->call("set_user_apps", R"({"apps":[["u-ab","Mine","game","#A1B2C3"]]})").body, "1");
    // The object form is decoded by field name, and the error counts items from 0.
    EXPECT_EQ(t->error("set_user_apps", R"({"apps":[{"slug":"u-cd","name":"X","category":"app"}]})"),
              framework::invalid_argument_text("set_user_apps", "apps", "item 0: missing field `themeColor`"));
    {
        // The refused call above must leave the earlier map as it was, so u-ab is still the only
        // entry. The block ends the lock before the next command runs on the same state.
        std::lock_guard lock(t->state().user_apps.mutex);
        ASSERT_EQ(t->state().user_apps.value.size(), 1u);
        EXPECT_EQ(t->state().user_apps.value.begin()->first, "u-ab");
    }

    // The payload has no state either, yet the answer is about the slug's type.
    EXPECT_EQ(t->error("set_grant", R"({"slug":5,"capability":"camera"})"),
              framework::invalid_argument_text("set_grant", "slug", "expected a string, found a number"));
    EXPECT_EQ(t->call("set_grant", R"({"slug":"u-ab","capability":"camera","state":"denied"})").body, "null");
    EXPECT_EQ(t->call("list_grants").body,
              R"({"grants":[{"slug":"u-ab","name":"Mine","capability":"camera","label":"Camera","state":"denied"}]})");
    // A null state is a valid argument here, unlike the number given as slug above.
    EXPECT_EQ(t->call("set_grant", R"({"slug":"u-ab","capability":"camera","state":null})").body, "null");
    EXPECT_EQ(t->call("request_access", R"({"capability":"notification"})").body,
              R"({"capability":"notification","state":"granted"})");
    EXPECT_EQ(t->call("open_permission_settings").body, "null");

    EXPECT_EQ(t->call("system_account", R"({"name":null})").body, "null");
    EXPECT_EQ(t->error("system_account", R"({"name":5})"),
              framework::invalid_argument_text("system_account", "name", "expected a string, found a number"));
    EXPECT_EQ(t->error("open_dev_app", R"({"slug":"notes"})"), framework::missing_key_text("open_dev_app", "url"));
    // The url is a string, so decoding succeeds and the command's own check refuses it. That is
    // why the text is not an invalid-argument one.
    EXPECT_EQ(t->error("open_dev_app", R"({"slug":"notes","url":"x"})"),
              "not a page the launcher opens outside itself");
}

// The same commands are refused when a window other than the launcher sends them.
TEST(RecordCommandRows, RefuseAppWindows) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").body, "null");
    // The payloads carry the keys and types the commands expect, so the refusal can only come from
    // who is asking and not from the arguments.
    const std::pair<const char*, const char*> calls[] = {
        {"usage_records", "{}"},
        {"usage_done", R"({"ids":[]})"},
        {"usage_clear", "{}"},
        {"crash_records", "{}"},
        {"crash_done", R"({"ids":[]})"},
        {"crash_clear", "{}"},
        {"shell_info", "{}"},
        {"set_autostart", R"({"enabled":true})"},
        {"autostart_state", "{}"},
        {"set_user_apps", R"({"apps":[]})"},
        {"set_grant", R"({"slug":"maps","capability":"camera","state":"granted"})"},
        {"list_grants", "{}"},
        {"request_access", R"({"capability":"camera"})"},
        {"system_access", "{}"},
        {"open_permission_settings", "{}"},
        {"system_account", R"({"name":"A"})"},
        {"open_dev_app", R"({"slug":"maps","url":"https://x/"})"},
    };
    for (auto [command, payload] : calls) {
        EXPECT_EQ(t->error(command, payload, "maps"), "only the launcher may do this") << command;
    }
    // The set_grant row asks for camera access on behalf of maps itself. No grants file proves
    // that the refusal came before anything was written.
    EXPECT_FALSE(t->dir().exists("grants.json"));
}

}  // namespace
}  // namespace halvorin::app_host
