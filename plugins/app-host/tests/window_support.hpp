/*
 * start_window_test assembles the application in a fixed order: configuration and plugin first,
 * then the build, then the recorded services and the catalogue. It returns a WindowTest, through
 * which tests drive the application and look into its AppHostState. The accessors that touch this
 * state lock the mutex of the one part they use and hand back copies, so a test must not already
 * hold that mutex when it calls them.
 */
#pragma once
// An application on the headless backend with the app-host set-up, the bridge
// scheme, recorded dialogs and opener, and a cached catalogue of a few apps.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/bridge_endpoint.hpp"
#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/framework/headless/dialogs.hpp"
#include "halvorin/framework/headless/menus.hpp"
#include "halvorin/framework/headless/opener.hpp"

namespace halvorin::app_host::testing {

// maps declares notify.ask, camera, microphone, location and clipboard; notes
// declares nothing; "calc" is a web tool.
inline constexpr std::string_view kTestCatalog = R"({"entries":[
  {"slug":"maps","name":"Maps","device":["device:notify.ask","device:camera","device:microphone",
   "device:location","device:clipboard"]},
  {"slug":"notes","name":"Notes"},
  {"slug":"calc","name":"Calculator","installable":"web"},
  {"slug":"a","name":"A"},{"slug":"b","name":"B"},{"slug":"c","name":"C"}]})";

inline constexpr std::string_view kAppsDomain = "apps.halvorin.example";

inline std::string app_origin(std::string_view slug) { return "https://" + std::string(slug) + "." + std::string(kAppsDomain); }

// Owns the application and shares the dialogs, opener and menus with it, so what a test reads from
// these pointers is what the application used.
struct WindowTest {
    std::unique_ptr<TestApp> test;
    std::shared_ptr<framework::headless::HeadlessDialogs> dialogs = std::make_shared<framework::headless::HeadlessDialogs>();
    std::shared_ptr<framework::headless::HeadlessOpener> opener =
        std::make_shared<framework::headless::HeadlessOpener>();
    std::shared_ptr<framework::headless::HeadlessMenus> menus = std::make_shared<framework::headless::HeadlessMenus>();

    const framework::App& app() const { return *test->app; }
    framework::App& app() { return *test->app; }
    framework::headless::HeadlessBackend& backend() const { return *test->backend; }
    // A const WindowTest still gives a mutable state, which lets the const readers below lock its
    // mutexes.
    AppHostState& state() const { return test->app->state().get<AppHostState>(); }

    std::optional<framework::headless::WindowState> window(const std::string& label) const {
        return backend().window(label);
    }
    // Gives the newest history entry. An empty string means either no such window or one without
    // history; use window() to tell these apart.
    std::string current_url(const std::string& label) const {
        auto w = window(label);
        return w && !w->history.empty() ? w->history.back() : std::string();
    }
    void set_account(AccountSlot account) {
        std::lock_guard lock(state().account.mutex);
        state().account.value = std::move(account);
    }
    void set_handoff(std::string token, std::uint64_t stored_at_ms) {
        std::lock_guard lock(state().handoff.mutex);
        state().handoff.value = HandoffSlot{std::move(token), stored_at_ms};
    }
    std::optional<std::uint64_t> window_id(const std::string& label) const {
        std::lock_guard lock(state().window_ids.mutex);
        auto found = state().window_ids.value.find(label);
        if (found == state().window_ids.value.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> pending_sign_ins() const {
        std::lock_guard lock(state().sign_ins.mutex);
        // The returned vector is built before the lock is released, so the copy is consistent.
        return {state().sign_ins.value.order.begin(), state().sign_ins.value.order.end()};
    }
    bool has_bridge_record(const std::string& label) const {
        std::lock_guard lock(state().bridge_windows.mutex);
        return state().bridge_windows.value.count(label) != 0;
    }
    std::vector<std::string> recent() const {
        std::lock_guard lock(state().recent_apps.mutex);
        return {state().recent_apps.value.labels.begin(), state().recent_apps.value.labels.end()};
    }
    // nullopt means that nothing is recorded for this pair of slug and capability, which differs
    // from any recorded GrantState.
    std::optional<GrantState> grant(const std::string& slug, const std::string& capability) const {
        std::lock_guard lock(state().grants.mutex);
        auto found = state().grants.value.find({slug, capability});
        if (found == state().grants.value.end()) return std::nullopt;
        return found->second;
    }
    // Writes straight into the map and overwrites an existing entry, so a test can start from a
    // grant without going through a prompt.
    void put_grant(const std::string& slug, const std::string& capability, GrantState grant) {
        std::lock_guard lock(state().grants.mutex);
        state().grants.value[{slug, capability}] = grant;
    }
};

// `customize` may add to the application's configuration and the plugin
// (built-in pages, capabilities, a command handler) before the build.
using WindowTestCustomizer = std::function<void(framework::AppConfig&, framework::Plugin&)>;

// Returns nullptr when the build fails, so callers must check before using the result.
inline std::unique_ptr<WindowTest> start_window_test(AppHostConfig config = test_config(),
                                                     std::string_view catalog = kTestCatalog,
                                                     const WindowTestCustomizer& customize = {}) {
    auto w = std::make_unique<WindowTest>();
    w->test = std::make_unique<TestApp>();
    auto& test = *w->test;
    // Set before the plugin is made and the application built, so both start from the same fixed
    // time.
    test.fake->wall = 1'700'000'000'000;
    framework::AppConfig app_config = test_app_config(test);
    framework::Plugin plugin = app_host_plugin(test, config, quiet_hooks());
    plugin.schemes.push_back(bridge_scheme_registration());
    // Runs once the bridge scheme is in place and before both objects are moved into the builder,
    // the last moment they can be changed. An empty function is skipped because calling it would
    // throw.
    if (customize) customize(app_config, plugin);
    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    // The raw pointer must be taken before the move below leaves `backend` null. It does not own
    // the backend.
    test.backend = backend.get();
    auto built = framework::Builder(std::move(app_config)).plugin(std::move(plugin)).build(std::move(backend));
    if (!built) return nullptr;
    test.app = *built;

    auto& state = test.app->state();
    // Registered under the interface type, so code asking for framework::Dialogs gets the
    // recording one. The state exists only after the build, hence the order.
    state.manage<framework::Dialogs>(w->dialogs);
    state.manage<framework::Opener>(w->opener);
    w->menus->attach(*test.app);
    state.manage<framework::Menus>(w->menus);
    {
        // The block ends the lock before the return. Filling the cache directly makes the apps
        // known without a fetch.
        auto& host = w->state();
        std::lock_guard lock(host.catalog.mutex);
        host.catalog.value = CatalogCache{std::string(catalog), std::nullopt, 0, 60, 0};
    }
    return w;
}

}  // namespace halvorin::app_host::testing
