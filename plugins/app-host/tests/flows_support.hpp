/*
 * Builds a complete test application and hands back a FlowApp that holds the same service objects
 * the application uses, so a test can act through one and look at the other. start_flow_app sets
 * the fake clock, creates the services, describes the launcher window, registers the two plugins
 * and builds on a headless backend. The FlowApp methods then fill the catalogue, open windows and
 * read what the backend recorded.
 */
#pragma once
// Pieces shared by the link, sign-in, menu and run-event tests: a started test
// application with headless desktop services, a cached catalogue and windows
// opened on given pages.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app_support.hpp"
#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/run_events.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/framework/dialogs.hpp"
#include "halvorin/framework/headless/dialogs.hpp"
#include "halvorin/framework/headless/menus.hpp"
#include "halvorin/framework/headless/opener.hpp"
#include "halvorin/framework/menu.hpp"

namespace halvorin::app_host::testing {

// A catalogue with a plain app "notes", an app "maps" marked for an update, a
// web tool "calc" and an app "shop" with rows and tabs.
inline constexpr std::string_view kFlowCatalog = R"({"entries":[
  {"slug":"notes","name":"Notes"},
  {"slug":"maps","name":"Maps","opens":"update"},
  {"slug":"calc","name":"Calculator","installable":"web"},
  {"slug":"shop","name":"Shop","presentation":{
     "menu":[{"id":"orders","label":"Orders","kind":"link","href":"/orders?x=1"},
             {"id":"help","label":"Help","kind":"event"},
             {"id":"top","label":"Top","kind":"section"}],
     "tabs":[{"id":"home","label":"Home","icon":"home","kind":"link","href":"/"},
             {"id":"cart","label":"Cart","icon":"bag","kind":"event"}]}}
]})";

// The menus, dialogs and opener are shared with the application, so failures armed or calls read
// here concern the objects it really uses. The TestApp is what keeps the application and its
// backend pointer.
struct FlowApp {
    std::unique_ptr<TestApp> test;
    std::shared_ptr<framework::headless::HeadlessMenus> menus;
    std::shared_ptr<framework::headless::HeadlessDialogs> dialogs;
    std::shared_ptr<framework::headless::HeadlessOpener> opener;

    const framework::App& app() const { return *test->app; }
    framework::headless::HeadlessBackend& backend() const { return *test->backend; }
    AppHostState& state() const { return test->app->state().get<AppHostState>(); }

    // Replaces the whole cache entry under its lock; fields other than the body return to their
    // defaults, so nothing carries over from an earlier entry.
    void cache_catalog(std::string_view body = kFlowCatalog) const {
        std::lock_guard lock(state().catalog.mutex);
        CatalogCache cache;
        cache.body = std::string(body);
        state().catalog.value = cache;
    }
    void drop_catalog() const {
        std::lock_guard lock(state().catalog.mutex);
        state().catalog.value.reset();
    }
    // Goes straight to the framework and not through open_app_window, so a test may pick any label
    // and URL. A failed creation aborts the run, since the test would be meaningless without its
    // window.
    void open_window(std::string label, std::string url) const {
        framework::WindowDesc desc;
        desc.label = std::move(label);
        desc.url = std::move(url);
        if (!app().create_window(std::move(desc))) std::abort();
    }
    // Gives an empty list both for a missing window and for one that ran no scripts, so an empty
    // result does not show that the window exists.
    std::vector<std::string> scripts(const std::string& label) const {
        auto window = backend().window(label);
        return window ? window->scripts : std::vector<std::string>{};
    }
    std::vector<std::string> calls(const std::string& label) const {
        auto window = backend().window(label);
        return window ? window->calls : std::vector<std::string>{};
    }
};

// The services plugin is registered before the app-host plugin, as start-up
// does; the app-host plugin gets the run-event hook when asked.
inline FlowApp start_flow_app(TestAppOptions options = {}, bool headless_dialogs = true,
                              bool run_events = false) {
    FlowApp flow;
    flow.test = std::make_unique<TestApp>();
    TestApp& test = *flow.test;
    // A fixed wall time makes results that depend on the clock repeatable.
    test.fake->wall = 1'700'000'000'000;
    flow.menus = std::make_shared<framework::headless::HeadlessMenus>();
    flow.dialogs = std::make_shared<framework::headless::HeadlessDialogs>();
    flow.opener = std::make_shared<framework::headless::HeadlessOpener>();

    framework::AppConfig config = test_app_config(test);
    // As the shell's: the launcher is configured and built later.
    framework::WindowDesc launcher;
    launcher.label = "_launcher";
    launcher.url = "index.html";
    config.windows.push_back(launcher);

    framework::Plugin services;
    services.name = "services";
    // The services are captured as shared pointers, so the application and the returned FlowApp
    // refer to the same objects.
    services.setup = [menus = flow.menus, dialogs = flow.dialogs, opener = flow.opener,
                      headless_dialogs](framework::App& app) -> framework::Result<void> {
        menus->attach(app);
        // Cast to the interface so that it is stored under that type, not under the headless one.
        app.state().manage(std::static_pointer_cast<framework::Menus>(menus));
        // When switched off, the application runs with no dialogs service registered, though the
        // FlowApp still holds the unused object.
        if (headless_dialogs) app.state().manage(std::static_pointer_cast<framework::Dialogs>(dialogs));
        app.state().manage(std::static_pointer_cast<framework::Opener>(opener));
        return {};
    };
    framework::Plugin plugin = app_host_plugin(test, options.config, options.hooks.value_or(quiet_hooks()));
    if (run_events) plugin.on_run_event = on_run_event;

    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    // The plain pointer is taken before ownership moves into build, because the unique_ptr is
    // empty afterwards.
    test.backend = backend.get();
    auto built = framework::Builder(std::move(config))
                     .plugin(std::move(services))
                     .plugin(std::move(plugin))
                     .build(std::move(backend));
    if (!built) std::abort();
    test.app = *built;
    return flow;
}

}  // namespace halvorin::app_host::testing
