/*
 * Exercises the headless doubles of the desktop services, which later tests of the application can
 * script and inspect. The pattern repeats: a test sets up answers or plays the user with calls
 * such as choose, click or tap, then looks at the callbacks that ran and at what the double
 * recorded. fail_next names an operation and makes its next call fail with the given text, after
 * which calls succeed again. Whether a failed call leaves a trace depends on the double: the
 * opener forgets it, while autostart still lists it among its calls.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "halvorin/framework/headless/autostart.hpp"
#include "halvorin/framework/headless/backend.hpp"
#include "halvorin/framework/headless/cookies.hpp"
#include "halvorin/framework/headless/dialogs.hpp"
#include "halvorin/framework/headless/menus.hpp"
#include "halvorin/framework/headless/notifications.hpp"
#include "halvorin/framework/headless/opener.hpp"
#include "halvorin/framework/headless/single_instance.hpp"
#include "halvorin/framework/headless/tray.hpp"

namespace halvorin::framework::headless {
namespace {

// Headless dialogs answer within the call, so a waiting caller never waits.
TEST(HeadlessDialogs, RecordsDialogsAndAnswersFromTheScript) {
    HeadlessDialogs dialogs;
    // Answers queue up and each prompt takes the next one. The prompt has two buttons, so index 1
    // is valid, 5 is read as closed, and the third prompt finds the queue empty.
    dialogs.answer_message(1);
    dialogs.answer_message(5);  // not a button of the dialog: closed
    dialogs.answer_save(std::string("/tmp/a.txt"));
    MessageDialog prompt{MessageKind::info, "Allow Notes to use your camera?", "It can see…", {"Allow", "Don’t allow"},
                         "notes"};
    EXPECT_EQ(*message_and_wait(dialogs, prompt), std::optional<std::size_t>(1));
    EXPECT_EQ(*message_and_wait(dialogs, prompt), std::nullopt);
    EXPECT_EQ(*message_and_wait(dialogs, prompt), std::nullopt);  // nothing scripted: closed
    EXPECT_EQ(*save_file_and_wait(dialogs, {"Save file", "/tmp", "a.txt", std::nullopt}), std::optional<std::string>("/tmp/a.txt"));
    // A save dialog without a scripted answer succeeds with no path, as if the user had closed it.
    // That is different from the failure below, which carries an error.
    EXPECT_EQ(*save_file_and_wait(dialogs, {"Save file", {}, {}, {}}), std::nullopt);
    dialogs.fail_next("save", "no display");
    auto failed = save_file_and_wait(dialogs, {"Save file", {}, {}, {}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "no display");
    // Prompts that ended as closed are recorded too; only the answer differs.
    ASSERT_EQ(dialogs.messages().size(), 3u);
    EXPECT_EQ(dialogs.messages()[0].buttons[1], "Don’t allow");
    EXPECT_EQ(dialogs.saves().size(), 2u);  // the failed one never showed
}

TEST(HeadlessMenus, ChoosingAnItemOfTheWindowsMenuReportsItsId) {
    std::vector<std::string> chosen;
    auto shared = std::make_shared<HeadlessMenus>([&](const std::string& id) { chosen.push_back(id); });
    auto& menus = *shared;
    auto app = Builder(AppConfig{}).build(std::make_unique<HeadlessBackend>());
    ASSERT_TRUE(app);
    menus.attach(*app);
    WindowDesc notes;
    notes.label = "notes";
    notes.url = "https://notes.example/";
    ASSERT_TRUE(app->create_window(notes));
    Menu menu;
    menu.submenus.push_back(MenuEntry::submenu(
        "File", {MenuEntry::item("zv|notes|close|", "Close window", "CmdOrCtrl+W"),
                 MenuEntry::standard_item(StandardItem::about)}));
    ASSERT_TRUE(menus.set_window_menu("notes", menu));
    // choose succeeds only when that window's menu holds the id. An unknown item and an unknown
    // window both return false and never reach the callback, so one choice is recorded.
    EXPECT_TRUE(menus.choose("notes", "zv|notes|close|"));
    EXPECT_FALSE(menus.choose("notes", "zv|notes|reload|"));
    EXPECT_FALSE(menus.choose("other", "zv|notes|close|"));
    EXPECT_EQ(chosen, std::vector<std::string>{"zv|notes|close|"});
    EXPECT_EQ(menus.window_menu("notes")->submenus[0].children.size(), 1u);  // about left out
    menus.fail_next("set", "the window notes does not exist");
    EXPECT_FALSE(menus.set_window_menu("notes", menu));
    // The failed attempt is not counted, so the count stays at the one menu that was really set.
    EXPECT_EQ(menus.times_set("notes"), 1);
    ASSERT_TRUE(menus.remove_window_menu("notes"));
    EXPECT_FALSE(menus.window_menu("notes"));
}

TEST(HeadlessTray, IconEventsAndMenuChoicesReachTheirHandlers) {
    HeadlessTray tray;
    std::vector<std::string> items;
    std::vector<TrayEvent> events;
    TraySpec desc{"halvorin", "Halvorin", std::nullopt, {{"zv-tray-open", "Open Halvorin"}, {"zv-tray-quit", "Quit"}}};
    ASSERT_TRUE(tray.create(desc, [&](const std::string& id) { items.push_back(id); },
                            [&](const TrayEvent& e) { events.push_back(e); }));
    // Refused because the first icon still holds this id; the empty handlers play no part.
    EXPECT_FALSE(tray.create(desc, {}, {}));  // one icon per id
    EXPECT_TRUE(tray.choose("halvorin", "zv-tray-quit"));
    EXPECT_FALSE(tray.choose("halvorin", "zv-tray-missing"));
    // The last field is the button state, and the handler must receive it unchanged as down ==
    // false.
    EXPECT_TRUE(tray.click("halvorin", {TrayEventKind::click, MouseButton::left, false}));
    EXPECT_EQ(items, std::vector<std::string>{"zv-tray-quit"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].down);

    HeadlessTray no_host;
    // Without a host for tray icons, create must fail with the shared text, so callers can compare
    // against the constant.
    no_host.set_host_present(false);
    auto made = no_host.create(desc, {}, {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, kNoTrayHostText);
}

TEST(HeadlessNotifications, TapsCarryTheCallersIdAndExtras) {
    HeadlessNotifications notifications;
    std::vector<NotificationAction> actions;
    notifications.on_action([&](const NotificationAction& a) { actions.push_back(a); });
    // The extras hold JSON text, so the inner quotes are part of the values and must come back
    // untouched.
    Notification n{77, "Notes", "Water the plants", std::nullopt, {{"slug", "\"notes\""}, {"path", "\"/today\""}}};
    ASSERT_TRUE(notifications.show(n));
    notifications.fail_next("show", "no server");
    EXPECT_FALSE(notifications.show(n));
    EXPECT_TRUE(notifications.tap(77));
    // No notification with this id was shown, so nothing is reported and the action list does not
    // grow.
    EXPECT_FALSE(notifications.tap(78));
    EXPECT_TRUE(notifications.act(77, "snooze", "in 5"));
    EXPECT_TRUE(notifications.server_present());
    notifications.set_server_present(false);
    EXPECT_FALSE(notifications.server_present());
    // Plays an action whose notification cannot be identified: the handler still runs, but without
    // an id.
    notifications.act_unknown(kTapAction);
    // Three actions arrive: the tap, the snooze with its typed input, and the unknown one. The tap
    // on 78 adds none.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].action, "tap");
    EXPECT_EQ(actions[0].id, std::optional<std::uint32_t>(77));
    EXPECT_EQ(actions[0].extras.at("slug"), "\"notes\"");
    EXPECT_EQ(actions[1].input, std::optional<std::string>("in 5"));
    EXPECT_FALSE(actions[2].id);
    // show was called twice, but the failed call is not kept.
    EXPECT_EQ(notifications.shown().size(), 1u);
}

TEST(HeadlessOpener, RecordsWhatItOpensAndFailsWhenTold) {
    HeadlessOpener opener;
    ASSERT_TRUE(opener.open_url("https://halvorin.example/pricing"));
    opener.fail_next("open", "no browser");
    auto failed = opener.open_url("https://halvorin.example/x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "no browser");
    // Only the link that really opened is listed; the failed one leaves no trace.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://halvorin.example/pricing"});
}

TEST(HeadlessOpener, AsynchronousOutcomesComeOnceAtOnceOrWhenLetGo) {
    HeadlessOpener opener;
    std::vector<std::string> outcomes;
    // Flattens an outcome to "ok" or its error text, so that order and content can be compared in
    // one list.
    auto record = [&](Result<void> r) { outcomes.push_back(r ? "ok" : r.error().text); };
    opener.open_url_async("https://halvorin.example/a", record);
    EXPECT_EQ(outcomes, std::vector<std::string>{"ok"});

    // From here on outcomes wait until deliver_held, which lets a test act between the request and
    // its answer.
    opener.hold_outcomes(true);
    opener.fail_next("open", "no browser");
    opener.open_url_async("https://halvorin.example/b", record);
    opener.open_url_async("https://halvorin.example/c", record);
    EXPECT_EQ(outcomes.size(), 1u);
    // Both held outcomes come out in request order: the failure for b first, then the success for
    // c.
    EXPECT_EQ(opener.deliver_held(), 2u);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "no browser", "ok"}));
    // A second delivery finds nothing, so no callback can run twice.
    EXPECT_EQ(opener.deliver_held(), 0u);
    EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://halvorin.example/a", "https://halvorin.example/c"}));
}

TEST(HeadlessCookies, MatchByDomainPathSchemeAndExpiry) {
    std::int64_t now = 1'000'000;
    // The clock reads the local variable by reference, so changing now later moves time for the
    // store.
    HeadlessCookies cookies([&] { return now; });
    Cookie session{"__session", "v1", "halvorin.example", "/", now + 10'000, true, true, SameSite::lax};
    ASSERT_TRUE(cookies.add(session));
    // The leading dot makes this cookie valid for the domain and its subdomains, whereas the
    // session cookie belongs to the exact host.
    ASSERT_TRUE(cookies.add({"pref", "dark", ".halvorin.example", "/tools", std::nullopt, false, false, SameSite::lax}));
    session.value = "v2";
    ASSERT_TRUE(cookies.add(session));  // replaces: same name, domain and path

    auto at = [&](const std::string& url) {
        std::vector<std::string> names;
        auto found = cookies.get(url);
        for (const auto& c : *found) names.push_back(c.name + "=" + c.value);
        // Sorted so that the comparisons don't depend on the order in which the store returns its
        // cookies.
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(at("https://halvorin.example/"), std::vector<std::string>{"__session=v2"});
    // The host matches despite its capitals, and /tools/x lies below /tools. The session cookie is
    // absent because it does not extend to subdomains.
    EXPECT_EQ(at("https://Sub.Halvorin.example/tools/x"), (std::vector<std::string>{"pref=dark"}));
    EXPECT_EQ(at("https://halvorin.example/tools"), (std::vector<std::string>{"__session=v2", "pref=dark"}));
    // A path matches at a slash boundary only: /toolsx begins with /tools but is a different path.
    EXPECT_EQ(at("https://halvorin.example/toolsx"), std::vector<std::string>{"__session=v2"});
    EXPECT_EQ(at("http://halvorin.example/"), std::vector<std::string>{});  // Secure
    // The same boundary rule for domains: the host ends in the same letters, but no dot separates
    // them.
    EXPECT_EQ(at("https://evilhalvorin.example/"), std::vector<std::string>{});
    // An address without a host is an error, not an empty list.
    EXPECT_FALSE(cookies.get("mailto:x@y"));
    // now becomes 1,010,000, exactly the expiry time, so a cookie is already gone at that moment
    // and not just after it.
    now += 10'000;
    EXPECT_EQ(at("https://halvorin.example/"), std::vector<std::string>{});  // expired

    // Removal goes by name, domain and path, so the value can stay empty.
    ASSERT_TRUE(cookies.remove({"pref", "", ".halvorin.example", "/tools", {}, false, false, SameSite::lax}));
    // The cookie left is the expired session: get hides it, but all still returns it.
    EXPECT_EQ(cookies.all().size(), 1u);
    cookies.fail_next("clear", "busy");
    EXPECT_FALSE(cookies.clear_browsing_data());
    ASSERT_TRUE(cookies.clear_browsing_data());
    EXPECT_TRUE(cookies.all().empty());
    // Only the clearing that succeeded is counted.
    EXPECT_EQ(cookies.times_cleared(), 1);
}

TEST(HeadlessSingleInstance, HandsTheLaunchOverWhenAnotherRuns) {
    HeadlessSingleInstance instance;
    std::vector<std::string> cwds;
    // The handler is set before acquire, so it is in place when a later launch arrives.
    instance.on_second_launch([&](const SecondLaunch& l) { cwds.push_back(l.cwd); });
    EXPECT_EQ(*instance.acquire({{"halvorin"}, "/a"}), InstanceRole::primary);
    instance.launch_again({{"halvorin", "--background"}, "/b"});
    EXPECT_EQ(cwds, std::vector<std::string>{"/b"});

    HeadlessSingleInstance second;
    // Pretends another instance already holds the place, so acquire passes its launch on and
    // reports forwarded.
    second.set_other_running(true);
    EXPECT_EQ(*second.acquire({{"halvorin", "halvorin://open/x"}, "/c"}), InstanceRole::forwarded);
    ASSERT_EQ(second.handed_over().size(), 1u);
    EXPECT_EQ(second.handed_over()[0].args[1], "halvorin://open/x");
    second.fail_next("acquire", "no runtime folder");
    // A failure is an error without a role, so a caller must check it before reading the result.
    EXPECT_FALSE(second.acquire({{"halvorin"}, "/"}));
}

TEST(HeadlessAutostart, KeepsStateAndCallsAndFailsWhenTold) {
    HeadlessAutostart autostart;
    EXPECT_FALSE(*autostart.is_enabled());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(*autostart.is_enabled());
    // A failed disable must leave the state as it was, so the entry still counts as enabled.
    autostart.fail_next("disable", "read-only");
    EXPECT_FALSE(autostart.disable());
    EXPECT_TRUE(*autostart.is_enabled());
    // The log keeps call order, lists queries as "state" and includes the disable that failed.
    EXPECT_EQ(autostart.calls(), (std::vector<std::string>{"state", "enable", "state", "disable", "state"}));
}

}  // namespace
}  // namespace halvorin::framework::headless
