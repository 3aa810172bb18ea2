/*
 * Checks how a request's JSON arguments are validated and how a launcher's notification report is
 * reduced to a single state and its text. The first tests call the parsing helpers directly, and a
 * table then feeds reports to notify_state_of with a fixed clock. The NotifyAsk fixture goes
 * through handle_notify_request, which works on the fixture's own report and refresh flag through
 * a NotifyBook and sends scripts to a recording sink. Time is a plain value that the tests move by
 * hand, so the 180 s ask window is checked without waiting.
 */
#include "halvorin/core/device_args.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace halvorin {
namespace {

using json::Json;
using std::chrono::seconds;

TEST(DeviceArgs, ObjectOrNothing) {
    EXPECT_EQ(*device_args_object(std::nullopt), Json::object());
    EXPECT_EQ(*device_args_object(Json(nullptr)), Json::object());
    EXPECT_EQ(*device_args_object(Json{{"user", "u"}}), (Json{{"user", "u"}}));
    // An empty array is refused although it carries no more than null, which turns into an empty
    // object: the JSON type decides, not the content.
    for (const Json& bad : {Json(1), Json("x"), Json::array(), Json(true)}) {
        auto object = device_args_object(bad);
        // ASSERT ends the test here on an unexpected success, because error() may only be read
        // from a failed result.
        ASSERT_FALSE(object) << bad.dump();
        EXPECT_EQ(object.error(), "arguments must be an object");
    }
}

TEST(DeviceArgs, NamesMustBeAllowed) {
    EXPECT_TRUE(check_device_arg_names(Json::object(), {}));
    EXPECT_TRUE(check_device_arg_names(Json{{"user", "u"}}, {"user"}));
    // One allowed name does not excuse another: "user" is on the list, "x" is not, so the whole
    // object fails. The error text is fixed and does not repeat the offending name.
    auto extra = check_device_arg_names(Json{{"user", "u"}, {"x", 1}}, {"user"});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error(), "unknown argument");
    // An empty list allows no names at all, so just the empty object passes it.
    EXPECT_FALSE(check_device_arg_names(Json{{"user", "u"}}, {}));
    EXPECT_EQ(default_device_user(), "user");
}

// An id has 1 to 64 characters; the accepted samples use ASCII letters, digits, "-" and "_". Both
// sides of the upper limit are tested, 64 and 65.
TEST(DeviceArgs, AccountIds) {
    EXPECT_TRUE(is_account_id("a"));
    EXPECT_TRUE(is_account_id("Az-_09"));
    EXPECT_TRUE(is_account_id(std::string(64, 'u')));
    EXPECT_FALSE(is_account_id(""));
    EXPECT_FALSE(is_account_id(std::string(65, 'u')));
    EXPECT_FALSE(is_account_id("a b"));
    EXPECT_FALSE(is_account_id("a.b"));
}

// Matching is exact, including case: "Granted" is unknown text and falls back to default_. A
// missing report is different from unknown text and counts as granted.
TEST(NotifyPermissionText, AsTheLauncherReportsIt) {
    EXPECT_EQ(notify_permission_from_report(std::nullopt), NotifyPermission::granted);
    EXPECT_EQ(notify_permission_from_report("granted"), NotifyPermission::granted);
    EXPECT_EQ(notify_permission_from_report("denied"), NotifyPermission::denied);
    EXPECT_EQ(notify_permission_from_report("default"), NotifyPermission::default_);
    EXPECT_EQ(notify_permission_from_report("Granted"), NotifyPermission::default_);
}

// Leaves last_ask unset, so a report built here starts with no ask running. Passing std::nullopt
// as the account gives a launcher that is signed in but has not said as whom.
NotifyReport signed_in_report(bool wanted, NotifyPermission permission, std::optional<std::string> account = "u1") {
    NotifyReport report;
    report.reported = true;
    report.signed_in = true;
    report.account_id = std::move(account);
    report.wanted = wanted;
    report.permission = permission;
    return report;
}

// Several conditions can hold at once, so the rows fix which one wins. Signed out and other
// account both beat a running ask; a running ask beats denied; denied beats not wanted; not wanted
// beats undecided. Reordering the checks in notify_state_of would break a row.
TEST(NotifyState, FollowsTheReportInOrder) {
    const MonoTime now = MonoTime{} + seconds(1000);
    // The ask window excludes its end: an ask 179 s old still counts as running, one exactly 180 s
    // old does not.
    const MonoTime recent = now - seconds(179);
    const MonoTime old = now - seconds(180);
    struct Case {
        const char* what;
        NotifyReport report;
        std::optional<std::string_view> user;
        NotifyState want;
    };
    // Takes the report by value, so the unreported and signed_out samples stay unchanged for the
    // other rows that use them.
    auto with_ask = [](NotifyReport report, MonoTime at) {
        report.last_ask = at;
        return report;
    };
    NotifyReport unreported;
    NotifyReport signed_out = signed_in_report(true, NotifyPermission::granted);
    signed_out.signed_in = false;
    // An account mismatch needs both ids. With "u1" reported and "u2" requested the state is
    // other_account, but with no reported account the same "u2" gets granted, and with no
    // requested user the comparison is skipped.
    const Case cases[] = {
        {"not reported", unreported, std::nullopt, NotifyState::pending},
        {"not reported, asked", with_ask(unreported, recent), std::nullopt, NotifyState::asking},
        {"not reported, asked long ago", with_ask(unreported, old), std::nullopt, NotifyState::pending},
        {"signed out", signed_out, "someone", NotifyState::signed_out},
        {"signed out, asked", with_ask(signed_out, recent), std::nullopt, NotifyState::signed_out},
        {"other account", with_ask(signed_in_report(true, NotifyPermission::granted), recent), "u2",
         NotifyState::other_account},
        {"same account", signed_in_report(true, NotifyPermission::granted), "u1", NotifyState::granted},
        {"no reported account", signed_in_report(true, NotifyPermission::granted, std::nullopt), "u2",
         NotifyState::granted},
        {"asking", with_ask(signed_in_report(false, NotifyPermission::denied), recent), std::nullopt,
         NotifyState::asking},
        {"denied", signed_in_report(true, NotifyPermission::denied), std::nullopt, NotifyState::denied},
        {"denied, not wanted", signed_in_report(false, NotifyPermission::denied), std::nullopt, NotifyState::denied},
        {"wanted, undecided", signed_in_report(true, NotifyPermission::default_), std::nullopt,
         NotifyState::default_},
        {"wanted, granted", signed_in_report(true, NotifyPermission::granted), std::nullopt, NotifyState::granted},
        {"not wanted", signed_in_report(false, NotifyPermission::granted), std::nullopt, NotifyState::off},
        {"not wanted, undecided", signed_in_report(false, NotifyPermission::default_), std::nullopt,
         NotifyState::off},
    };
    for (const auto& c : cases) EXPECT_EQ(notify_state_of(c.report, c.user, now), c.want) << c.what;
}

TEST(NotifyState, Texts) {
    const std::pair<NotifyState, const char*> cases[] = {
        {NotifyState::unavailable, "unavailable"}, {NotifyState::pending, "pending"},
        {NotifyState::asking, "asking"},           {NotifyState::signed_out, "signed_out"},
        {NotifyState::other_account, "other_account"}, {NotifyState::denied, "denied"},
        {NotifyState::default_, "default"},        {NotifyState::granted, "granted"},
        {NotifyState::off, "off"},
    };
    // The enumerator is default_ because default is a C++ keyword; its text has no underscore.
    for (const auto& [state, text] : cases) EXPECT_EQ(notify_state_text(state), text);
}

class RecordingSink : public ScriptSink {
public:
    // Stores a copy, since the view need not stay valid after the call returns.
    void evaluate(std::string_view script) override { scripts.emplace_back(script); }
    std::vector<std::string> scripts;
};

// A stand-in for the reminders state: its mutex, report and wants-refresh flag.
class NotifyAsk : public ::testing::Test {
protected:
    // Built anew for each call around the fixture's members, so a test can change report between
    // calls and read back what the handler wrote. The tests touch these members without the mutex
    // because everything runs on one thread.
    NotifyBook book() { return NotifyBook{mutex, report, wants_refresh}; }
    // Passes the current value of now, so moving it forward affects the next call.
    std::string ask(std::string_view method, std::optional<Json> args = std::nullopt) {
        return std::string(notify_state_text(handle_notify_request(book(), launcher, method, args, now)));
    }

    std::mutex mutex;
    NotifyReport report;
    bool wants_refresh = false;
    RecordingSink launcher;
    MonoTime now = MonoTime{} + seconds(5000);
};

TEST_F(NotifyAsk, WithoutRemindersStateEverythingIsUnavailable) {
    for (const char* method : {"state", "ask", "changed"}) {
        EXPECT_EQ(handle_notify_request(std::nullopt, launcher, method, std::nullopt, now), NotifyState::unavailable);
    }
    EXPECT_TRUE(launcher.scripts.empty());
}

TEST_F(NotifyAsk, BeforeTheFirstReportAnAskRaisesNothing) {
    // The prompt is raised only for off, denied or default; an unreported launcher is pending.
    EXPECT_EQ(ask("state"), "pending");
    EXPECT_EQ(ask("ask"), "pending");
    EXPECT_TRUE(launcher.scripts.empty());
    // Had the refused ask been recorded, the next "state" would answer "asking" for a prompt that
    // was not raised.
    EXPECT_FALSE(report.last_ask);

    // An ask raised earlier still shows for 180 s.
    report.last_ask = now;
    EXPECT_EQ(ask("state"), "asking");
    now += seconds(180);
    EXPECT_EQ(ask("state"), "pending");
}

TEST_F(NotifyAsk, AnAskRaisesThePromptOncePerWindow) {
    report = signed_in_report(false, NotifyPermission::granted);
    EXPECT_EQ(ask("state"), "off");
    // The answer is the state after raising: the ask stores now in last_ask, which turns "off"
    // into "asking".
    EXPECT_EQ(ask("ask"), "asking");
    ASSERT_EQ(launcher.scripts.size(), 1u);
    EXPECT_EQ(launcher.scripts[0], "window.dispatchEvent(new Event('halvorin:notify-ask'))");
    EXPECT_EQ(report.last_ask, now);

    now += seconds(179);
    EXPECT_EQ(ask("ask"), "asking");
    EXPECT_EQ(launcher.scripts.size(), 1u);

    // Now 180 s after the first ask but 1 s after the second. "off" shows that the repeated ask
    // did not restart the window; otherwise the state would still be "asking".
    now += seconds(1);
    EXPECT_EQ(ask("state"), "off");
    EXPECT_EQ(ask("ask"), "asking");
    EXPECT_EQ(launcher.scripts.size(), 2u);
}

TEST_F(NotifyAsk, RaisesForDeniedAndDefaultButNotGranted) {
    // Naming std::tuple in the first row fixes the element type, so the other rows can be plain
    // braces.
    for (auto [wanted, permission, raises] : {std::tuple{true, NotifyPermission::denied, true},
                                              {true, NotifyPermission::default_, true},
                                              {true, NotifyPermission::granted, false}}) {
        // A whole new report also drops the last_ask set by the previous row. Without that, the
        // second row would already be "asking" and raise nothing.
        report = signed_in_report(wanted, permission);
        launcher.scripts.clear();
        auto answer = ask("ask");
        EXPECT_EQ(launcher.scripts.size(), raises ? 1u : 0u);
        EXPECT_EQ(answer, raises ? "asking" : "granted");
    }
}

TEST_F(NotifyAsk, OtherAccountsAndSignedOutRaiseNothing) {
    report = signed_in_report(false, NotifyPermission::granted, "u1");
    EXPECT_EQ(ask("ask", Json{{"user", "u2"}}), "other_account");
    EXPECT_EQ(ask("state", Json{{"user", "u2"}}), "other_account");
    // Signed out wins even when the requested user matches the reported account.
    report.signed_in = false;
    EXPECT_EQ(ask("ask", Json{{"user", "u1"}}), "signed_out");
    EXPECT_EQ(ask("state"), "signed_out");
    EXPECT_TRUE(launcher.scripts.empty());
    EXPECT_FALSE(report.last_ask);
}

TEST_F(NotifyAsk, ChangedAsksForFreshReminders) {
    report = signed_in_report(true, NotifyPermission::granted);
    EXPECT_EQ(ask("changed"), "granted");
    EXPECT_TRUE(wants_refresh);
}

TEST_F(NotifyAsk, BadArgumentsAnswerUnavailableAndChangeNothing) {
    report = signed_in_report(false, NotifyPermission::granted);
    // A null argument value as a whole is accepted, but a null "user" is not. "changed" takes no
    // names, so even a valid "user" is refused there.
    const std::pair<const char*, Json> cases[] = {
        {"state", Json(5)},
        {"state", Json{{"user", std::string(65, 'u')}}},
        {"state", Json{{"user", "a b"}}},
        {"state", Json{{"user", ""}}},
        {"state", Json{{"user", 7}}},
        {"state", Json{{"user", nullptr}}},
        {"ask", Json{{"x", 1}}},
        {"ask", Json{{"user", "u1"}, {"x", 1}}},
        {"changed", Json{{"user", "u1"}}},
        {"changed", Json{{"x", nullptr}}},
        {"changed", Json::array()},
        {"other", Json(nullptr)},
    };
    for (const auto& [method, args] : cases) {
        EXPECT_EQ(ask(method, args), "unavailable") << method << " " << args.dump();
    }
    // All rows share one report, sink and flag, so a side effect of any row would show here.
    EXPECT_TRUE(launcher.scripts.empty());
    EXPECT_FALSE(wants_refresh);
    EXPECT_FALSE(report.last_ask);

    // The same report now answers "off", so the refusals above came from the arguments and not
    // from the state. These calls must follow the checks above, because a valid "changed" sets
    // wants_refresh.
    EXPECT_EQ(ask("state", Json(nullptr)), "off");
    EXPECT_EQ(ask("state", Json::object()), "off");
    EXPECT_EQ(ask("changed", Json::object()), "off");
    EXPECT_EQ(ask("state", Json{{"user", std::string(64, 'u')}}), "other_account");  // accepted, not u1
}

}  // namespace
}  // namespace halvorin
