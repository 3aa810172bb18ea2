/*
 * Exercises the framework without a display. The app tests turn a Builder into an app over the
 * headless backend, then use the backend to act as the person or the page and the App handle to
 * act as the shell. What happened is read from two sides: the events that listeners wrote down in
 * order, and the window state, call list and exit code that the backend keeps. Start-up has its
 * own order, with plugin set-ups during the build and the setup hook and ready event once the loop
 * starts. The state store, paths and private folders are checked without an app.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "halvorin/framework/single_instance.hpp"
#include "test_app.hpp"

namespace halvorin::framework {
namespace {

using testing_support::kind_name;
using testing_support::desc;
using testing_support::TestApp;

struct Counter {
    int value = 0;
};
struct Named {
    explicit Named(std::string n) : name(std::move(n)) {}
    std::string name;
    std::mutex mutex;  // states with locks cannot move
};

// The type is the key. A second value of the same type is refused with false and the first stays,
// so code that already holds a reference goes on using the same object.
TEST(StateStore, KeepsTheFirstValueOfAType) {
    StateStore store;
    EXPECT_EQ(store.try_get<Counter>(), nullptr);
    EXPECT_TRUE(store.manage(std::make_shared<Counter>(Counter{1})));
    EXPECT_FALSE(store.manage(std::make_shared<Counter>(Counter{2})));
    EXPECT_EQ(store.get<Counter>().value, 1);
    // emplace passes the constructor's arguments along, so a state that cannot move gets in
    // without the caller making a shared_ptr.
    EXPECT_TRUE(store.emplace<Named>("first"));
    EXPECT_FALSE(store.emplace<Named>("second"));
    EXPECT_EQ(store.get<Named>().name, "first");
    Counter* before = store.try_get<Counter>();
    // This writes to the stored object itself, so the shared pointer read below sees 7 as well.
    store.get<Counter>().value = 7;
    EXPECT_EQ(store.try_get<Counter>(), before);  // references stay valid
    EXPECT_EQ(store.shared<Counter>()->value, 7);
}

// try_get can answer null for a missing type, but get returns a reference and has nothing to give,
// so it ends the process with this message on stderr.
TEST(StateStoreDeath, LookupOfAMissingStateAborts) {
    StateStore store;
    EXPECT_DEATH(store.get<Counter>(), "state not managed");
}

// Plugin set-ups run during the build, in the order of registration, which is why the first check
// comes before start. The hook and the ready event wait for start.
TEST(Builder, RunsPluginSetUpsInOrderOnTheMainThreadThenTheHookOnReady) {
    std::vector<std::string> order;
    Builder builder(AppConfig{});
    for (std::string name : {"single-instance", "deep-link", "app-host"}) {
        Plugin p;
        p.name = name;
        // name is captured by value because the loop variable is gone when the build calls the
        // set-up; order lives outside the loop and can go by reference.
        p.setup = [&order, name](App& app) -> Result<void> {
            order.push_back(name + (app.is_main_thread() ? "@main" : "@other"));
            return {};
        };
        builder.plugin(std::move(p));
    }
    builder.setup([&](App&) -> Result<void> {
        order.push_back("setup-hook");
        return {};
    });
    builder.on_run_event([&](App&, const RunEvent& e) { order.push_back(kind_name(e.kind)); });
    auto t = TestApp::build(std::move(builder));
    EXPECT_EQ(order, (std::vector<std::string>{"single-instance@main", "deep-link@main", "app-host@main"}));
    t.backend->start();
    t.backend->start();  // ready comes once
    // Three set-ups, the hook and one ready make five; the second start adds nothing.
    EXPECT_EQ(order.size(), 5u);
    EXPECT_EQ(order[3], "setup-hook");
    EXPECT_EQ(order[4], "ready");
}

// The plugin's own text is kept and its name put in front, so "no display" becomes "plugin
// dialogs: no display".
TEST(Builder, AFailingSetUpFailsTheBuildAndNamesThePlugin) {
    Builder builder(AppConfig{});
    Plugin p;
    p.name = "dialogs";
    p.setup = [](App&) -> Result<void> { return error("no display"); };
    builder.plugin(std::move(p));
    auto built = builder.build(std::make_unique<headless::HeadlessBackend>());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text, "plugin dialogs: no display");
}

TEST(Builder, ASchemeRegisteredTwiceFailsTheBuild) {
    Builder builder(AppConfig{});
    for (int i = 0; i < 2; ++i) {
        Plugin p;
        p.name = "p" + std::to_string(i);
        // The handler can be null here, since the build fails before a request could be served.
        p.schemes.push_back(SchemeRegistration{"halvorin-bridge", nullptr});
        builder.plugin(std::move(p));
    }
    auto built = builder.build(std::make_unique<headless::HeadlessBackend>());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text, "the scheme halvorin-bridge is registered twice");
}

TEST(Builder, BuildOffTheMainThreadIsRefused) {
    std::unique_ptr<headless::HeadlessBackend> backend;
    // The backend is made on another thread, so that thread and not the test's counts as its main
    // one. The join makes sure the pointer is set before it is moved into the build.
    std::thread([&] { backend = std::make_unique<headless::HeadlessBackend>(); }).join();
    auto built = Builder(AppConfig{}).build(std::move(backend));
    ASSERT_FALSE(built);
}

// The lock lets events be added from other threads than the one that reads them. take empties the
// list as it hands it over, so the next take holds just what happened since.
struct EventLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

// Gives a started app that logs its run events as kind, label, menu id and exit code joined by
// colons, with the absent parts left out: closing maps gives close_requested:maps. The app's
// listener keeps a reference to the log, so the log must be declared before the app and outlive
// it. extra may be empty; otherwise it runs for each event.
TestApp logged_app(EventLog& log, std::function<void(App&, const RunEvent&)> extra = nullptr) {
    Builder builder(AppConfig{});
    builder.on_run_event([&log, extra](App& app, const RunEvent& e) {
        // exit_code is tested for being present and not for its value, so an exit with code 0
        // still ends in ":0".
        log.add(std::string(kind_name(e.kind)) + (e.label.empty() ? "" : ":" + e.label) +
                (e.menu_id.empty() ? "" : ":" + e.menu_id) +
                (e.exit_code ? ":" + std::to_string(*e.exit_code) : ""));
        // The line is written before extra runs, so events that extra causes come after the one it
        // is reacting to.
        if (extra) extra(app, e);
    });
    auto t = TestApp::build(std::move(builder));
    t.backend->start();
    // Drops the lines written by the start itself, such as ready.
    log.take();
    return t;
}

TEST(RunEvents, FocusMovesAreReportedLoserFirst) {
    EventLog log;
    auto t = logged_app(log);
    ASSERT_TRUE(t.app->create_window(desc("a")));
    ASSERT_TRUE(t.app->create_window(desc("b")));
    t.backend->set_focus("a");
    // A new window takes the focus: creating a gives the first line and creating b the next two.
    // The last two come from set_focus.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"focused:a", "blurred:a", "focused:b", "blurred:b", "focused:a"}));
    // The menu id arrives whole, bars included, and the event carries no window label of its own.
    t.backend->choose_menu("zv|a|reload|");
    t.backend->reopen();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"menu:zv|a|reload|", "reopen"}));
}

TEST(RunEvents, APreventedCloseKeepsTheWindow) {
    EventLog log;
    // prevent has to be called while the event is being delivered. Only the launcher is kept, so
    // the same listener lets maps close as usual.
    auto t = logged_app(log, [](App& app, const RunEvent& e) {
        if (e.kind == RunEventKind::window_close_requested && e.label == "_launcher") {
            e.prevent();
            (void)app.window(e.label)->hide();
        }
    });
    ASSERT_TRUE(t.app->create_window(desc("_launcher")));
    ASSERT_TRUE(t.app->create_window(desc("maps")));
    log.take();
    // press_close tells whether the window went: false for the launcher, which is hidden instead,
    // and true for maps further down.
    EXPECT_FALSE(t.backend->press_close("_launcher"));
    EXPECT_TRUE(t.backend->window("_launcher").has_value());
    EXPECT_FALSE(t.backend->window("_launcher")->visible);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"close_requested:_launcher"}));
    EXPECT_TRUE(t.backend->press_close("maps"));
    // A window goes with its focus, without a blur (as on GTK).
    EXPECT_EQ(log.take(), (std::vector<std::string>{"close_requested:maps", "destroyed:maps"}));
    EXPECT_FALSE(t.backend->exit_code().has_value());  // the hidden launcher is still a window
}

// Nobody prevents anything here, so one press runs the whole chain before it returns: the window
// closes, its going asks for an exit with code 0, and the exit event follows.
TEST(RunEvents, TheLastWindowGoneEndsTheAppWithTheExitEventLast) {
    EventLog log;
    auto t = logged_app(log);
    ASSERT_TRUE(t.app->create_window(desc("_launcher")));
    log.take();
    EXPECT_TRUE(t.backend->press_close("_launcher"));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"close_requested:_launcher", "destroyed:_launcher",
                                                    "exit_requested:0", "exit:0"}));
    EXPECT_EQ(t.backend->exit_code(), 0);
}

// prevent holds back the exit that follows from the last window going, but not one the code asks
// for: exit(3) raises no exit_requested at all. The second exit finds the app already ended, so
// the code stays 3.
TEST(RunEvents, ExitRequestCanBePreventedAndExitComesOnce) {
    EventLog log;
    auto t = logged_app(log, [](App&, const RunEvent& e) {
        if (e.kind == RunEventKind::exit_requested) e.prevent();
    });
    ASSERT_TRUE(t.app->create_window(desc("x")));
    EXPECT_TRUE(t.app->window("x")->destroy());
    EXPECT_FALSE(t.backend->exit_code().has_value());
    log.take();
    t.app->exit(3);
    t.app->exit(4);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"exit:3"}));
    EXPECT_EQ(t.backend->exit_code(), 3);
    EXPECT_FALSE(t.app->post([] {}));  // the loop is gone
}

// A quit asks every window's page at once (one wait for the whole quit, however
// many pages are slow) and exits only when all let go; the first page kept
// stops it, with nothing closed, and answers after that change nothing. A
// later quit asks again.
TEST(RunEvents, AQuitAsksEveryPageAtOnceAndStopsAtTheFirstOneKept) {
    EventLog log;
    auto t = logged_app(log);
    for (const char* label : {"_launcher", "notes", "maps"}) ASSERT_TRUE(t.app->create_window(desc(label)));
    // A held page leaves its answer open until answer_page gives it. The launcher is not held and
    // lets go on its own.
    t.backend->hold_page_answers("notes");
    t.backend->hold_page_answers("maps");
    log.take();
    int kept = 0;
    // The callback runs when a page stays and the quit is given up; it is not called when the app
    // really exits.
    t.app->quit(0, [&kept] { ++kept; });
    for (const char* label : {"_launcher", "notes", "maps"}) EXPECT_EQ(t.backend->window(label)->leave_asks, 1) << label;
    t.backend->answer_page("maps", false);
    EXPECT_EQ(kept, 1);
    t.backend->answer_page("notes", true);
    EXPECT_EQ(kept, 1);
    EXPECT_FALSE(t.backend->exit_code().has_value());
    EXPECT_TRUE(log.take().empty());  // nothing closed, nothing asked of the shell

    // Slow pages that all let go: the quit ends once the last has answered.
    t.backend->hold_page_answers("notes");
    t.backend->hold_page_answers("maps");
    t.app->quit(2, [&kept] { ++kept; });
    t.backend->answer_page("notes", true);
    EXPECT_FALSE(t.backend->exit_code().has_value());
    // leave_asks goes on counting from one quit to the next, so 2 means one ask in each.
    for (const char* label : {"_launcher", "notes", "maps"}) EXPECT_EQ(t.backend->window(label)->leave_asks, 2) << label;
    t.backend->answer_page("maps", true);
    // Still 1, as the second quit went through. It also closes no window one by one: the log holds
    // the exit event and neither close_requested nor destroyed.
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"exit:2"}));
    EXPECT_EQ(t.backend->exit_code(), 2);
}

// The person's close asks the page once the shell lets it close; a page the
// person keeps keeps its window. The shell's own destroy asks nothing.
TEST(RunEvents, AClosedWindowGoesOnlyWhenItsPageLetsGo) {
    EventLog log;
    auto t = logged_app(log);
    ASSERT_TRUE(t.app->create_window(desc("_launcher")));
    ASSERT_TRUE(t.app->create_window(desc("notes")));
    // This sets a standing answer rather than holding one back, so notes refuses both closes
    // below.
    t.backend->set_page_lets_go("notes", false);
    log.take();
    EXPECT_FALSE(t.backend->press_close("notes"));
    // close succeeds once the request is made, even though the page then keeps its window;
    // press_close reports the outcome instead. Both raise close_requested before the page is
    // asked.
    EXPECT_TRUE(t.app->window("notes")->close());
    EXPECT_TRUE(t.backend->window("notes").has_value());
    EXPECT_EQ(t.backend->window("notes")->leave_asks, 2);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"close_requested:notes", "close_requested:notes"}));
    // destroy goes past the listeners and the page: there is no close_requested, and the page's
    // refusal does not count.
    EXPECT_TRUE(t.app->window("notes")->destroy());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"destroyed:notes"}));
    t.backend->set_page_lets_go("_launcher", true);
    EXPECT_TRUE(t.backend->press_close("_launcher"));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"close_requested:_launcher", "destroyed:_launcher",
                                                    "exit_requested:0", "exit:0"}));
}

// The first listener asks for the exit while the second has not yet seen the destroyed event. The
// exit has to wait until that event has gone to both, or seen would begin with exit.
TEST(RunEvents, AnExitAskedDuringAnEventFollowsThatEvent) {
    std::vector<std::string> seen;
    Builder builder(AppConfig{});
    builder.on_run_event([](App& app, const RunEvent& e) {
        if (e.kind == RunEventKind::window_destroyed) app.exit(0);
    });
    builder.on_run_event([&seen](App&, const RunEvent& e) { seen.push_back(kind_name(e.kind)); });
    auto t = TestApp::build(std::move(builder));
    t.backend->start();
    ASSERT_TRUE(t.app->create_window(desc("a")));
    // A second window stays open, so the exit can come only from the listener and not from the
    // last window going.
    ASSERT_TRUE(t.app->create_window(desc("b")));
    seen.clear();
    EXPECT_TRUE(t.app->window("a")->destroy());
    EXPECT_EQ(seen, (std::vector<std::string>{"destroyed", "exit"}));
    EXPECT_EQ(t.backend->exit_code(), 0);
}

TEST(RunEvents, RunReturnGivesTheExitCodeOnceExitIsAsked) {
    Builder builder(AppConfig{});
    builder.setup([](App& app) -> Result<void> {
        // The thread takes its own copy of the App, because it is detached and may run after the
        // hook and its reference are gone. This also shows that exit may be asked for off the main
        // thread.
        std::thread([app] { app.exit(5); }).detach();
        return {};
    });
    auto t = TestApp::build(std::move(builder));
    // No start is needed before this: run_return runs the loop itself, ready and setup hook
    // included, and returns once the exit is asked.
    EXPECT_EQ(t.app->run_return(), 5);
}

// The process ends with the loop's code while a job is still at work on a pool
// thread: what the libraries' exit handlers and the static destructors would
// tear down (each stands in here by ending the process with a code of its
// own) stays in place, and only what registered with std::at_quick_exit runs.
TEST(RunEventsDeath, RunEndsTheProcessWithoutTearingDownWhatThreadsStillUse) {
    // Threads of earlier tests may still be alive: the dying process starts
    // afresh rather than as a fork of this one (which ThreadSanitizer refuses).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run_while_a_job_works = [] {
        // Code 70 would betray that exit handlers ran and 71 that static destructors did, so the
        // expected 5 rules out both.
        std::atexit([] { std::_Exit(70); });
        struct Torn {
            ~Torn() { std::_Exit(71); }
        };
        static Torn torn;
        // std::quick_exit runs these handlers but neither the atexit ones nor the static
        // destructors. The text on stderr is what the expectation below looks for.
        std::at_quick_exit([] { std::fputs("the last words\n", stderr); });
        Builder builder(AppConfig{});
        // The job never ends, so an ending that waited for the pool's threads would hang here
        // instead of giving code 5.
        builder.setup([](App& app) -> Result<void> {
            (void)app.runtime().spawn_blocking([] {
                while (true) std::this_thread::sleep_for(std::chrono::hours(1));
            });
            std::thread([app] { app.exit(5); }).detach();
            return {};
        });
        // Unlike run_return, run does not come back: the process ends inside it.
        TestApp::build(std::move(builder)).app->run();
    };
    EXPECT_EXIT(run_while_a_job_works(), ::testing::ExitedWithCode(5), "the last words");
}

// The running instance stops taking launches as the exit begins, but holds its
// lock through the exit event and the loop: it is released once the loop has
// returned, when the process is at its end.
TEST(RunEvents, TheInstanceIsReleasedOnlyOnceTheLoopHasReturned) {
    // Writes down when it is told to stop taking launches, and hands release on to a callback that
    // can look at the backend at that moment.
    struct Instance : SingleInstance {
        Result<InstanceRole> acquire(const SecondLaunch&) override { return InstanceRole::primary; }
        bool held_elsewhere() const override { return false; }
        void on_second_launch(SecondLaunchListener) override {}
        void stop_taking_launches() override { seen.push_back("stopped taking launches"); }
        // Calls released without a check, and an empty std::function throws, so the test must set
        // it before the app can let go of the instance.
        void release() override { released(); }
        std::vector<std::string> seen;
        std::function<void()> released;
    };
    auto instance = std::make_shared<Instance>();
    // Null until the app is built. The callback below holds this variable by reference and reads
    // it only on release, when it has been set; an exit code in the backend then means that the
    // loop has stopped.
    headless::HeadlessBackend* backend = nullptr;
    std::vector<std::string>& seen = instance->seen;
    instance->released = [&] { seen.push_back(backend->exit_code() ? "released, loop stopped" : "released"); };
    Plugin p;
    p.name = "watch";
    p.setup = [instance](App& app) -> Result<void> {
        // The explicit type files the instance under SingleInstance. Without it the state would be
        // kept under the local type Instance, and a lookup by the interface would find nothing.
        app.state().manage<SingleInstance>(instance);
        return {};
    };
    p.on_run_event = [&](App&, const RunEvent& event) {
        if (event.kind == RunEventKind::exit) seen.push_back("exit");
    };
    Builder builder(AppConfig{});
    builder.plugin(std::move(p));
    builder.setup([](App& app) -> Result<void> {
        std::thread([app] { app.exit(0); }).detach();
        return {};
    });
    auto t = TestApp::build(std::move(builder));
    backend = t.backend;
    EXPECT_EQ(t.app->run_return(), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"stopped taking launches", "exit", "released, loop stopped"}));
}

TEST(Windows, MessagesAreRecordedAndFailuresInjected) {
    EventLog log;
    auto t = logged_app(log);
    auto s = desc("maps", "https://maps.apps.example/");
    s.title = "Maps";
    s.visible = false;
    ASSERT_TRUE(t.app->create_window(s));
    // A label belongs to one window as long as that window exists, so the same description fails
    // the second time.
    auto again = t.app->create_window(s);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "a window labelled maps already exists");

    auto w = t.app->window("maps");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->unminimize());
    EXPECT_TRUE(w->show());
    // Arms a single failure for one operation on one window, with the text that the caller will
    // get back.
    t.backend->fail_next("maps", headless::Op::focus, "boom");
    auto focused = w->focus();
    ASSERT_FALSE(focused);
    EXPECT_EQ(focused.error().text, "boom");
    EXPECT_TRUE(w->focus());  // only the next one failed
    EXPECT_TRUE(w->navigate("https://maps.apps.example/p"));
    EXPECT_TRUE(w->set_title("Maps 2"));
    EXPECT_TRUE(w->eval("1+1"));
    EXPECT_EQ(*w->url(), "https://maps.apps.example/p");
    EXPECT_TRUE(*w->is_focused());

    // A copy of the state at this point, so the checks below do not depend on the window, which is
    // destroyed later.
    auto state = *t.backend->window("maps");
    // focus stands here once although it was called twice: the failed attempt is not recorded.
    // Reading the url or the focus leaves no entry either.
    EXPECT_EQ(state.calls, (std::vector<std::string>{"create", "unminimize", "show", "focus", "navigate",
                                                     "set_title", "eval"}));
    EXPECT_EQ(state.history, (std::vector<std::string>{"https://maps.apps.example/", "https://maps.apps.example/p"}));
    EXPECT_EQ(state.title, "Maps 2");
    EXPECT_EQ(state.scripts, (std::vector<std::string>{"1+1"}));

    EXPECT_FALSE(t.app->window("nothing"));
    // The handle w outlives its window. Calls through it then return an error that names the
    // label.
    EXPECT_TRUE(w->destroy());
    auto gone = w->show();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "the window maps does not exist");
}

TEST(Windows, BuiltInPagesResolveToTheAssetOriginAndScriptsStayInOrder) {
    AppConfig config;
    config.capabilities.grant_commands("app-host", {"open_app"}, "_launcher");
    auto t = TestApp::build(Builder(config));
    auto s = desc("_launcher", "index.html");
    s.init_script = "window.mine=1";
    ASSERT_TRUE(t.app->create_window(s));
    ASSERT_TRUE(t.app->create_window(desc("maps")));
    auto launcher = *t.backend->window("_launcher");
    EXPECT_EQ(launcher.setup.url, "halvorin-asset://localhost/index.html");
    // The framework's script has to come first, so that the invoke global is already there when
    // the window's own script runs.
    ASSERT_EQ(launcher.setup.init_scripts.size(), 2u);
    EXPECT_NE(launcher.setup.init_scripts[0].find("__HALVORIN_IPC__"), std::string::npos);
    EXPECT_EQ(launcher.setup.init_scripts[1], "window.mine=1");
    // Windows without capabilities never get the invoke global.
    EXPECT_TRUE(t.backend->window("maps")->setup.init_scripts.empty());
}

// The task works on its own copy of the App and calls the window from a worker. Its results come
// back to the worker, and the closure given to run_on_main notes which side it ran on.
TEST(Windows, MessagesFromAWorkerRunOnTheMainSide) {
    auto t = TestApp::build(Builder(AppConfig{}));
    t.backend->start();
    ASSERT_TRUE(t.app->create_window(desc("maps")));
    std::atomic<bool> ran_on_main{false};
    auto task = t.app->runtime().spawn([app = *t.app, &ran_on_main] {
        auto w = app.window("maps");
        (void)app.run_on_main([&] { ran_on_main = app.is_main_thread(); });
        // The task gives true only if the window was found and both calls succeeded, so one check
        // covers all three.
        return w && w->eval("document.title").ok() && w->hide().ok();
    });
    EXPECT_TRUE(Runtime::block_on(task));
    EXPECT_TRUE(ran_on_main);
    EXPECT_FALSE(t.backend->window("maps")->visible);
}

TEST(Windows, PerWindowListenersSeeTheirOwnEvents) {
    auto t = TestApp::build(Builder(AppConfig{}));
    t.backend->start();
    ASSERT_TRUE(t.app->create_window(desc("a")));
    ASSERT_TRUE(t.app->create_window(desc("b")));
    std::vector<std::string> seen;
    ASSERT_TRUE(t.app->window("a")->on_event([&](App&, const WindowEvent& e) {
        seen.push_back(e.label + (e.kind == WindowEventKind::destroyed ? ":destroyed" : ":other"));
    }));
    // b goes first: a listener that also got other windows' events would add a line beginning with
    // "b:".
    EXPECT_TRUE(t.app->window("b")->destroy());
    EXPECT_TRUE(t.app->window("a")->destroy());
    // Other events of a, such as a change of focus, may come before this one, so the test looks at
    // the last line and at the prefixes rather than at a fixed list.
    EXPECT_EQ(seen.back(), "a:destroyed");
    for (const auto& line : seen) EXPECT_EQ(line.substr(0, 2), "a:");
}

// The plugin's hook is asked first, and its refusal settles the matter: the blocked address leaves
// a hook line and no window line. The address on elsewhere.test passes the hook and is refused by
// the window's handler.
TEST(Navigation, TheHookAndTheWindowHandlerMustBothAllow) {
    std::vector<std::string> asked;
    Builder builder(AppConfig{});
    Plugin p;
    p.name = "app-host";
    p.on_navigation = [&](App&, std::string_view label, const NavigationRequest& r) {
        asked.push_back("hook:" + std::string(label) + ":" + r.url);
        return r.url.find("blocked") == std::string::npos;
    };
    builder.plugin(std::move(p));
    auto t = TestApp::build(std::move(builder));
    auto s = desc("maps", "https://maps.test/");
    s.handlers.navigation = [&](App&, const NavigationRequest& r) {
        asked.push_back("window:" + r.url);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        return r.url.rfind("https://maps.test/", 0) == 0;
    };
    ASSERT_TRUE(t.app->create_window(s));
    // Creating the window may already have asked about its first page, so the list starts afresh
    // here.
    asked.clear();
    EXPECT_TRUE(t.backend->navigate_from_page("maps", "https://maps.test/a"));
    EXPECT_FALSE(t.backend->navigate_from_page("maps", "https://maps.test/blocked"));
    EXPECT_FALSE(t.backend->navigate_from_page("maps", "https://elsewhere.test/"));
    // A frame's load is the page's own: only the hook sees it.
    EXPECT_TRUE(t.backend->navigate_from_page("maps", "https://video.test/embed", false));
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "hook:maps:https://maps.test/a", "window:https://maps.test/a",
                         "hook:maps:https://maps.test/blocked",
                         "hook:maps:https://elsewhere.test/", "window:https://elsewhere.test/",
                         "hook:maps:https://video.test/embed"}));
    // Neither the refused pages nor the frame's load enter the window's history, so the last entry
    // is still the one page that was allowed.
    EXPECT_EQ(t.backend->window("maps")->history.back(), "https://maps.test/a");
}

// maps has handlers for what its page asks, and bare has none. Without a handler a permission is
// denied and a download does not proceed, but a navigation is allowed.
TEST(Policy, HandlersAnswerAndMissingOnesGiveTheSafeAnswer) {
    auto t = TestApp::build(Builder(AppConfig{}));
    auto s = desc("maps", "https://maps.test/");
    std::vector<std::string> seen;
    // The handler returns nothing; its decision travels through reply, which is called at once
    // here. An absent page address would be logged as "-".
    s.handlers.permission = [&](App&, const PermissionRequest& r, Reply<PermissionDecision> reply) {
        seen.push_back(std::string(permission_kind_name(r.kind)) + "@" + r.page_url.value_or("-"));
        reply(r.kind == PermissionKind::camera ? PermissionDecision::allow : PermissionDecision::deny);
    };
    s.handlers.new_window = [&](App&, const NewWindowRequest& r) { seen.push_back("new:" + r.url); };
    s.handlers.download.requested = [&](App&, const DownloadRequest& r, Reply<DownloadDecision> reply) {
        // The decision carries the full target path, so the proposed f.csv ends up as /tmp/f.csv.
        reply(DownloadDecision::to("/tmp/" + r.proposed_path));
    };
    ASSERT_TRUE(t.app->create_window(s));
    ASSERT_TRUE(t.app->create_window(desc("bare")));
    EXPECT_EQ(t.backend->ask_permission("maps", PermissionKind::camera), PermissionDecision::allow);
    EXPECT_EQ(t.backend->ask_permission("maps", PermissionKind::microphone), PermissionDecision::deny);
    t.backend->new_window_from_page("maps", "https://x.test/");
    auto d = t.backend->start_download("maps", "https://maps.test/f.csv", "f.csv");
    EXPECT_TRUE(d.proceed);
    EXPECT_EQ(d.path, "/tmp/f.csv");
    EXPECT_EQ(seen, (std::vector<std::string>{"camera@https://maps.test/", "microphone@https://maps.test/",
                                              "new:https://x.test/"}));
    EXPECT_EQ(t.backend->ask_permission("bare", PermissionKind::camera), PermissionDecision::deny);
    EXPECT_FALSE(t.backend->start_download("bare", "https://x.test/f", "f").proceed);
    EXPECT_TRUE(t.backend->navigate_from_page("bare", "https://anything.test/"));
}

TEST(Schemes, RequestsReachTheHandlerWithTheirLabelAndOversizedBodiesDoNot) {
    std::vector<std::string> seen;
    Builder builder(AppConfig{});
    Plugin p;
    p.name = "app-host";
    p.schemes.push_back(SchemeRegistration{
        "halvorin-bridge",
        [&](App&, const SchemeRequest& r) {
            // The request below sends this header as "Origin" and it is looked up as "origin": the
            // case of header names does not matter.
            seen.push_back(r.label + " " + r.method + " " + r.header("origin").value_or("-") + " " + r.body);
            return SchemeResponse{200, {{"Content-Type", "text/plain"}, {"X-A", "1"}}, "re:" + r.body};
        },
        16});
    builder.plugin(std::move(p));
    auto t = TestApp::build(std::move(builder));
    EXPECT_EQ(t.backend->schemes(), (std::vector<std::string>{"halvorin-bridge"}));
    SchemeRequest r;
    r.method = "POST";
    r.url = "halvorin-bridge://localhost/";
    r.headers = {{"Origin", "https://maps.apps.test"}};
    r.body = "hello";
    auto answer = t.backend->request("maps", r);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "re:hello");
    ASSERT_EQ(answer.headers.size(), 2u);
    EXPECT_EQ(answer.headers[1].first, "X-A");
    // The scheme was registered with a limit of 16 bytes. A body of 17 is answered with 413 before
    // the handler is called, while one of exactly 16 still goes through.
    r.body = std::string(17, 'x');
    EXPECT_EQ(t.backend->request("maps", r).status, 413);
    r.body = std::string(16, 'x');
    EXPECT_EQ(t.backend->request("maps", r).status, 200);
    // The handler ran for hello and for the body of 16 bytes, not for the one of 17.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "maps POST https://maps.apps.test hello");
}

TEST(Schemes, OversizedBodiesMayBePassedOnMarkedAndEmpty) {
    std::vector<std::string> seen;
    Builder builder(AppConfig{});
    Plugin p;
    p.name = "app-host";
    SchemeRegistration registration{"halvorin-bridge",
                                    [&](App&, const SchemeRequest& r) {
                                        seen.push_back(std::to_string(r.body.size()) +
                                                       (r.body_too_large ? " too large" : " kept"));
                                        return SchemeResponse{r.body_too_large ? 204 : 200, {}, {}};
                                    },
                                    16};
    // The limit of 16 stays, but a longer body no longer ends in a 413: the handler is called with
    // body_too_large set and the body left out.
    registration.pass_oversized = true;
    p.schemes.push_back(std::move(registration));
    builder.plugin(std::move(p));
    auto t = TestApp::build(std::move(builder));
    SchemeRequest r;
    r.method = "POST";
    r.url = "halvorin-bridge://localhost/";
    r.body = std::string(16, 'x');
    EXPECT_EQ(t.backend->request("maps", r).status, 200);
    r.body = std::string(5 * 1024 * 1024, 'x');
    EXPECT_EQ(t.backend->request("maps", r).status, 204);
    // The second request sent 5 MiB, yet the handler saw 0 bytes, so it must go by the flag to
    // tell this from a body that was empty.
    EXPECT_EQ(seen, (std::vector<std::string>{"16 kept", "0 too large"}));
}

TEST(Assets, PagesAreServedWithTypeAndPolicy) {
    AppConfig config;
    config.assets.provider = std::make_shared<MapAssetProvider>(std::map<std::string, std::string>{
        {"/index.html", "<p>hi</p>"}, {"/assets/app.js", "1"}, {"/a b.css", "p{}"}});
    config.assets.csp = {{"default-src", "'none'"}, {"script-src", "'self'"}};
    auto t = TestApp::build(Builder(config));
    // Requests go straight to the backend under the launcher's label; no window has been created
    // for these checks.
    auto get = [&](std::string url, std::string method = "GET") {
        SchemeRequest r;
        r.method = method;
        r.url = std::move(url);
        return t.backend->request("_launcher", r);
    };
    // The query and the fragment are cut off before the lookup, so this finds /index.html.
    auto page = get("halvorin-asset://localhost/index.html?x=1#top");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>hi</p>");
    EXPECT_EQ(find_header(page.headers, "content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(find_header(page.headers, "Content-Security-Policy"), "default-src 'none'; script-src 'self'");
    // A bare slash serves the index page.
    EXPECT_EQ(get("halvorin-asset://localhost/").body, "<p>hi</p>");
    auto script = get("halvorin-asset://localhost/assets/app.js");
    EXPECT_EQ(find_header(script.headers, "Content-Type"), "text/javascript; charset=utf-8");
    // The policy goes out with the page but not with the script.
    EXPECT_FALSE(find_header(script.headers, "Content-Security-Policy"));
    EXPECT_EQ(get("halvorin-asset://localhost/a%20b.css").body, "p{}");
    EXPECT_EQ(get("halvorin-asset://localhost/Index.html").status, 404);
    EXPECT_EQ(get("halvorin-asset://localhost/index.html", "POST").status, 405);
    // %zz is not a valid escape, so the request itself is at fault: 400 and not 404.
    EXPECT_EQ(get("halvorin-asset://localhost/%zz").status, 400);
}

TEST(Assets, ContentTypesAndPolicyText) {
    // The extension is matched without regard to case. It counts only after the last slash, so
    // /dir.js/file below has none and falls back to the general type.
    EXPECT_EQ(content_type_for("/x/font.WOFF2"), "font/woff2");
    EXPECT_EQ(content_type_for("/manifest.webmanifest"), "application/manifest+json");
    EXPECT_EQ(content_type_for("/noext"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/dir.js/file"), "application/octet-stream");
    // The extra sources join script-src. When the policy has no script-src, as in the next check,
    // one is made of the extra sources alone and default-src stays as it was.
    EXPECT_EQ(content_security_policy({{"script-src", "'self'"}, {"base-uri", "'none'"}}, {"'sha256-a'"}),
              "base-uri 'none'; script-src 'self' 'sha256-a'");
    EXPECT_EQ(content_security_policy({{"default-src", "'none'"}}, {"'sha256-a'"}),
              "default-src 'none'; script-src 'sha256-a'");
    EXPECT_TRUE(is_asset_url("halvorin-asset://localhost/index.html"));
    EXPECT_FALSE(is_asset_url("halvorin-asset://localhost.evil/index.html"));
    EXPECT_FALSE(is_asset_url("https://localhost/"));
}

TEST(WebProcess, EndedProcessesReachTheHandler) {
    std::vector<std::string> ended;
    Builder builder(AppConfig{});
    // The handler may call straight back into the app: the reload it asks for here is counted by
    // the backend.
    builder.on_web_process_ended([&](App& app, const std::string& label) {
        ended.push_back(label);
        (void)app.window(label)->reload();
    });
    auto t = TestApp::build(std::move(builder));
    ASSERT_TRUE(t.app->create_window(desc("maps")));
    t.backend->end_web_process("maps");
    EXPECT_EQ(ended, (std::vector<std::string>{"maps"}));
    EXPECT_EQ(t.backend->window("maps")->reloads, 1);
}

TEST(AppEvents, ListenersGetEmittedPayloads) {
    auto t = TestApp::build(Builder(AppConfig{}));
    std::vector<std::string> got;
    t.app->listen("deep-link://new-url", [&](App&, const std::string& payload) { got.push_back(payload); });
    t.app->emit("deep-link://new-url", "[\"halvorin://open/maps\"]");
    // A listener hears only the name it was registered for, so this payload does not reach got.
    t.app->emit("other", "x");
    EXPECT_EQ(got, (std::vector<std::string>{"[\"halvorin://open/maps\"]"}));
}

TEST(Paths, DataDirectoriesFollowXdgAndOverrides) {
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    // The environment is read at each question and not here in the constructor, which is why this
    // same object gives new answers after the variables change below.
    Paths paths("halvorin.example");
    EXPECT_EQ(*paths.app_data_dir(), "/tmp/xdg-data/halvorin.example");
    EXPECT_EQ(*paths.local_data_dir(), "/tmp/xdg-data/halvorin.example");
    EXPECT_EQ(*paths.applications_dir(), "/tmp/xdg-data/applications");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/person", 1);
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the default
    // folder under HOME is used instead.
    EXPECT_EQ(*paths.app_data_dir(), "/home/person/.local/share/halvorin.example");
    EXPECT_EQ(*paths.applications_dir(), "/home/person/.local/share/applications");
    EXPECT_EQ(*paths.home_dir(), "/home/person");
    EXPECT_TRUE(paths.executable_path());
    // An identifier with path parts would lead out of the data directory, so it gives an error
    // instead of a path.
    EXPECT_FALSE(Paths("../x").app_data_dir());
    PathOverrides overrides;
    overrides.data_dir = "/data";
    overrides.applications_dir = "/apps";
    Paths fixed("id", overrides);
    // An override is taken whole: the identifier is not added, so the result is /data and not
    // /data/id.
    EXPECT_EQ(*fixed.app_data_dir(), "/data");
    EXPECT_EQ(*fixed.applications_dir(), "/apps");
    ::unsetenv("XDG_DATA_HOME");
}

// Gives the permission bits, including set-id and sticky; the mask drops the file type. A failed
// stat gives 0, which matches none of the modes expected below.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(Paths, PrivateFoldersAreTheOwnersAloneUnderAnOpenUmask) {
    namespace fs = std::filesystem;
    // mkdtemp writes the final name into its argument, so this has to be an array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/halvorin-private-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    // With 022 the default modes are known: new folders get 0777 less 022, which is 0755, and new
    // files 0666 less 022, which is 0644. The umask belongs to the whole process, so the old one
    // is put back at the end.
    const mode_t umask_before = ::umask(022);
    const fs::path fresh = dir / "new/parents/data";
    const fs::path existing = dir / "existing";
    fs::create_directories(existing / "inside");
    ::chmod(existing.c_str(), 0755);
    std::ofstream(existing / "handoff") << "token 1";

    // fresh has to be created together with its parents, while existing is already there with 0755
    // and must be narrowed to 0700.
    for (const fs::path& folder : {fresh, existing}) {
        ASSERT_TRUE(keep_private_folder(folder)) << folder;
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(dir / "new/parents"), 0755u) << "parents are the umask's";
    EXPECT_EQ(mode_of(existing / "handoff"), 0644u) << "what the folder holds keeps its mode";
    EXPECT_EQ(mode_of(existing / "inside"), 0755u);
    ::chmod(existing.c_str(), 0500);
    // 0500 gives nothing to group or others, so there is nothing to take away, and the owner's
    // missing write bit is not added.
    ASSERT_TRUE(keep_private_folder(existing));
    EXPECT_EQ(mode_of(existing), 0500u) << "the owner's own bits are left alone";
    ::chmod(existing.c_str(), 0700);
    // A path that is a plain file cannot be kept as a folder, so the call fails.
    EXPECT_FALSE(keep_private_folder(existing / "handoff"));

    ::umask(umask_before);
    // existing has its write bit back by now; without it an ordinary user could not delete what
    // the folder holds.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace halvorin::framework
