/*
 * Checks the conversions from system reports to events, the set-once sink and the order of the
 * installation's steps. The installation tests drive install_push_glue with a FakeSystem, whose
 * fields say what the system would answer and record what was asked of it. Each test that needs a
 * sink makes its own PushSinkSlot, because a slot cannot be emptied again and the process-wide one
 * would carry state from test to test.
 */
#include "halvorin/macos_push/push.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvorin::macos_push {
namespace {

using json::Json;

TEST(PushToken, TwoLowerCaseHexDigitsPerByte) {
    // The length is given because the bytes start with a zero; built from the bare literal, the
    // string would end there and be empty.
    EXPECT_EQ(token_hex(std::string("\x00\x10\xab", 3)), "0010ab");
    EXPECT_EQ(token_hex("\x0a\xff"), "0aff");
    EXPECT_EQ(token_hex(""), "");
    EXPECT_EQ(token_event(std::string("\x00\x10\xab", 3)), PushEvent(push_event::Token{"0010ab"}));
    // An empty token object still makes an event, with empty text; only a missing object makes
    // none.
    EXPECT_EQ(token_event(std::string()), PushEvent(push_event::Token{""}));
    EXPECT_FALSE(token_event(std::nullopt));
}

TEST(PushFailure, TheSystemsTextOrUnknownError) {
    EXPECT_EQ(registration_failure_event(std::nullopt), PushEvent(push_event::Error{"unknown error"}));
    EXPECT_EQ(registration_failure_event("no valid aps-environment entitlement"),
              PushEvent(push_event::Error{"no valid aps-environment entitlement"}));
}

TEST(PushResponse, OpensTheNamedAppUnlessDismissed) {
    struct Case {
        std::string action;
        Json info;
        std::optional<PushEvent> want;
    };
    const std::string tap = "com.apple.UNNotificationDefaultActionIdentifier";
    // Rows run from accepted to refused. In the third, any action other than dismiss opens the
    // app, and the number 7 is no string, so the path falls back to "/". In the last, the user
    // info is an array, which has no members to look up, so there is no "app" and no event.
    const Case cases[] = {
        {tap, {{"app", "maps"}}, PushEvent(push_event::Open{"maps", "/"})},
        {tap, {{"app", "maps"}, {"path", "/trip?id=4"}}, PushEvent(push_event::Open{"maps", "/trip?id=4"})},
        {"reply", {{"app", "maps"}, {"path", 7}}, PushEvent(push_event::Open{"maps", "/"})},
        // The slug is checked later, when the link is opened.
        {tap, {{"app", "Not A Slug"}}, PushEvent(push_event::Open{"Not A Slug", "/"})},
        {std::string(kDismissActionIdentifier), {{"app", "maps"}}, std::nullopt},
        {tap, {{"app", 5}}, std::nullopt},
        {tap, {{"path", "/x"}}, std::nullopt},
        {tap, Json::object(), std::nullopt},
        {tap, Json::array({"app"}), std::nullopt},
    };
    // The user info is printed on a failure, to tell which row it was.
    for (const auto& c : cases) EXPECT_EQ(response_to_event({c.action, c.info}), c.want) << c.info.dump();
}

TEST(AppBundle, NeedsAnIdentifierAndAPathEndingInApp) {
    EXPECT_TRUE(running_from_app_bundle("example.halvorin.shell", "/Applications/Halvorin.app"));
    EXPECT_FALSE(running_from_app_bundle(std::nullopt, "/Applications/Halvorin.app"));
    EXPECT_FALSE(running_from_app_bundle("example.halvorin.shell", "/usr/local/bin"));
    // The ending is compared byte by byte, so a trailing slash or upper-case letters are enough to
    // refuse the path.
    EXPECT_FALSE(running_from_app_bundle("example.halvorin.shell", "/Applications/Halvorin.app/"));
    EXPECT_FALSE(running_from_app_bundle("example.halvorin.shell", "/Applications/Halvorin.APP"));
    EXPECT_FALSE(running_from_app_bundle("example.halvorin.shell", ""));
}

// Events sent early are lost, not queued: the token never reaches the first sink, which ends up
// with the error alone. The second sink is refused and sees nothing.
TEST(PushSink, DropsEventsUntilSetAndIsSetOnce) {
    PushSinkSlot slot;
    std::vector<PushEvent> first, second;
    send_push_event(push_event::Token{"00"}, slot);
    EXPECT_FALSE(slot.is_set());
    EXPECT_TRUE(slot.set([&](const PushEvent& e) { first.push_back(e); }));
    EXPECT_FALSE(slot.set([&](const PushEvent& e) { second.push_back(e); }));
    send_push_event(push_event::Error{"x"}, slot);
    EXPECT_EQ(first, std::vector<PushEvent>{push_event::Error{"x"}});
    EXPECT_TRUE(second.empty());
}

// Starts out as a system where the installation succeeds; a test changes just the field whose
// effect it wants to see.
class FakeSystem final : public PushSystem {
public:
    std::optional<std::string> identifier = "example.halvorin.shell";
    std::string path = "/Applications/Halvorin.app";
    bool delegate = true;
    std::vector<std::string> own_methods;  // selectors the delegate already answers
    std::vector<std::string> added;
    int center_delegates = 0;

    std::optional<std::string> bundle_identifier() override { return identifier; }
    std::string bundle_path() override { return path; }
    bool has_app_delegate() override { return delegate; }
    // Keeps to the contract of the interface: a selector the delegate already has gives false and
    // is not recorded as added.
    bool add_delegate_method(std::string_view selector) override {
        for (const auto& own : own_methods) {
            if (own == selector) return false;
        }
        added.emplace_back(selector);
        return true;
    }
    void install_center_delegate() override { ++center_delegates; }
    void register_for_remote_notifications() override {}
    void unregister_for_remote_notifications() override {}
};

// A sink for tests that look only at the installation. It is a real function, so the slot counts
// as set and could be called.
void ignore(const PushEvent&) {}

// One system and one slot go through all the attempts, and each step clears the obstacle before
// it, so the next refusal in line shows up.
TEST(PushInstall, RefusalsInOrder) {
    FakeSystem system;
    PushSinkSlot slot;
    // The system is ready at this point, so the thread flag alone causes the refusal.
    EXPECT_EQ(install_push_glue(false, ignore, system, slot), "not on the main thread");
    system.identifier.reset();
    EXPECT_EQ(install_push_glue(true, ignore, system, slot), "not running from an app bundle");
    // Neither the thread check nor the bundle check has taken the sink, so a later attempt can
    // still succeed.
    EXPECT_FALSE(slot.is_set());
    system.identifier = "example.halvorin.shell";
    system.path = "/opt/halvorin/bin";
    EXPECT_EQ(install_push_glue(true, ignore, system, slot), "not running from an app bundle");
    system.path = "/Applications/Halvorin.app";
    system.delegate = false;
    EXPECT_EQ(install_push_glue(true, ignore, system, slot), "the app has no delegate yet");
    // The delegate check comes before any change to the system, so neither a callback nor a centre
    // delegate was added.
    EXPECT_TRUE(system.added.empty());
    EXPECT_EQ(system.center_delegates, 0);
    // The sink was taken before the delegate check.
    system.delegate = true;
    EXPECT_EQ(install_push_glue(true, ignore, system, slot), "already installed");
}

TEST(PushInstall, AddsBothCallbacksAndTheCentreDelegate) {
    FakeSystem system;
    PushSinkSlot slot;
    EXPECT_EQ(install_push_glue(true, ignore, system, slot), std::nullopt);
    // The vector is compared in order: the token callback is added before the failure callback.
    EXPECT_EQ(system.added, (std::vector<std::string>{std::string(kTokenSelector), std::string(kFailureSelector)}));
    EXPECT_EQ(system.center_delegates, 1);
    EXPECT_TRUE(slot.is_set());
}

TEST(PushInstall, KeepsTheDelegatesOwnMethod) {
    FakeSystem system;
    system.own_methods = {std::string(kTokenSelector)};
    PushSinkSlot slot;
    // Capturing has to start before the installation, which writes its note straight to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(install_push_glue(true, ignore, system, slot), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "the app delegate already answers "
              "application:didRegisterForRemoteNotificationsWithDeviceToken:; its own method is kept\n");
    // The token selector was refused, yet the loop went on and added the failure selector.
    EXPECT_EQ(system.added, std::vector<std::string>{std::string(kFailureSelector)});
}

// The built-in system has no bundle identifier, so even a call on the main thread stops at the
// bundle check, before the sink is taken.
TEST(PushInstall, ThisSystemIsNoAppBundle) {
    PushSinkSlot slot;
    EXPECT_EQ(install_push_glue(true, ignore, system_push(), slot), "not running from an app bundle");
    EXPECT_FALSE(slot.is_set());
}

// 2 + 8 + 16 = 26.
TEST(PushPresentation, SoundListAndBanner) { EXPECT_EQ(kForegroundPresentationOptions, 26u); }

}  // namespace
}  // namespace halvorin::macos_push
