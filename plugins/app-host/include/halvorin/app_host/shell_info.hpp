#pragma once
// What the shell tells the launcher about itself, and start at login.

#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

struct ShellInfo {
    std::string platform;
    std::string version;
    std::string store;
    bool fresh = false;
    bool clearsDevice = true;
    bool toolSession = true;
    bool builder = false;
    bool purchases = false;
    friend bool operator==(const ShellInfo&, const ShellInfo&) = default;
};

json::OrderedJson shell_info_json(const ShellInfo& info);

// The shell's information for this state: a fresh install stays fresh until
// "usage.known" appears beside the hand-off file.
ShellInfo read_shell_info(const AppHostState& state);

struct AutostartState {
    bool supported = false;
    bool enabled = false;
    friend bool operator==(const AutostartState&, const AutostartState&) = default;
};

json::OrderedJson autostart_state_json(const AutostartState& state);

// Commands. Start at login is offered only on the "direct" store channel; the
// service is the framework's Autostart, whose error text is the answer when it
// fails.
Result<json::OrderedJson, HostError> shell_info(const framework::App& app, std::string_view caller);
Result<json::OrderedJson, HostError> set_autostart(const framework::App& app, std::string_view caller, bool enabled);
Result<json::OrderedJson, HostError> autostart_state(const framework::App& app, std::string_view caller);

}  // namespace halvorin::app_host
