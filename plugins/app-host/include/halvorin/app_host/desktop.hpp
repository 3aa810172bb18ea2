#pragma once
// App windows: one window per app, labelled with its slug, on the app's own
// origin, with the injected page scripts, the policy handlers and the menu, and
// entered in the AppHostState registries for as long as it exists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

inline constexpr framework::Size kAppWindowSize{1100, 780};
inline constexpr framework::Size kAppWindowMinSize{360, 480};

// Opens the app's window, or brings the open one forward (navigating it only
// when a path is given). The slug has passed the slug rule.
Result<void, HostError> open_app_window(const framework::App& app, std::string_view slug,
                                        std::optional<std::string_view> path);

// Sets the window's menu bar from the app's name and presentation; a failure is
// printed and the window stays without it. Nothing without a menu service.
void give_window_menu(const framework::App& app, std::string_view label, std::string_view slug,
                      const AppRecord& record);

// Unminimises, shows and focuses a window, in that order; the first failure ends it.
Result<void, HostError> bring_window_forward(const framework::Window& window);

// Destroys the window when it exists, then forgets the label.
Result<void, HostError> close_app_window(const framework::App& app, std::string_view label);

// Removes the label from the window ids, bridge records, pending sign-ins and
// recent list, one lock at a time. With an instance id, nothing happens when a
// newer window holds the label.
void forget_app_window(AppHostState& state, std::string_view label, std::optional<std::uint64_t> instance);

// Puts the label at the front; gives the labels pushed out beyond the limit,
// least recent first.
std::vector<std::string> touch_recent_list(RecentApps& recent, std::string_view label);

// The URL with the hand-off pair of the stored token (see with_handoff_param).
Url add_handoff_param(AppHostState& state, std::string_view slug, Url url);
Url add_handoff_param(AppHostState& state, std::string_view slug, Url url, std::uint64_t now_ms);

AccountSlot current_app_account(AppHostState& state);

Result<std::string, HostError> app_user_agent(const framework::App& app);

// The launcher's theme colours: accepted from "_launcher" with four #rrggbb
// texts; nothing on this platform applies them.
Result<void, HostError> set_theme_colors(std::string_view label, std::string_view accent_light,
                                         std::string_view accent_dark, std::string_view bar_light,
                                         std::string_view bar_dark);

}  // namespace halvorin::app_host
