// The setup hook, deep links and later launches, notification taps, the tray
// and ended web-content processes, on the headless backend.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/reminders.hpp"
#include "shell_support.hpp"

namespace halvorin::app {
namespace {

namespace fs = std::filesystem;

using testing::Shell;
using testing::ShellSetup;
using testing::start_shell;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using app_host::testing::eventually;

// The args are the whole command line with the program name first, so c.args.back() in a failure
// message names the argument that decides the case, or the program itself when nothing follows it.
struct BackgroundCase {
    std::vector<std::string> args;
    bool visible;
};

// The argument has to match whole and in lower case, but it may stand anywhere after the program
// name: it still hides the launcher behind a link. A longer, shorter or valued form such as
// --background=1 leaves the launcher visible.
TEST(SetupHook, OnlyTheExactBackgroundArgumentBuildsTheLauncherHidden) {
    const BackgroundCase cases[] = {
        {{"halvorin-shell"}, true},
        {{"halvorin-shell", "--background"}, false},
        {{"halvorin-shell", "halvorin://open/notes", "--background"}, false},
        {{"halvorin-shell", "--background=1"}, true},
        {{"halvorin-shell", "--Background"}, true},
        {{"halvorin-shell", "--backgroundx"}, true},
    };
    for (const auto& c : cases) {
        auto shell = start_shell({.args = c.args});
        // Two questions in one: the outer optional tells whether the setup hook ran at all, the
        // inner result whether it succeeded.
        ASSERT_TRUE(shell->setup_result && *shell->setup_result);
        auto launcher = shell->launcher();
        ASSERT_TRUE(launcher) << c.args.back();
        EXPECT_EQ(launcher->visible, c.visible) << c.args.back();
    }
}

TEST(SetupHook, BuildsTheLauncherFromItsEntryWithTheShellsUserAgent) {
    auto shell = start_shell();
    auto launcher = shell->launcher();
    ASSERT_TRUE(launcher);
    const framework::WindowDesc& desc = launcher->setup.desc;
    EXPECT_EQ(desc.title, "Halvorin");
    EXPECT_EQ(desc.inner_size.width, 960);
    EXPECT_EQ(desc.inner_size.height, 700);
    ASSERT_TRUE(desc.min_size);
    EXPECT_EQ(desc.min_size->width, 360);
    EXPECT_EQ(desc.min_size->height, 480);
    ASSERT_TRUE(desc.user_agent);
    // Only the end of the user agent is pinned, so what stands before the shell's own token may
    // differ. The leading space keeps that token a separate word.
    EXPECT_THAT(*desc.user_agent, ::testing::EndsWith(" HalvorinShell/" + std::string(build::kVersion)));
    EXPECT_EQ(launcher->setup.url, "halvorin-asset://localhost/index.html");
}

TEST(SetupHook, ALauncherThatCannotBeMadeIsTheHooksErrorAndNothingElseStarts) {
    auto shell = start_shell({.launcher_failure = "no display"});
    ASSERT_TRUE(shell->setup_result);
    // This has to stop the test when the hook succeeded, because the next line reads error(),
    // which exists only on a failed result.
    ASSERT_FALSE(*shell->setup_result);
    EXPECT_EQ(shell->setup_result->error().text, "no display");
    // No clock start and no tray icon show that the hook returns at the launcher's failure and
    // does not run the later steps first.
    EXPECT_EQ(shell->clock_starts, 0);
    EXPECT_FALSE(shell->tray->icon("halvorin"));
}

// A missing tray is no setup error: the message is printed, and the clock and the icon fetch still
// run once each. Only the book's started flag stays false, the opposite of what the next test sees
// with a tray host.
TEST(SetupHook, WithoutATrayHostTheShellStartsButRemindersDoNotKeepItRunning) {
    ::testing::internal::CaptureStderr();
    // The message is printed while start_shell runs, so the capture has to begin before it.
    // Reading the captured text also ends the capture, which lets later failures print normally.
    auto shell = start_shell({.tray_host = false});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("the tray icon could not be made: no tray host is running\n"));
    // The image belongs to the icon, so no file may stay in the runtime directory when the icon
    // could not be made. AStopSignalEndsTheShellAsQuitDoes finds it at this same path after a
    // normal start.
    EXPECT_FALSE(fs::exists(shell->runtime.path() / "tray-icon.png"));
    EXPECT_TRUE(shell->setup_result && *shell->setup_result);
    EXPECT_EQ(shell->clock_starts, 1);
    EXPECT_EQ(shell->icon_fetches, 1);
    std::lock_guard lock(shell->reminders().mutex);
    EXPECT_FALSE(shell->reminders().book.started);
}

TEST(SetupHook, TheTrayCarriesItsMenuAndImageAndMarksTheRemindersStarted) {
    auto shell = start_shell();
    {
        // The book is read under its own mutex, and the inner scope gives the lock back before the
        // tray is looked at.
        std::lock_guard lock(shell->reminders().mutex);
        EXPECT_TRUE(shell->reminders().book.started);
    }
    auto icon = shell->tray->icon("halvorin");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->tooltip, "Halvorin");
    // The menu must not take the left click, because a left button release is what shows the
    // launcher (see OnlyALeftButtonReleaseShowsTheLauncher).
    EXPECT_FALSE(icon->menu_on_left_click);
    ASSERT_EQ(icon->menu.size(), 2u);
    EXPECT_EQ(icon->menu[0].id, "zv-tray-open");
    EXPECT_EQ(icon->menu[0].text, "Open Halvorin");
    EXPECT_EQ(icon->menu[1].id, "zv-tray-quit");
    EXPECT_EQ(icon->menu[1].text, "Quit");
    ASSERT_TRUE(icon->icon_path);
    // Binary mode matters: the PNG signature holds both a CR LF pair and a lone LF, which a
    // text-mode stream may translate on some platforms. A file shorter than eight bytes leaves
    // NULs in head, so the comparison fails.
    std::ifstream png(*icon->icon_path, std::ios::binary);
    std::string head(8, '\0');
    png.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
}

// A clock that fails to start costs only a line on stderr. The hook still reports success, unlike
// the launcher's failure above.
TEST(SetupHook, AReminderClockThatDoesNotStartIsPrinted) {
    ::testing::internal::CaptureStderr();
    auto shell = start_shell({.clock_failure = "Resource temporarily unavailable"});
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("the reminder clock did not start: Resource temporarily unavailable\n"));
    EXPECT_TRUE(shell->setup_result && *shell->setup_result);
}

// One row holds what the autostart backend reports (on), the error its enable call gives, and the
// path the shell believes it runs from. Then come the expected calls in order and the expected
// message, where an empty string means that nothing about start at login is printed.
struct AutostartCase {
    const char* name;
    bool on;
    std::optional<std::string> failure;
    std::string executable;
    std::vector<std::string> calls;
    std::string printed;
};

// The path is looked at first: the volume and translocation rows have autostart on and still
// expect no call, not even "state". For other paths the state is asked, and "enable" follows only
// when it is on. A failing enable is printed and not tried again.
TEST(SetupHook, StartAtLoginIsRefreshedOnlyWhenOnAndNotRunFromAVolumeOrTranslocation) {
    const AutostartCase cases[] = {
        {"off", false, std::nullopt, "/usr/bin/halvorin-shell", {"state"}, ""},
        {"on", true, std::nullopt, "/usr/bin/halvorin-shell", {"state", "enable"}, ""},
        {"failing", true, "disk full", "/usr/bin/halvorin-shell", {"state", "enable"},
         "could not refresh start at login: disk full\n"},
        {"volume", true, std::nullopt, "/Volumes/Halvorin/halvorin-shell", {}, ""},
        {"translocated", true, std::nullopt, "/private/var/AppTranslocation/x/halvorin-shell", {}, ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        auto shell = start_shell({.autostart_on = c.on, .autostart_failure = c.failure, .executable = c.executable});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(shell->autostart->calls(), c.calls) << c.name;
        // An empty text needs its own branch, since HasSubstr("") matches every string and would
        // prove nothing.
        if (c.printed.empty()) {
            EXPECT_THAT(err, ::testing::Not(HasSubstr("start at login"))) << c.name;
        } else {
            EXPECT_THAT(err, HasSubstr(c.printed)) << c.name;
        }
    }
}

TEST(SetupHook, StoredRemindersAreLoadedWithTheLastPollClamped) {
    // 1,700,000,000 s is 2023-11-14T22:13:20Z; three days earlier is clamped to 26 hours.
    auto shell = start_shell({.before = [](const app_host::testing::TempDir& dir) {
        dir.write("reminders.json", R"({"apps":{},"last_poll":"2023-11-11T22:13:20Z"})");
    }});
    std::lock_guard lock(shell->reminders().mutex);
    const auto& book = shell->reminders().book;
    // 26 hours are 93,600 s, while the stored poll lies 259,200 s back, so the schedule starts at
    // 1,699,906,400. Only the schedule's instant is clamped; the text beside it keeps the stored
    // value.
    EXPECT_EQ(book.schedule.last_poll, instant_at(1'700'000'000 - 93'600, 0));
    EXPECT_EQ(book.last_poll_text, "2023-11-11T22:13:20Z");
}

// ---- Deep links and later launches ----

TEST(DeepLinks, TheSignInCallbackIsKeptByteForByteAndOtherLinksAreRouted) {
    auto shell = start_shell();
    auto& inbox = shell->app().state().get<app_host::AuthInbox>();
    // Two callbacks arrive before anyone reads, and the inbox holds one text, so the second
    // replaces the first. Taking it empties the inbox, which the checks in the loop below rely on.
    handle_deep_link(shell->app(), "halvorin://auth/callback?code=a&state=b");
    handle_deep_link(shell->app(), "halvorin://auth/callback?code=c&state=d");
    EXPECT_EQ(app_host::take_text(inbox), "halvorin://auth/callback?code=c&state=d");

    // Near misses of the callback: a trailing slash, another path, another host part, another
    // scheme, and text that is no URL. None of them may leave anything in the inbox.
    for (const char* link : {"halvorin://auth/callback/", "halvorin://auth/other", "halvorin://open/callback",
                             "other://auth/callback", "not a link"}) {
        handle_deep_link(shell->app(), link);
        EXPECT_EQ(app_host::take_text(inbox), std::nullopt) << link;
    }
    // A site page goes to the browser through the routing.
    handle_deep_link(shell->app(), "https://halvorin.example/pricing");
    // ElementsAre wants exactly this one address, so it also proves that no link handled earlier
    // in the test reached the browser.
    EXPECT_THAT(shell->opener->opened(), ElementsAre("https://halvorin.example/pricing"));
}

// The payload must be a JSON array of strings that all parse as URLs. One bad element, such as "x
// y" or the number 7, drops the good link before it too, so a partly handled event cannot occur.
TEST(DeepLinks, AnEventIsHandledLinkByLinkOrDroppedWhole) {
    auto shell = start_shell();
    struct Case {
        const char* payload;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {R"(["halvorin://open/notes","halvorin://auth/callback?code=a"])",
         {"halvorin://open/notes", "halvorin://auth/callback?code=a"}},
        // Each link goes on as the URL parser writes it.
        {R"(["HALVORIN://auth/callback?code=a b&s=\"\u00e9\"","Https://Halvorin.Example/p/../q"])",
         {"halvorin://auth/callback?code=a%20b&s=%22%C3%A9%22", "https://halvorin.example/q"}},
        {R"(["halvorin://open/notes","x y"])", {}},
        {R"(["halvorin://open/notes",7])", {}},
        {R"({"url":"halvorin://open/notes"})", {}},
        {R"(not json)", {}},
        {R"([])", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> started;
        // The callback stands in for the real routing and only collects the links. It holds a
        // reference to a local of this loop pass, so it must have run by the time the call
        // returns.
        on_deep_link_event(shell->app(), c.payload,
                           [&started](const framework::App&, std::string link) { started.push_back(link); });
        EXPECT_EQ(started, c.started) << c.payload;
    }
}

// Both reach it in the form the URL parser writes.
TEST(DeepLinks, LaunchLinksAndLaterEventsReachTheInbox) {
    auto shell = start_shell({.args = {"halvorin-shell", "HALVORIN://auth/callback?code=first"}});
    auto& inbox = shell->app().state().get<app_host::AuthInbox>();
    std::optional<std::string> got;
    // The link arrives some time after the start, so the test polls. take_text empties the inbox
    // on success, so the predicate has to store the value in got; a second take afterwards would
    // find nothing.
    ASSERT_TRUE(eventually([&] { return (got = app_host::take_text(inbox)).has_value(); }));
    EXPECT_EQ(got, "halvorin://auth/callback?code=first");

    // This goes through the event itself instead of calling the handler, so it also proves that
    // the shell listens under this name.
    shell->app().emit("deep-link://new-url", R"(["Halvorin://auth/callback?code=later"])");
    ASSERT_TRUE(eventually([&] { return (got = app_host::take_text(inbox)).has_value(); }));
    EXPECT_EQ(got, "halvorin://auth/callback?code=later");
}

// One after another in the order they came: the last callback is the one kept.
TEST(DeepLinks, LaterLinksAreServedInTurn) {
    auto shell = start_shell();
    auto& inbox = shell->app().state().get<app_host::AuthInbox>();
    std::string payload = "[";
    // A comma goes before each link but the first, which gives one array of 40 callbacks with the
    // codes 0 to 39.
    for (int i = 0; i < 40; ++i) payload += std::string(i ? "," : "") + "\"halvorin://auth/callback?code=" + std::to_string(i) + "\"";
    shell->app().emit("deep-link://new-url", payload + "]");
    const std::string last = "halvorin://auth/callback?code=39";
    // Looks at the slot under its mutex without emptying it, unlike take_text, so the same value
    // can be checked again after the wait.
    auto kept = [&] {
        std::lock_guard lock(inbox.slot.mutex);
        return inbox.slot.value.value_or("");
    };
    ASSERT_TRUE(eventually([&] { return kept() == last; }));
    // Seeing code 39 once does not prove that the work is over. If links were served side by side,
    // an earlier one could still finish late and overwrite it, and the pause gives that a chance
    // to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(kept(), last);
}

// The later launch carries --background as well and must show the launcher all the same: the
// argument counts only for the launch that builds the window.
TEST(SecondLaunch, BringsTheHiddenLauncherForwardInOrder) {
    auto shell = start_shell({.args = {"halvorin-shell", "--background"}});
    ASSERT_FALSE(shell->launcher()->visible);
    const std::size_t before = shell->launcher()->calls.size();
    shell->instance->launch_again({{"halvorin-shell", "--background"}, "/home/someone"});
    // launch_again may return before the window has been asked anything, so the test waits until
    // three more calls are logged than there were before.
    ASSERT_TRUE(eventually([&] { return shell->launcher()->calls.size() >= before + 3; }));
    auto launcher = shell->launcher();
    // Only the calls after the first `before` entries matter, since the start may have logged its
    // own. Both iterators come from the one launcher taken above, as they must point into the same
    // vector.
    std::vector<std::string> tail(launcher->calls.begin() + static_cast<std::ptrdiff_t>(before), launcher->calls.end());
    EXPECT_THAT(tail, ElementsAre("unminimize", "show", "focus"));
    EXPECT_TRUE(launcher->visible);
}

TEST(SecondLaunch, ALauncherAlreadyInFrontIsLeftAsItIs) {
    auto shell = start_shell();
    // The first call brings the launcher to the front and so sets up the state under test. The
    // three calls after it must then add nothing to the log.
    on_second_instance(shell->app(), {});
    ASSERT_TRUE(shell->launcher()->focused);
    const std::size_t before = shell->launcher()->calls.size();
    for (int launch = 0; launch < 3; ++launch) on_second_instance(shell->app(), {});
    EXPECT_EQ(shell->launcher()->calls.size(), before);
}

TEST(SecondLaunch, AFailingRequestDoesNotStopTheNextOnes) {
    auto shell = start_shell({.args = {"halvorin-shell", "--background"}});
    // Makes the first of the three requests fail once. The launcher ends up visible and focused
    // only if show and focus are sent whatever unminimize returned.
    shell->backend().fail_next("_launcher", framework::headless::Op::unminimize, "gone");
    on_second_instance(shell->app(), {});
    EXPECT_TRUE(shell->launcher()->visible);
    EXPECT_TRUE(shell->launcher()->focused);
}

// ---- Tray and notification taps ----

TEST(Tray, OpenShowsTheLauncherAndQuitEndsThroughTheLoop) {
    auto shell = start_shell({.args = {"halvorin-shell", "--background"}});
    ASSERT_TRUE(shell->tray->choose("halvorin", "zv-tray-open"));
    EXPECT_TRUE(shell->launcher()->visible);

    // A menu id the shell does not know must not end it, so the exit code is still unset here.
    on_tray_menu(shell->app(), "some-other-menu");
    EXPECT_EQ(shell->backend().exit_code(), std::nullopt);

    ASSERT_TRUE(shell->tray->choose("halvorin", "zv-tray-quit"));
    EXPECT_EQ(shell->backend().exit_code(), 0);
    const auto events = shell->events();
    ASSERT_FALSE(events.empty());
    // Exit has to be the last event: anything the loop reported after it would stand at the back
    // instead.
    EXPECT_EQ(events.back(), framework::RunEventKind::exit);
}

// The session's SIGTERM (and SIGINT, SIGHUP) ends the shell as "Quit" does: the
// exit event, then the channel of the running instance and the tray's image go.
TEST(Tray, AStopSignalEndsTheShellAsQuitDoes) {
    auto shell = start_shell();
    const fs::path image = shell->runtime.path() / "tray-icon.png";
    // The image must be there first, or its absence at the end would prove nothing.
    ASSERT_TRUE(fs::exists(image));
    shell->backend().stop_signal();
    // The results are read without polling, so stop_signal must have carried the ending through
    // before it returns.
    EXPECT_EQ(shell->backend().exit_code(), 0);
    const auto events = shell->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), framework::RunEventKind::exit);
    EXPECT_TRUE(shell->instance->released());
    EXPECT_FALSE(fs::exists(image));
}

// The two left clicks differ only in the last value, which is true for the press and false for the
// release. Acting on the release alone means that one click shows the launcher once.
TEST(Tray, OnlyALeftButtonReleaseShowsTheLauncher) {
    using framework::MouseButton;
    using framework::TrayEvent;
    using framework::TrayEventKind;
    struct Case {
        TrayEvent event;
        bool shows;
    };
    const Case cases[] = {
        {{TrayEventKind::click, MouseButton::left, false}, true},
        {{TrayEventKind::click, MouseButton::left, true}, false},
        {{TrayEventKind::click, MouseButton::right, false}, false},
        {{TrayEventKind::click, MouseButton::middle, false}, false},
        {{TrayEventKind::double_click, MouseButton::left, false}, false},
        {{TrayEventKind::enter, MouseButton::left, false}, false},
        {{TrayEventKind::move, MouseButton::left, false}, false},
        {{TrayEventKind::leave, MouseButton::left, false}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each row needs a fresh hidden shell, because a launcher shown by one event would still
        // be visible for the next.
        auto shell = start_shell({.args = {"halvorin-shell", "--background"}});
        ASSERT_TRUE(shell->tray->click("halvorin", cases[i].event));
        EXPECT_EQ(shell->launcher()->visible, cases[i].shows) << i;
    }
}

// The tap carries only the id 7. The delivery recorded under that id leads to the app "notes" and
// the path "/today", and the catalogue entry makes the app known.
TEST(NotificationTaps, ATapOpensTheNotifiedAppAndOtherActionsNothing) {
    auto shell = start_shell();
    {
        auto& state = shell->app().state().get<app_host::AppHostState>();
        std::lock_guard lock(state.catalog.mutex);
        CatalogCache cache;
        cache.body = R"({"entries":[{"slug":"notes","name":"Notes"}]})";
        state.catalog.value = cache;
    }
    {
        // The lock ends with this scope, before the tap is sent; code that needs the book while
        // handling the tap would otherwise wait on this test.
        std::lock_guard lock(shell->reminders().mutex);
        app_host::record_delivery(shell->reminders().book, 7, {"notes", "/today"}, 1'700'000'000'000);
    }
    framework::Notification shown;
    shown.id = 7;
    ASSERT_TRUE(shell->notifications->show(shown));

    ASSERT_TRUE(shell->notifications->act(7, "dismiss"));
    ASSERT_TRUE(shell->notifications->tap(7));
    // The window is made some time after the tap, so its presence is polled before its address is
    // read.
    ASSERT_TRUE(eventually([&] { return shell->backend().window("notes").has_value(); }));
    EXPECT_THAT(shell->backend().window("notes")->setup.url, HasSubstr("/today"));
}

// ---- Ended web-content processes ----

TEST(WebProcess, TheAppIsTakenFromTheLabel) {
    // "_tool-" is cut off and the rest is the app, even when nothing is left. Any other label that
    // begins with an underscore counts as the launcher, and a label without one is the app's own
    // name.
    const std::pair<const char*, const char*> cases[] = {
        {"_launcher", "launcher"}, {"_tool-convert", "convert"}, {"_tool-", ""},
        {"_x", "launcher"},        {"notes", "notes"},         {"_", "launcher"},
    };
    for (const auto& [label, app] : cases) EXPECT_EQ(app_of_label(label), app) << label;
}

// Gives a test its own crash file in a temporary directory. dir is declared before slot because
// the constructor builds the reporter's path from it, and it is also destroyed after slot.
struct CrashLog {
    app_host::testing::TempDir dir;
    CrashReporterSlot slot;
    CrashLog() { slot.set(CrashReporter{dir / "crashes.jsonl", "0.3.4", std::nullopt}); }
    std::vector<CrashRecord> records() const {
        // The time given is 100 s past 1,700,000,000 s, in milliseconds, which leaves room for the
        // 24 s of the longest case below.
        return load_crash_records(dir.read("crashes.jsonl"), 1'700'000'100'000);
    }
};

// The wait is measured from the last end, not from the last reload. With ends at 0, 4 and 8 s both
// gaps are 4 s, so only the first end reloads, although the third comes 8 s after that reload. A
// gap of exactly 5,000 ms is still too short; 5,100 ms is enough.
TEST(WebProcess, EveryEndIsRecordedAndReloadsWaitFiveSecondsAfterTheLastEnd) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> at_ms;
        int reloads;
    };
    const Case cases[] = {
        {"0, 4 and 8 s", {0, 4'000, 8'000}, 1},
        {"5.0 s apart", {0, 5'000}, 1},
        {"5.1 s apart", {0, 5'100}, 2},
        {"12 s apart", {0, 12'000, 24'000}, 3},
    };
    for (const auto& c : cases) {
        auto shell = start_shell();
        CrashLog log;
        ReloadTimes times;
        std::int64_t elapsed = 0;
        for (std::int64_t at : c.at_ms) {
            // at_ms counts from the start of the case while the fake clock moves by steps, so {0,
            // 4000, 8000} advances it by 0, 4000 and 4000.
            shell->test.fake->advance_ms(at - elapsed);
            elapsed = at;
            on_web_process_ended(shell->app(), "_launcher", times, shell->test.clock(), log.slot);
        }
        EXPECT_EQ(shell->launcher()->reloads, c.reloads) << c.name;
        auto records = log.records();
        // Several ends may share one record that carries a count, so the counts are added up
        // instead of counting the records.
        std::uint32_t total = 0;
        for (const auto& record : records) {
            EXPECT_EQ(record.kind, CrashKind::WebProcess);
            EXPECT_EQ(record.process, CrashProcess::Web);
            EXPECT_EQ(record.app, "launcher");
            total += record.count;
        }
        EXPECT_EQ(total, c.at_ms.size()) << c.name;
    }
}

TEST(WebProcess, TwoWebViewsAreCountedApartAndFocusIsRecorded) {
    auto shell = start_shell();
    shell->backend().set_focus("_launcher");
    CrashLog log;
    ReloadTimes times;
    on_web_process_ended(shell->app(), "_launcher", times, shell->test.clock(), log.slot);
    shell->test.fake->advance_ms(1'000);
    // No window has this label. Its end is still recorded, and its foreground is left unset rather
    // than false because there is no window to ask. The entry in times is its own, so the
    // launcher's wait is untouched.
    on_web_process_ended(shell->app(), "gone", times, shell->test.clock(), log.slot);
    EXPECT_EQ(shell->launcher()->reloads, 1);
    EXPECT_EQ(times.last_end.size(), 2u);
    auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].foreground, true);
    EXPECT_EQ(records[1].app, "gone");
    EXPECT_EQ(records[1].foreground, std::nullopt);
}

// ---- The capability list ----

TEST(Capabilities, EveryCommandFromAnAppWindowIsRefusedBeforeTheDispatcher) {
    // Declared before the shell because the handler keeps a reference to it, so it must outlive
    // the shell.
    int handled = 0;
    auto shell = start_shell({.on_command = [&handled](framework::App&, framework::CommandCall& call) {
        ++handled;
        call.responder.resolve("null");
        return true;
    }});
    framework::WindowDesc app_window;
    app_window.label = "notes";
    app_window.url = "https://notes.apps.halvorin.example/";
    ASSERT_TRUE(shell->app().create_window(app_window));
    for (const auto& name : launcher_command_names()) {
        auto answer = shell->backend().invoke("notes", "plugin:app-host|" + name, "{}",
                                              "https://notes.apps.halvorin.example");
        EXPECT_NE(answer.status, 200) << name;
    }
    // The statuses alone could also come from a handler that refuses. The untouched counter proves
    // that the calls were stopped before reaching it.
    EXPECT_EQ(handled, 0);

    // From the launcher the same calls reach the handler; other plugins' do not.
    for (const auto& name : launcher_command_names()) {
        EXPECT_EQ(shell->backend().invoke("_launcher", "plugin:app-host|" + name, "{}").status, 200) << name;
    }
    // One call for each launcher command, so this number has to change together with
    // launcher_command_names(). The opener call below must leave it as it is.
    EXPECT_EQ(handled, 60);
    EXPECT_NE(shell->backend().invoke("_launcher", "plugin:opener|open_url", "{}").status, 200);
    EXPECT_EQ(handled, 60);
}

TEST(Capabilities, TheLaunchersCallsReachTheDispatcherAndAnAppWindowsDoNot) {
    auto shell = start_shell({.on_command = [](framework::App& app, framework::CommandCall& call) {
        return app_host::dispatch_command(app, call);
    }});
    auto from_launcher = shell->backend().invoke("_launcher", "plugin:app-host|list_apps", "{}");
    EXPECT_EQ(from_launcher.status, 200);
    // Nothing has filled the catalogue in this shell, so the dispatcher's real answer is an empty
    // list.
    EXPECT_EQ(from_launcher.body, "[]");

    framework::WindowDesc app_window;
    app_window.label = "notes";
    app_window.url = "https://notes.apps.halvorin.example/";
    ASSERT_TRUE(shell->app().create_window(app_window));
    auto from_app = shell->backend().invoke("notes", "plugin:app-host|list_apps", "{}",
                                            "https://notes.apps.halvorin.example");
    EXPECT_NE(from_app.status, 200);
}

}  // namespace
}  // namespace halvorin::app
