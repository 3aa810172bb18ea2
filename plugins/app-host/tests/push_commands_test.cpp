/*
 * Drives the push commands for fetching a token, reporting sign-in and confirming registration
 * against a fake system that counts calls. Tokens and errors pass through a slot in the app's
 * MacPush state, guarded by a mutex, and a condition variable wakes a push_token call that is
 * waiting. The tests play the system's part by filling that slot, from a second thread where a
 * call is already waiting. The last group reads the push environment out of a provisioning profile
 * beside the executable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app_support.hpp"
#include "halvorin/app_host/net.hpp"
#include "halvorin/app_host/push_state.hpp"

namespace halvorin::app_host {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::start_test_app;

// Folds the answer and the error into one string, so a single comparison covers both. An answer
// without a token is "null", while an error reads as a sentence.
std::string push_text_of(const Result<json::OrderedJson, HostError>& answer) {
    return answer ? json::dump_compact(*answer) : describe_host_error(answer.error());
}

// The system side as an application bundle sees it; counts the calls.
class FakePushSystem final : public macos_push::PushSystem {
public:
    // Kept changeable so that a test can move the app out of its bundle.
    std::optional<std::string> identifier = "example.halvorin.shell";
    std::string path = "/Applications/Halvorin.app";
    // Atomic because push_token counts up on one thread while the test polls from another.
    std::atomic<int> registrations{0};
    std::atomic<int> unregistrations{0};

    std::optional<std::string> bundle_identifier() override { return identifier; }
    std::string bundle_path() override { return path; }
    bool has_app_delegate() override { return true; }
    bool add_delegate_method(std::string_view) override { return true; }
    void install_center_delegate() override {}
    void register_for_remote_notifications() override { ++registrations; }
    void unregister_for_remote_notifications() override { ++unregistrations; }
};

// At 64 characters this is the shortest length accepted; 63 is turned down below.
const std::string kPushToken(64, 'a');

struct PushCommands : ::testing::Test {
    std::unique_ptr<testing::TestApp> test = start_test_app();
    FakePushSystem system;
    MacPush& push() const { return test->app->state().get<MacPush>(); }
    // Changes the slot under its mutex and notifies after releasing it, so a waiting call cannot
    // miss the change. The old error is cleared because a stored error would end the wait with
    // null.
    void store_token(std::string token) {
        {
            std::lock_guard lock(push().slot.mutex);
            push().slot.value.token = std::move(token);
            push().slot.value.error.reset();
        }
        push().cond.notify_all();
    }
    void store_error(std::string error) {
        {
            std::lock_guard lock(push().slot.mutex);
            push().slot.value.error = std::move(error);
        }
        push().cond.notify_all();
    }
    // The wait is an upper limit, not a delay: a stored token or error ends it early.
    std::string token(std::chrono::milliseconds wait = 10s) {
        return push_text_of(push_token(*test->app, "_launcher", system, wait));
    }
    std::string sign_out() { return push_text_of(push_signed_in(*test->app, "_launcher", false, std::nullopt, system)); }
};

TEST_F(PushCommands, NotInstalledAnswersNullAtOnceAndPostsNothing) {
    push().installed = false;
    // Nothing is stored and the limit is ten seconds, so the null comes from the installed flag
    // and not from a wait; the system is not asked to register either.
    EXPECT_EQ(token(), "null");
    EXPECT_EQ(system.registrations, 0);
    EXPECT_FALSE(push().registered);
    EXPECT_EQ(push_text_of(push_signed_in(*test->app, "_launcher", true, std::nullopt, system)), "null");
    EXPECT_EQ(push_text_of(push_registered(*test->app, "_launcher", true, false, std::nullopt)), "null");
}

TEST_F(PushCommands, OnlyTheLauncher) {
    EXPECT_EQ(push_text_of(push_token(*test->app, "notes", system)), "only the launcher may do this");
    EXPECT_EQ(push_text_of(push_signed_in(*test->app, "_tool-x", false, std::nullopt, system)),
              "only the launcher may do this");
    EXPECT_EQ(push_text_of(push_registered(*test->app, "", true, true, false)), "only the launcher may do this");
    // The label is checked before anything else has an effect, so a refused caller causes no
    // registration.
    EXPECT_EQ(system.registrations, 0);
}

TEST_F(PushCommands, TokenArrivingDuringTheWaitEndsIt) {
    auto call = std::async(std::launch::async, [&] { return token(10s); });
    // Waiting for the registration makes sure the call is under way before the token is stored;
    // otherwise the token could be there from the start.
    ASSERT_TRUE(eventually([&] { return system.registrations == 1; }));
    std::thread([&] { store_token(kPushToken); }).join();
    // Five seconds is less than the call's own limit of ten, so a call that missed the wake-up
    // would fail here.
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), R"({"token":")" + kPushToken + R"(","platform":"macos"})");
    EXPECT_TRUE(push().registered);
    // Kept: the next call answers at once and registers again.
    EXPECT_EQ(token(0ms), R"({"token":")" + kPushToken + R"(","platform":"macos"})");
    EXPECT_EQ(system.registrations, 2);
}

TEST_F(PushCommands, NoTokenWithinTheLimitIsNull) {
    // Running out of time is an ordinary empty answer and not an error.
    EXPECT_EQ(token(50ms), "null");
    EXPECT_EQ(system.registrations, 1);
}

TEST_F(PushCommands, TokensOfUnusualLengthAreNull) {
    // The lengths sit just outside the accepted range of 64 to 200, and 200 itself passes below.
    for (std::size_t size : {63u, 201u}) {
        store_token(std::string(size, 'b'));
        EXPECT_EQ(token(0ms), "null") << size;
    }
    store_token(std::string(200, 'c'));
    EXPECT_NE(token(0ms), "null");
}

TEST_F(PushCommands, StoredErrorEndsTheWaitUntilASignOutClearsIt) {
    auto call = std::async(std::launch::async, [&] { return token(10s); });
    ASSERT_TRUE(eventually([&] { return system.registrations == 1; }));
    std::thread([&] { store_error("no network"); }).join();
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    // The caller sees only null; the stored error text is not passed on.
    EXPECT_EQ(call.get(), "null");
    // Still registered: the error stays and the next call ends at once.
    EXPECT_EQ(token(10s), "null");

    // After a sign-out the next call starts afresh and must wait for a token.
    EXPECT_EQ(sign_out(), "null");
    EXPECT_EQ(system.unregistrations, 1);
    EXPECT_FALSE(push().registered);
    // This null comes from the time limit. It looks the same as the null of a stored error, so the
    // slot is read below to show that the error is gone.
    EXPECT_EQ(token(30ms), "null");
    {
        std::lock_guard lock(push().slot.mutex);
        EXPECT_FALSE(push().slot.value.error);
    }
}

TEST_F(PushCommands, SignOutForgetsTheTokenOnce) {
    store_token(kPushToken);
    EXPECT_NE(token(0ms), "null");
    // Reporting a sign-in leaves the registration and the token alone; only signing out
    // unregisters.
    EXPECT_EQ(push_text_of(push_signed_in(*test->app, "_launcher", true, "acct", system)), "null");
    EXPECT_EQ(system.unregistrations, 0);
    EXPECT_EQ(sign_out(), "null");
    EXPECT_EQ(system.unregistrations, 1);
    {
        std::lock_guard lock(push().slot.mutex);
        EXPECT_FALSE(push().slot.value.token);
    }
    // Already signed out: nothing more.
    EXPECT_EQ(sign_out(), "null");
    EXPECT_EQ(system.unregistrations, 1);
    // The token was forgotten, so this call waits for a new one and runs out of time.
    EXPECT_EQ(token(20ms), "null");
}

TEST_F(PushCommands, ClosuresTouchTheSystemOnlyFromAnAppBundle) {
    // With a path outside an application bundle a stored token is still returned, but neither
    // register nor unregister reaches the system.
    system.path = "/usr/bin/halvorin";
    store_token(kPushToken);
    EXPECT_NE(token(0ms), "null");
    EXPECT_EQ(sign_out(), "null");
    EXPECT_EQ(system.registrations, 0);
    EXPECT_EQ(system.unregistrations, 0);
}

TEST(PushEnvironment, ProfileReading) {
    // Each row pairs a profile text with the expected environment. Blanks around the value are
    // trimmed, but only "production" and "development" in lower case are accepted. The value runs
    // to the next tag or the end of the text, so a missing closing tag does no harm, while a
    // missing opening one gives nothing.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<key>aps-environment</key>\n<string>production</string>", "production"},
        {"<key>aps-environment</key><string> \n development\t</string>", "development"},
        {"<key>aps-environment</key><string>Production</string>", std::nullopt},
        {"<key>aps-environment</key><string>staging</string>", std::nullopt},
        {"<key>aps-environment</key><string>production", "production"},
        {"<key>aps-environment</key>production</string>", std::nullopt},
        {"<key>other</key><string>production</string>", std::nullopt},
        // Only up to the key's next occurrence, and the first string after it.
        {"aps-environment</key>x aps-environment</key><string>production</string>", std::nullopt},
        {"aps-environment</key><string>development</string><string>production</string>", "development"},
        {"aps-environment</key><string>development<string>production</string>", "development"},
        {"", std::nullopt},
    };
    for (const auto& [profile, environment] : cases) {
        EXPECT_EQ(push_environment_from_profile(profile), environment) << profile;
    }
}

TEST(PushEnvironment, ProfileBesideTheBundlesMacOSFolder) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "Halvorin.app/Contents/MacOS");
    auto executable = dir / "Halvorin.app/Contents/MacOS/halvorin";
    // The profile has not been written yet, and a missing one gives no environment.
    EXPECT_EQ(read_push_environment(executable), std::nullopt);
    // The bytes around the text are not valid UTF-8. Real profiles are signed binary containers
    // with the property list inside, so the reader has to cope with such bytes.
    std::ofstream(dir / "Halvorin.app/Contents/embedded.provisionprofile", std::ios::binary)
        << "\xff\xfe<key>aps-environment</key><string>production</string>\xc3";
    EXPECT_EQ(read_push_environment(executable), "production");
    // A bare file name has no Contents folder above it in which to find a profile.
    EXPECT_EQ(read_push_environment("halvorin"), std::nullopt);
}

TEST(PushEnvironment, ReplyCarriesTheEnvironmentOfTheRunningBundle) {
    testing::TempDir bundle;
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/embedded.provisionprofile")
        << "<key>aps-environment</key><string>development</string>";
    testing::TestAppOptions options;
    // Only the path matters: the profile is looked up relative to it, and no executable is created
    // there.
    options.executable = bundle / "Contents/MacOS/halvorin";
    auto test = start_test_app(options);
    FakePushSystem system;
    auto& push = test->app->state().get<MacPush>();
    // Set without the mutex, as no other thread uses the slot yet. With the token in place the
    // call needs no waiting time.
    push.slot.value.token = kPushToken;
    EXPECT_EQ(push_text_of(push_token(*test->app, "_launcher", system, 0ms)),
              R"({"token":")" + kPushToken + R"(","platform":"macos","environment":"development"})");
}

}  // namespace
}  // namespace halvorin::app_host
