#pragma once
// The small synchronous launcher commands: app window titles, the appearance,
// the theme colours, the two inboxes, the open apps, the launcher's ready
// confirmation and the hand-off token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/launcher_updates.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

using CommandReply = Result<json::OrderedJson, HostError>;

CommandReply set_app_title(framework::App& app, std::string_view label, std::string_view slug,
                           std::string_view title);
// "light", "dark" or "system" (follow the desktop).
CommandReply set_appearance(framework::App& app, std::string_view label, std::string_view mode);
CommandReply set_theme_colors(framework::App& app, std::string_view label, std::string_view accent_light,
                              std::string_view accent_dark, std::string_view bar_light, std::string_view bar_dark);
// The slug of the last app link that opened nothing, or null; the inbox is emptied.
CommandReply take_missed_link(framework::App& app, std::string_view label);
// The last sign-in callback URL, or null; the inbox is emptied.
CommandReply take_auth_callback(framework::App& app, std::string_view label);
// The open app windows' labels, most recent first.
CommandReply list_apps(framework::App& app, std::string_view label);
CommandReply launcher_ready(framework::App& app, std::string_view label, LauncherUpdates& updates);
// Keeps a valid hand-off token (slot and "handoff" file); anything else clears both.
CommandReply set_handoff(framework::App& app, std::string_view label, const std::optional<std::string>& value,
                         std::int64_t now_ms);

}  // namespace halvorin::app_host
