#pragma once
// Tool windows: the catalogue's web tools as their pages on the service's web
// site, labelled "_tool-<slug>", with the shell's user agent, the tool's menu and
// handlers that keep them on the service's site. No page scripts, no bridge and
// no entry in the AppHostState registries.

#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/hand_over.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/policy.hpp"

namespace halvorin::app_host {

inline constexpr std::string_view kToolLabelPrefix = "_tool-";

std::string tool_window_label(std::string_view slug);

// Opens the tool's window or brings the open one forward. `name` is the title
// when the catalogue does not name the tool.
Result<void, HostError> open_tool_window(const framework::App& app, std::string_view slug, std::string_view name);

// Pages of other sites go to the system browser through the window's
// hand-over gate, as an app window's do.
bool handle_tool_navigation(const framework::App& app, std::string_view slug,
                            const framework::NavigationRequest& request, HandOverGate& gate);
void handle_tool_new_window(const framework::App& app, std::string_view slug,
                            const framework::NewWindowRequest& request, HandOverGate& gate);
void decide_tool_permission(const framework::App& app, std::string_view slug,
                            const framework::PermissionRequest& request,
                            framework::Reply<framework::PermissionDecision> reply);

framework::PolicyHandlers tool_window_handlers(const std::string& slug);

}  // namespace halvorin::app_host
