#pragma once
// App windows in real WebKitGTK web views under Xvfb, their pages served on
// their real https origins by the loopback test network.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "halvorin/app_host/bridge_endpoint.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/framework/headless/opener.hpp"
#include "halvorin/framework/testing/sites.hpp"
#include "harness.hpp"

namespace halvorin::app_host::e2e {

using framework::App;
using framework::Builder;
using framework::gtk::testing_support::GtkTest;
using framework::gtk::testing_support::report_js;
using framework::testing::TestSites;

inline constexpr std::string_view kCatalog = R"({"entries":[
  {"slug":"maps","name":"Maps","device":["device:notify.ask"]},
  {"slug":"notes","name":"Notes"}]})";

inline const std::string kMapsOrigin = "https://maps.apps.halvorin.example";
inline const std::string kNotesOrigin = "https://notes.apps.halvorin.example";

// One application with the app-host plugin on the GTK backend, pages by host
// and path on the test server, and every bridge answer recorded.
struct Shell {
    testing::TempDir dir;
    std::unique_ptr<TestSites> sites;
    std::map<std::string, std::string> pages;      // "host/path" → HTML
    std::map<std::string, std::string> redirects;  // "host/path" → where it redirects
    std::map<std::string, std::string> attachments;  // "host/path" → a file sent as an attachment
    std::shared_ptr<framework::headless::HeadlessOpener> opener =
        std::make_shared<framework::headless::HeadlessOpener>();
    std::mutex mutex;
    std::vector<std::string> bridge_answers;  // "<status> <origin>"
    AccountSlot account = AccountSlot::account("acct-one");

    bool start(std::string* failure) {
        sites = TestSites::start({"maps.apps.halvorin.example", "notes.apps.halvorin.example", "halvorin.example"},
                                 failure);
        if (!sites) return false;
        sites->server->server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string key = request.get_header_value("Host") + request.path;
            if (auto hop = redirects.find(key); hop != redirects.end()) {
                response.set_redirect(hop->second);
                return;
            }
            if (auto file = attachments.find(key); file != attachments.end()) {
                response.set_header("Content-Disposition", "attachment");
                response.set_content(file->second, "text/csv");
                return;
            }
            auto found = pages.find(key);
            if (found == pages.end()) {
                response.status = 404;
                return;
            }
            response.set_content(found->second, "text/html; charset=utf-8");
        });
        return true;
    }

    framework::Plugin plugin() {
        framework::Plugin plugin;
        plugin.name = "app-host";
        plugin.setup = [](App& app) {
            return setup_app_host(app, testing::test_config(), SetupOptions{system_clock(), testing::quiet_hooks()});
        };
        auto bridge = bridge_scheme_registration();
        bridge.handler = [this](App& app, const framework::SchemeRequest& request) {
            auto response = handle_bridge_request(app, request);
            std::lock_guard lock(mutex);
            bridge_answers.push_back(std::to_string(response.status) + " " + request.header("Origin").value_or("-"));
            return response;
        };
        plugin.schemes.push_back(std::move(bridge));
        return plugin;
    }

    // Before any window: the catalogue, the account, the opener and the reminders.
    void prepare(App& app) const {
        auto& state = app.state().get<AppHostState>();
        {
            std::lock_guard lock(state.catalog.mutex);
            state.catalog.value = CatalogCache{std::string(kCatalog), std::nullopt, 0, 60, 0};
        }
        {
            std::lock_guard lock(state.account.mutex);
            state.account.value = account;
        }
        app.state().manage<framework::Opener>(opener);
        app.state().manage(load_reminders(std::nullopt, system_clock()));
    }

    framework::gtk::GtkOptions options() const {
        framework::gtk::GtkOptions options;
        options.test_network = sites->network();
        return options;
    }

    framework::AppConfig app_config() const {
        framework::AppConfig config;
        config.identifier = "halvorin-e2e";
        config.paths.data_dir = dir.path();
        return config;
    }
};

struct AppWindowE2E : GtkTest {
    Shell shell;
    // Desktop services, registered before the shell's own (none unless a test adds them).
    std::vector<framework::Plugin> services;

    void SetUp() override {
        GtkTest::SetUp();
        if (IsSkipped()) return;
        std::string failure;
        ASSERT_TRUE(shell.start(&failure)) << failure;
    }

    // Runs the shell with the maps window opened on its start page.
    int run_with_maps(std::function<void(App&)> more = {}) {
        Builder builder(shell.app_config());
        for (auto& service : services) builder.plugin(std::move(service));
        services.clear();
        builder.plugin(harness.plugin());
        builder.plugin(shell.plugin());
        builder.setup([this, more](App& app) -> framework::Result<void> {
            shell.prepare(app);
            if (more) more(app);
            auto opened = open_app_window(app, "maps", std::nullopt);
            if (!opened) return framework::error(describe_host_error(opened.error()));
            return {};
        });
        return run(std::move(builder), shell.options());
    }
};

// Runs `then` once `ready` holds, asking again every 20 ms; the run's
// watchdog ends a wait for a state that never comes.
inline void once(App app, std::function<bool()> ready, std::function<void()> then) {
    if (ready()) {
        then();
        return;
    }
    app.runtime().after(std::chrono::milliseconds(20), [app, ready = std::move(ready), then = std::move(then)] {
        once(app, ready, then);
    });
}

inline std::string page(const std::string& script, const std::string& body = "") {
    return "<html><body>" + body + "<script>" + script + "</script></body></html>";
}

}  // namespace halvorin::app_host::e2e
