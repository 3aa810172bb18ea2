// The services inside an application on the headless backend.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "halvorin/framework/headless/menus.hpp"
#include "halvorin/framework/headless/opener.hpp"
#include "halvorin/framework/headless/single_instance.hpp"
#include "halvorin/framework/service_plugins.hpp"
#include "halvorin/framework/services.hpp"
#include "test_app.hpp"

namespace halvorin::framework {
namespace {

using testing_support::desc;
using testing_support::TestApp;

// The first argument is the program's name, as in argv, so the lists in these tests start with
// "halvorin".
AppConfig config_with_args(std::vector<std::string> args) {
    AppConfig config;
    config.args = std::move(args);
    return config;
}

// The service is registered as Opener and looked up by that type, not by the headless class. The
// test keeps its own pointer to the same object to see what was opened.
TEST(ServicePlugins, ServicesAreFoundByTheirInterface) {
    auto opener = std::make_shared<headless::HeadlessOpener>();
    Builder builder(AppConfig{});
    builder.plugin(service_plugin<Opener>("opener", opener));
    auto t = TestApp::build(std::move(builder));
    ASSERT_TRUE(t.app->state().get<Opener>().open_url("https://halvorin.example/"));
    EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://halvorin.example/"});
}

TEST(ServicePlugins, ALaunchWhileAnotherRunsIsHandedOverAndEndsTheProcess) {
    auto instance = std::make_shared<headless::HeadlessSingleInstance>();
    instance->set_other_running(true);
    std::vector<int> ended;
    SingleInstanceOptions options;
    // Recording the code in place of ending the process lets the build return, so the test can
    // look at what happened. The same is done in the next two tests.
    options.end_process = [&](int code) { ended.push_back(code); };
    Builder builder(config_with_args({"halvorin", "halvorin://open/notes"}));
    builder.plugin(single_instance_plugin(instance, options));
    auto t = TestApp::build(std::move(builder));
    EXPECT_EQ(ended, std::vector<int>{0});
    // An assertion that stops the test, as the lines below index the first launch.
    ASSERT_EQ(instance->handed_over().size(), 1u);
    EXPECT_EQ(instance->handed_over()[0].args,
              (std::vector<std::string>{"halvorin", "halvorin://open/notes"}));
    // The test gives no working directory, yet the launch handed over carries one.
    EXPECT_FALSE(instance->handed_over()[0].cwd.empty());
}

// Another instance runs but the hand-over fails. The launch must not pass for delivered: the
// process ends with the busy code instead of 0, and one line on stderr carries the reason.
TEST(ServicePlugins, ARunningInstanceThatDoesNotTakeTheLaunchEndsThisOneWithAnError) {
    auto instance = std::make_shared<headless::HeadlessSingleInstance>();
    instance->set_other_running(true);
    instance->fail_next("hand-over", "the running instance did not take the launch");
    std::vector<int> ended;
    SingleInstanceOptions options;
    options.end_process = [&](int code) { ended.push_back(code); };
    Builder builder(config_with_args({"halvorin"}));
    builder.plugin(single_instance_plugin(instance, options));
    ::testing::internal::CaptureStderr();
    auto t = TestApp::build(std::move(builder));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "single instance: the running instance did not take the launch\n");
    EXPECT_EQ(ended, std::vector<int>{kInstanceBusyExitCode});
    EXPECT_TRUE(instance->handed_over().empty());
}

// Here no other instance is set as running; taking the channel itself fails. The start still ends
// instead of going on without a guard, with a code of its own for this case.
TEST(ServicePlugins, AChannelThatCannotBeSetUpEndsThisOneWithAnError) {
    auto instance = std::make_shared<headless::HeadlessSingleInstance>();
    instance->fail_next("acquire", "no private folder");
    std::vector<int> ended;
    SingleInstanceOptions options;
    options.end_process = [&](int code) { ended.push_back(code); };
    Builder builder(config_with_args({"halvorin"}));
    builder.plugin(single_instance_plugin(instance, options));
    ::testing::internal::CaptureStderr();
    auto t = TestApp::build(std::move(builder));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "single instance: no private folder\n");
    EXPECT_EQ(ended, std::vector<int>{kNoChannelExitCode});
}

// Four launches come in but only three payloads are expected: the one with just "--background" has
// no link and raises no event. The payloads are JSON arrays of links, in the order the launches
// arrived.
TEST(ServicePlugins, ALaunchArrivingBeforeTheDeepLinkSetUpKeepsItsLinks) {
    auto instance = std::make_shared<headless::HeadlessSingleInstance>();
    std::vector<std::string> payloads;
    Plugin listener;
    listener.name = "listener";
    listener.setup = [&](App& app) -> Result<void> {
        app.listen(std::string(kDeepLinkEvent), [&](App&, const std::string& payload) { payloads.push_back(payload); });
        return {};
    };
    // Another plugin's set-up runs while a second launch comes in.
    Plugin between;
    between.name = "between";
    between.setup = [instance](App&) -> Result<void> {
        instance->launch_again({{"halvorin", "halvorin://auth/callback?code=early&state=s"}, "/"});
        instance->launch_again({{"halvorin", "--background"}, "/"});
        instance->launch_again({{"halvorin", "halvorin://open/notes"}, "/"});
        return {};
    };
    // The order of registration is the point: `between` stands after the single-instance plugin,
    // which receives the launches, and before the deep-link plugin, which turns them into events.
    // The listener comes first so that it misses none.
    Builder builder(config_with_args({"halvorin"}));
    builder.plugin(std::move(listener));
    builder.plugin(single_instance_plugin(instance, {}));
    builder.plugin(std::move(between));
    builder.plugin(deep_links_plugin({"halvorin"}));
    auto t = TestApp::build(std::move(builder));
    t.backend->start();
    instance->launch_again({{"halvorin", "halvorin://open/later"}, "/"});
    EXPECT_EQ(payloads, (std::vector<std::string>{"[\"halvorin://auth/callback?code=early&state=s\"]",
                                                  "[\"halvorin://open/notes\"]", "[\"halvorin://open/later\"]"}));
}

// Here the deep-link plugin is already set up when the launch comes, unlike in the test before;
// what is still missing is the listener, which the application's own setup hook adds.
TEST(ServicePlugins, LinksHandedOverDuringTheBuildWaitForTheSetupHooksListener) {
    auto instance = std::make_shared<headless::HeadlessSingleInstance>();
    std::vector<std::string> payloads;
    Plugin between;
    between.name = "between";
    between.setup = [instance](App&) -> Result<void> {
        instance->launch_again({{"halvorin", "halvorin://auth/callback?code=early&state=s"}, "/"});
        return {};
    };
    Builder builder(config_with_args({"halvorin"}));
    builder.plugin(single_instance_plugin(instance, {}));
    builder.plugin(deep_links_plugin({"halvorin"}));
    builder.plugin(std::move(between));
    // The listener comes with the first ready event, after every plugin's set-up.
    builder.setup([&](App& app) -> Result<void> {
        app.listen(std::string(kDeepLinkEvent), [&](App&, const std::string& payload) { payloads.push_back(payload); });
        return {};
    });
    auto t = TestApp::build(std::move(builder));
    // Nothing may be delivered during the build: an event sent then would find no listener and its
    // link would be lost. The start of the backend releases it.
    EXPECT_TRUE(payloads.empty());
    t.backend->start();
    EXPECT_EQ(payloads, std::vector<std::string>{"[\"halvorin://auth/callback?code=early&state=s\"]"});
}

// Settled before anything is built (a later launch hands over at little cost):
// a launch that arrives before the build still reaches the deep-link listener,
// and the set-up does not ask again.
TEST(ServicePlugins, AnInstanceSettledBeforeTheBuildKeepsTheLaunchesForIt) {
    auto instance = std::make_shared<headless::HeadlessSingleInstance>();
    SingleInstanceOptions options;
    // Tells the plugin that the channel has already been acquired, which `settle_instance` does
    // below, ahead of the build.
    options.settled = true;
    Plugin plugin = single_instance_plugin(instance, options);
    settle_instance(*instance, {"halvorin"}, options);
    instance->launch_again({{"halvorin", "halvorin://open/early"}, "/"});
    // This failure waits for a second acquire. If the plugin's set-up asked again, the error would
    // show, so the empty stderr further down proves that it did not.
    instance->fail_next("acquire", "asked again");

    std::vector<std::string> payloads;
    Builder builder(config_with_args({"halvorin"}));
    builder.plugin(std::move(plugin));
    builder.plugin(deep_links_plugin({"halvorin"}));
    builder.setup([&](App& app) -> Result<void> {
        app.listen(std::string(kDeepLinkEvent), [&](App&, const std::string& payload) { payloads.push_back(payload); });
        return {};
    });
    ::testing::internal::CaptureStderr();
    auto t = TestApp::build(std::move(builder));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    t.backend->start();
    EXPECT_EQ(payloads, std::vector<std::string>{"[\"halvorin://open/early\"]"});
}

// One launch takes two paths: the callback gets it on a worker thread, whether or not it has
// links, while its links go to the listener as an event on the main thread.
TEST(ServicePlugins, LaterLaunchesReachTheCallbackOnAWorkerAndTheirLinksTheMainThread) {
    auto instance = std::make_shared<headless::HeadlessSingleInstance>();
    // Atomic because the callback writes them on a worker while the test's thread reads them.
    std::atomic<int> launches{0};
    std::atomic<bool> on_worker{false};
    SingleInstanceOptions options;
    options.on_second_launch = [&](App& app, const SecondLaunch&) {
        // Stored before the count goes up, so once the test sees two launches this value has been
        // written too.
        on_worker = !app.is_main_thread();
        ++launches;
    };
    Builder builder(config_with_args({"halvorin", "--background", "halvorin://auth/callback?code=1"}));
    builder.plugin(single_instance_plugin(instance, options));
    builder.plugin(deep_links_plugin({"halvorin"}));
    auto t = TestApp::build(std::move(builder));
    // The process's own arguments are filtered the same way: the program's name and "--background"
    // are not links of the "halvorin" scheme and are left out.
    EXPECT_EQ(t.app->state().get<DeepLinks>().launch_links(),
              std::vector<std::string>{"halvorin://auth/callback?code=1"});

    std::vector<std::string> payloads;
    std::atomic<bool> on_main{false};
    t.app->listen(std::string(kDeepLinkEvent), [&](App& app, const std::string& payload) {
        on_main = app.is_main_thread();
        payloads.push_back(payload);
    });
    t.backend->start();
    instance->launch_again({{"halvorin", "halvorin://open/notes?path=%2Fx"}, "/"});
    instance->launch_again({{"halvorin"}, "/"});
    // The callbacks run on another thread, so the test polls for them. The limit of 5 s turns a
    // lost callback into a failed check instead of a test that never ends.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (launches < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(launches, 2);
    EXPECT_TRUE(on_worker);
    // The second launch has no link, so there is one payload for two launches. The "%2F" arrives
    // as it was sent, not decoded.
    ASSERT_EQ(payloads, std::vector<std::string>{"[\"halvorin://open/notes?path=%2Fx\"]"});
    EXPECT_TRUE(on_main);
}

// Follows a choice all the way: the menus call their callback with the item's id, the callback
// passes it to the backend, and the application's run-event hook sees it as a menu event.
TEST(ServicePlugins, AMenuChoiceArrivesAsAMenuRunEvent) {
    Builder builder(AppConfig{});
    std::vector<std::string> ids;
    builder.on_run_event([&](App&, const RunEvent& e) {
        if (e.kind == RunEventKind::menu) ids.push_back(e.menu_id);
    });
    headless::HeadlessBackend* backend = nullptr;
    // The lambda holds a reference to the variable, not its value, since the backend exists only
    // after the build. No item may be chosen before the pointer is set below.
    auto menus = std::make_shared<headless::HeadlessMenus>([&backend](const std::string& id) { backend->choose_menu(id); });
    builder.plugin(service_plugin<Menus>("menus", menus));
    auto t = TestApp::build(std::move(builder));
    backend = t.backend;
    menus->attach(*t.app);
    t.backend->start();
    ASSERT_TRUE(t.app->create_window(desc("_launcher")));
    Menu menu;
    menu.submenus.push_back(MenuEntry::submenu("File", {MenuEntry::item("zv|_launcher|launcher|search", "Find an app…",
                                                                        "CmdOrCtrl+K")}));
    ASSERT_TRUE(t.app->state().get<Menus>().set_window_menu("_launcher", menu));
    // The choice is made by window label and item id; the title plays no part, and the same id
    // must come back in the event.
    EXPECT_TRUE(menus->choose("_launcher", "zv|_launcher|launcher|search"));
    EXPECT_EQ(ids, std::vector<std::string>{"zv|_launcher|launcher|search"});
}

}  // namespace
}  // namespace halvorin::framework
