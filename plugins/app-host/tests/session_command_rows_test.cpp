// The rows of the sign-in, push, tool-session, account and device-reset
// commands: their argument names and kinds, and the launcher-only rule, through
// the command channel as the launcher page calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "launcher_call_support.hpp"
#include "halvorin/framework/headless/cookies.hpp"

namespace halvorin::app_host {
namespace {

using namespace std::chrono_literals;

using testing::CommandCall;

// The table mixes answers and error texts in one column, and outcome() gives whichever the call
// produced. A null optional argument, such as callback, is accepted like an absent one, while a
// missing required key is named in the error.
TEST(SessionCommandRows, DecodeTheirArgumentsAndAnswer) {
    auto t = testing::start_command_test();
    ASSERT_TRUE(t);
    // Set before the calls, as the push rows below are expected to answer with this flag off.
    t->app().state().get<MacPush>().installed = false;
    t->app().state().manage<framework::Cookies>(std::make_shared<framework::headless::HeadlessCookies>());
    // Three different inputs must end in this one text: a callback address, a sign-in with the url
    // "u", and a user name with a space in it.
    const std::string refused = "not a page the launcher opens outside itself";
    const CommandCall calls[] = {
        {"take_app_sign_in", "{}", "null"},
        {"finish_app_sign_in", R"({"slug":"notes","callback":null})", "null"},
        {"finish_app_sign_in", R"({"slug":"notes","callback":"https://x.example/"})", refused},
        {"finish_app_sign_in", R"({"callback":"x"})", framework::missing_key_text("finish_app_sign_in", "slug")},
        {"push_token", "{}", "null"},
        {"push_signed_in", R"({"signedIn":false,"user":"u"})", "null"},
        {"push_signed_in", R"({"user":"u"})", framework::missing_key_text("push_signed_in", "signedIn")},
        {"push_registered", R"({"registered":true,"wanted":false})", "null"},
        {"push_registered", R"({"registered":true})", framework::missing_key_text("push_registered", "wanted")},
        {"tool_session_state", "{}", R"({"present":false})"},
        {"tool_sign_out", "{}", "null"},
        {"tool_sign_in", R"({"url":"u","authorization":"a","dpop":"d","replaces":null})", refused},
        {"tool_sign_in", R"({"url":"u","authorization":"a"})", framework::missing_key_text("tool_sign_in", "dpop")},
        {"app_account", R"({"user":"a b"})", refused},
        {"app_account", "{}", "null"},
    };
    for (const auto& c : calls) EXPECT_EQ(t->outcome(c.command, c.payload), c.answer) << c.command << " " << c.payload;
    // Depends on the order of the table: the last row calls app_account without a user, and that
    // leaves "-" in the file.
    EXPECT_EQ(t->dir().read("app-account"), "-");
    auto mistyped = t->error("app_account", R"({"user":5})");
    // Compares just the start of the text, up to the argument's name, so the wording of the detail
    // may change.
    EXPECT_TRUE(mistyped.starts_with(framework::invalid_argument_text("app_account", "user", ""))) << mistyped;
}

TEST(SessionCommandRows, OnlyTheLauncher) {
    auto t = testing::start_command_test();
    ASSERT_TRUE(t);
    // Opens the maps window first, so the calls below come from a window that exists.
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").body, "null");
    // The payloads hold all required keys with the right kinds, so a refusal can come from the
    // launcher rule alone and not from decoding.
    const std::pair<std::string, std::string> calls[] = {
        {"take_app_sign_in", "{}"},
        {"finish_app_sign_in", R"({"slug":"notes"})"},
        {"push_token", "{}"},
        {"push_signed_in", R"({"signedIn":false})"},
        {"push_registered", R"({"registered":true,"wanted":true})"},
        {"tool_session_state", "{}"},
        {"tool_sign_out", "{}"},
        {"tool_sign_in", R"({"url":"u","authorization":"a","dpop":"d"})"},
        {"app_account", "{}"},
        {"clear_device", "{}"},
    };
    for (const auto& [command, payload] : calls) {
        EXPECT_EQ(t->error(command, payload, "maps"), "only the launcher may do this") << command;
    }
}

// The command pauses on the application's own clock before it answers, so the test has to move
// that clock while the call is still running.
TEST(SessionCommandRows, ClearDeviceAnswersAfterItsPauses) {
    auto t = testing::start_command_test();
    ASSERT_TRUE(t);
    auto cookies = std::make_shared<framework::headless::HeadlessCookies>();
    t->app().state().manage<framework::Cookies>(cookies);
    // Runs on a second thread because the call blocks until its pauses are over, and this thread
    // has to advance the clock meanwhile.
    auto call = std::async(std::launch::async, [&] { return t->call("clear_device"); });
    // The clock is driven by hand: move it on until the call has passed both pauses.
    for (int i = 0; i < 500 && call.wait_for(10ms) != std::future_status::ready; ++i) {
        // Each pass first waits up to 10 ms of real time, which lets the call reach its next
        // pause, and then adds 100 ms of fake time. 500 passes give at most about 5 s real and 50
        // s fake.
        t->app().runtime().advance(100ms);
    }
    // A wait of zero only asks for the state, so a call that is still blocked after the loop fails
    // here.
    ASSERT_EQ(call.wait_for(0s), std::future_status::ready);
    auto answer = call.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "null");
    // Exactly one clearing is expected, in spite of the two pauses.
    EXPECT_EQ(cookies->times_cleared(), 1);
}

}  // namespace
}  // namespace halvorin::app_host
