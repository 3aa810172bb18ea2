#pragma once
// The launcher commands through the framework's command channel: the window
// test application with the launcher's page, the 60 commands granted to
// "_launcher" (and, for the launcher-only rule, to the app window "maps" on any
// page), and the dispatcher as the plugin's command handler.

#include <memory>
#include <string>
#include <vector>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/framework/command.hpp"
#include "window_support.hpp"

namespace halvorin::app_host::testing {

struct CommandAnswer {
    int status = 0;    // 200 resolved, 400 rejected
    std::string body;  // JSON text
};

struct CommandTest {
    std::unique_ptr<WindowTest> w;

    framework::App& app() { return w->app(); }
    framework::headless::HeadlessBackend& backend() const { return w->backend(); }
    AppHostState& state() const { return w->state(); }
    TempDir& dir() const { return w->test->dir; }

    // Calls a command of app-host from a window, as its page would, and waits.
    CommandAnswer call(const std::string& command, const std::string& payload = "{}",
                       const std::string& label = std::string(kLauncherLabel)) const {
        auto answer = backend().invoke(label, "plugin:app-host|" + command, payload);
        return {answer.status, answer.body};
    }
    // The rejection text of a failed call ("" when the call resolved).
    std::string error(const std::string& command, const std::string& payload = "{}",
                      const std::string& label = std::string(kLauncherLabel)) const {
        auto answer = call(command, payload, label);
        if (answer.status == 200) return "";
        return rejection_text(answer);
    }
    // The resolved JSON of a call from the launcher, or its rejection text.
    std::string outcome(const std::string& command, const std::string& payload) const {
        auto answer = call(command, payload);
        return answer.status == 200 ? answer.body : rejection_text(answer);
    }

private:
    static std::string rejection_text(const CommandAnswer& answer) {
        auto text = json::parse_strict(answer.body);
        return text && text->is_string() ? text->get<std::string>() : answer.body;
    }
};

// A row of a table of calls: a command, its payload and its outcome.
struct CommandCall {
    std::string command;
    std::string payload;
    std::string answer;  // the resolved JSON, or the rejection's text
};

inline std::vector<std::string> launcher_command_names() {
    return {kLauncherCommands.begin(), kLauncherCommands.end()};
}

inline std::unique_ptr<CommandTest> start_command_test(AppHostConfig config = test_config(),
                                                       std::string_view catalog = kTestCatalog) {
    auto t = std::make_unique<CommandTest>();
    t->w = start_window_test(config, catalog, [](framework::AppConfig& app_config, framework::Plugin& plugin) {
        app_config.assets.provider = std::make_shared<framework::MapAssetProvider>(
            std::map<std::string, std::string>{{"/index.html", "<p>launcher</p>"}});
        app_config.capabilities.grant_commands("app-host", launcher_command_names(), kLauncherLabel);
        for (auto name : kLauncherCommands) {
            app_config.capabilities.grant(
                framework::CapabilityGrant{"plugin:app-host|" + std::string(name), {"maps"}, false});
        }
        // Names that are not commands, let through so the dispatcher must refuse them.
        app_config.capabilities.grant_commands("app-host", {"Open_app", "open_apps", "open_app "}, kLauncherLabel);
        plugin.on_command = dispatch_command;
    });
    if (!t->w) return nullptr;
    t->backend().start();
    framework::WindowDesc launcher;
    launcher.label = std::string(kLauncherLabel);
    launcher.url = "index.html";
    if (!t->app().create_window(launcher)) return nullptr;
    return t;
}

}  // namespace halvorin::app_host::testing
