#pragma once
// The launcher's reminders commands: the notification report with the shell's
// reminder status, the replacement of every app's reminder lists, and the
// downloads of the icons that reminder notifications show.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

// "wantsRefresh" stays false this long after a replacement.
inline constexpr std::chrono::seconds kReplaceFreshFor{900};
inline constexpr std::chrono::seconds kReminderIconTimeout{15};
inline constexpr std::size_t kReminderIconMinBytes = 8;
inline constexpr std::size_t kReminderIconMaxBytes = 524'288;

// One app's reminder list as the launcher hands it in.
struct AppSchedules {
    std::string app;
    std::vector<json::Json> schedules;
    bool late = false;
};

// {"app", "schedules", "late"} (other members ignored) or [app, schedules] /
// [app, schedules, late]; the error is the reason the argument is refused.
Result<AppSchedules, std::string> read_app_schedules(const json::Json& value);

// Stores the launcher's notification report (when `signed_in` is given) and
// answers {supported, count, wantsRefresh, next}.
Result<json::OrderedJson, HostError> reminders_status(framework::App& app, std::string_view caller_label,
                                                      std::optional<bool> signed_in, std::optional<bool> wanted,
                                                      std::optional<std::string> permission,
                                                      std::optional<bool> answered, std::optional<std::string> user);

// Replaces every app's reminder list while the clock is on and answers the
// number of schedules read (0 when nothing was stored).
Result<json::OrderedJson, HostError> reminders_replace(framework::App& app, std::string_view caller_label,
                                                       std::vector<AppSchedules> apps);

// One icon download: GET `url`, keep a PNG of 8 to 524,288 bytes as `file`.
struct ReminderIconJob {
    std::string url;
    std::string user_agent;
    std::filesystem::path icon_dir;
    std::filesystem::path file;
};

// Runs one job; false when nothing was written. Failures are silent: the icon
// is tried again by the next run of fetch_reminder_icons.
bool download_reminder_icon(const ReminderIconJob& job);

// Starts, on the blocking pool, one download for every app in the stored lists
// without a "{slug}.png" in the icon folder; returns at once.
void fetch_reminder_icons(const framework::App& app);

}  // namespace halvorin::app_host
