/*
 * Checks how the system's answers about notification permission turn into the replies "granted",
 * "denied" and "default". Small mapping functions are tested first, then notify_permission is run
 * against a scripted authority that completes, completes twice or drops its completion. The last
 * test uses the desktop's own authority, whose reply depends on whether a notification server is
 * present.
 */
#include "halvorin/app_host/notify_permission.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "reminders_support.hpp"

namespace halvorin::app_host {
namespace {

// An authority that answers as the test says, on a thread of its own.
class ScriptedAuthority : public NotificationAuthority {
public:
    explicit ScriptedAuthority(std::function<void(bool, PermissionCompletion)> answer) : answer_(std::move(answer)) {}
    void query(bool request, PermissionCompletion done) override {
        asked = request;
        // Joining at once means query returns after the answer has run, so the answer may refer to
        // the test's locals. The completion is moved into the thread and then into the answer,
        // which decides whether it is ever called.
        std::thread([this, request, done = std::move(done)]() mutable { answer_(request, std::move(done)); }).join();
    }
    // Stays empty until query is called, which lets a test tell "not asked" from "asked with
    // false".
    std::optional<bool> asked;

private:
    std::function<void(bool, PermissionCompletion)> answer_;
};

TEST(NotifyPermissionMapping, FollowsTheSystemsAnswers) {
    EXPECT_EQ(permission_reply(request_completion_code(true)), "granted");
    EXPECT_EQ(permission_reply(request_completion_code(false)), "denied");
    // Status 0 means undecided, 1 denied, and 2 to 4 granted. Values outside that range, such as 5
    // or -1, fall back to "default" instead of failing.
    const std::pair<long, std::string_view> statuses[] = {{0, "default"}, {1, "denied"}, {2, "granted"},
                                                          {3, "granted"}, {4, "granted"}, {5, "default"},
                                                          {-1, "default"}};
    for (const auto& [status, reply] : statuses) {
        EXPECT_EQ(permission_reply(settings_completion_code(status)), reply) << status;
    }
    EXPECT_EQ(permission_reply(std::nullopt), "default");
}

struct NotifyPermission : testing::RemindersFixture {
    // Replies come back as JSON, so a granted one reads "granted" with its quotes, while an error
    // is the bare text.
    std::string ask(bool request, NotificationAuthority& authority, std::string_view caller = "_launcher") {
        auto answer = notify_permission(app, caller, request, authority);
        return answer ? json::dump_compact(*answer) : describe_host_error(answer.error());
    }
};

TEST_F(NotifyPermission, EachCodeOrNoneBecomesItsReply) {
    struct Case {
        std::optional<PermissionCode> code;  // none: dropped uncalled
        std::string reply;
    };
    const Case cases[] = {{PermissionCode::granted, "\"granted\""},
                          {PermissionCode::denied, "\"denied\""},
                          {PermissionCode::undecided, "\"default\""},
                          {std::nullopt, "\"default\""}};
    for (const auto& c : cases) {
        ScriptedAuthority authority([&](bool, PermissionCompletion done) {
            // Without a code the completion is destroyed uncalled; the command must then answer
            // "default" rather than wait for a reply that can't come.
            if (c.code) {
                done.complete(*c.code);
                done.complete(PermissionCode::denied);  // a second send is never seen
            }
        });
        EXPECT_EQ(ask(true, authority), c.reply);
        EXPECT_EQ(authority.asked, std::optional<bool>(true));
    }
}

TEST_F(NotifyPermission, OnlyTheLauncherMayAsk) {
    ScriptedAuthority authority([](bool, PermissionCompletion done) { done.complete(PermissionCode::granted); });
    EXPECT_EQ(ask(true, authority, "maps"), "only the launcher may do this");
    // The caller is checked first, so a refused app can't make the system show its permission
    // prompt.
    EXPECT_EQ(authority.asked, std::nullopt);
}

TEST_F(NotifyPermission, TheDesktopGrantsWhileANotificationServerIsThere) {
    // The desktop has no prompt, so asking and merely querying must give the same reply; only the
    // server's presence changes it.
    for (bool request : {false, true}) {
        notifications->set_server_present(true);
        auto granted = notify_permission(app, "_launcher", request);
        ASSERT_TRUE(granted);
        EXPECT_EQ(*granted, "granted");
        notifications->set_server_present(false);
        auto none = notify_permission(app, "_launcher", request);
        ASSERT_TRUE(none);
        EXPECT_EQ(*none, "default");
    }
    // Having no notification service at all counts like an absent server.
    DesktopNotificationAuthority without_service(nullptr);
    EXPECT_EQ(ask(false, without_service), "\"default\"");
}

}  // namespace
}  // namespace halvorin::app_host
