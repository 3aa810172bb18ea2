#pragma once
// The reminders state: the apps' reminder lists and their schedules, how far the
// reminders clock has looked, what it delivered, and what the launcher last
// reported about notifications. One value per process, made once the event loop
// runs; every reader and writer holds its one mutex only for a short step.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "halvorin/core/clock.hpp"
#include "halvorin/core/device_args.hpp"
#include "halvorin/core/reminders.hpp"
#include "halvorin/core/reminders_wire.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

inline constexpr std::string_view kRemindersFileName = "reminders.json";
inline constexpr std::string_view kReminderIconsFolder = "reminder-icons";
// Notification ids remembered for taps.
inline constexpr std::size_t kDeliveredIdsKept = 64;
// A tap without a known id, or a reopen, opens the last delivery while it is this young.
inline constexpr std::int64_t kRecentDeliveryMs = 120'000;

// What a reminder notification opens: the app and the path inside it.
struct ReminderTarget {
    std::string slug;
    std::string path;
    friend bool operator==(const ReminderTarget&, const ReminderTarget&) = default;
};

// The last notification handed to the notification service, with the wall-clock
// millisecond at which it was shown.
struct LastDelivery {
    ReminderTarget target;
    std::int64_t shown_at_ms = 0;
};

// Everything about the reminders that changes; guarded by `Reminders::mutex`.
struct ReminderBook {
    // The schedules by key, the instant up to which the clock has looked and the
    // on-time window.
    ScheduleBook schedule;
    // The lists as the launcher handed them, by slug; "apps" of "reminders.json".
    ReminderLists apps;
    // Occurrences that passed unseen, waiting to be shown as missed.
    std::vector<LateReminder> missed;
    // `schedule.last_poll` as last written to the file.
    std::optional<std::string> last_poll_text;
    MonoTime last_save{};
    std::optional<MonoTime> last_replace;
    std::optional<MonoTime> missed_since;
    std::unordered_map<std::int32_t, ReminderTarget> delivered;
    std::deque<std::int32_t> delivered_order;  // oldest first, at most 64
    std::optional<LastDelivery> last_delivered;
    // The launcher's notification report (account, wanted, permission, last ask).
    NotifyReport report;
    bool wants_refresh = false;
    bool started = false;   // the tray icon was made
    bool clock_on = false;  // the clock delivers reminders
    // Counts wake requests, so a request made while the clock was busy still
    // ends its next wait.
    std::uint64_t wake_requests = 0;
};

struct Reminders {
    Reminders(std::optional<std::filesystem::path> store_path, std::optional<std::filesystem::path> icon_dir,
              ReminderBook book, Clock clock);
    Reminders(const Reminders&) = delete;
    Reminders& operator=(const Reminders&) = delete;

    const std::optional<std::filesystem::path> store_path;  // "reminders.json"
    const std::optional<std::filesystem::path> icon_dir;    // "reminder-icons"
    const Clock clock;
    mutable std::mutex mutex;
    ReminderBook book;
    std::condition_variable wake;  // used with `mutex`; wakes the reminders clock
    // The launcher was hidden in place of closing and has not had the focus
    // since; only the run-event handler touches it, on the main thread.
    std::atomic<bool> launcher_closed{false};
};

// The book as it starts: the saved lists and their schedules, the last poll
// clamped into the last 26 hours, the last save now.
ReminderBook initial_reminder_book(SavedReminders saved, Instant now, MonoTime mono_now);

// The state from "reminders.json" and "reminder-icons" in the data directory
// (neither without one).
std::shared_ptr<Reminders> load_reminders(const std::optional<std::filesystem::path>& data_dir, Clock clock);

// A wall-clock millisecond as an instant.
Instant instant_of_wall_ms(std::int64_t ms);

// Ends the reminders clock's current or next wait. Takes the mutex itself: call
// it with the mutex released.
void wake_reminder_clock(Reminders& reminders);

// The parts the bridge's notification ask reads and writes, under the same mutex.
NotifyBook notify_book(Reminders& reminders);

// The launcher should hand in fresh reminder lists.
void request_reminders_refresh(Reminders& reminders);

// The shell must keep running for the reminders: the tray exists, the clock is
// on, and there are schedules or a refresh is due.
bool reminders_need_shell(const Reminders& reminders);

// Renders the last poll, notes the save instant and, with a path, rewrites
// "reminders.json" (a failure is printed). The caller holds the mutex.
void save_reminders(const std::optional<std::filesystem::path>& store_path, ReminderBook& book, MonoTime now);
void save_reminders(const Reminders& reminders, ReminderBook& book);

// The id of one occurrence's notification: FNV-1a 32 over the occurrence id and
// its UTC seconds (8 bytes, little-endian), top bit cleared.
std::int32_t reminder_notification_id(std::string_view occurrence_id, Instant at);

// Notes a notification about to be shown; the oldest of more than 64 ids is forgotten.
void record_delivery(ReminderBook& book, std::int32_t id, ReminderTarget target, std::int64_t shown_at_ms);

// What a tap (or, without an id, a reopen) opens: the delivered notification of
// that id, else the last delivery when it was shown 0 to 120 s before `now_ms`.
std::optional<ReminderTarget> notified_target(const ReminderBook& book, std::optional<std::int32_t> id,
                                              std::int64_t now_ms);

// Opens the app of a tapped notification, or without an id the app of a
// delivery of the last 120 s, through link routing on a thread of its own.
void open_notified_app(const framework::App& app, std::optional<std::int32_t> id);

}  // namespace halvorin::app_host
