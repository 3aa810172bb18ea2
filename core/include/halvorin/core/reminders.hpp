#pragma once
// When reminders fall: the next occurrence of a schedule in its own zone across
// daylight-saving changes, the deliveries of one pass of the reminders clock
// (on time and late), and the texts the shell writes for them.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/reminders_wire.hpp"

namespace halvorin {

// An occurrence is on time while it is at most this old.
inline constexpr std::chrono::seconds kCatchUpWindow{900};
// A stored last poll is never older than this at start.
inline constexpr std::chrono::seconds kLastPollOldest{93600};
// How many occurrences of one schedule one pass looks at (on time, and late).
inline constexpr int kOccurrencesPerPass = 8;

// Schedules by key; a later schedule with the same key replaces an earlier one.
using ScheduleMap = std::map<std::string, ReminderSchedule>;
ScheduleMap index_schedules(std::vector<ReminderSchedule> schedules);

// What the occurrence rules read and move: the schedules, the instant up to
// which occurrences have been handled, and the on-time window.
struct ScheduleBook {
    ScheduleMap schedules;
    Instant last_poll;
    std::chrono::seconds catch_up = kCatchUpWindow;
};

// One delivery of one occurrence.
struct ReminderDue {
    std::string key;
    std::string identity;  // "slug:id" of the declaration
    std::string slug;
    std::string title;
    std::string body;
    std::string path;
    std::string locale;
    std::optional<std::string> missed_time;  // "HH:MM" local, only on a late delivery
    Instant due;
};

// A late delivery with the schedule it came from, so that it can be judged again.
struct LateReminder {
    ReminderDue due;
    ReminderSchedule schedule;
};

// The deliveries of one pass.
struct ReminderPass {
    bool looked = false;                // false when `now` was not after the last poll
    std::vector<ReminderDue> on_time;   // by due, then key
    std::vector<LateReminder> late;     // at most one per identity, by identity; none
                                        // shares an identity with an on-time delivery
};

// The first occurrence strictly after `after`, or nothing within 402 days.
std::optional<Instant> next_occurrence(const ReminderSchedule& schedule, Instant after);

// The earliest next occurrence over all schedules after the book's last poll.
std::optional<Instant> earliest_next_occurrence(const ScheduleBook& book);

// One pass at `now`: the on-time deliveries and the late candidates; moves the
// last poll to `now` (unless `now` is not after it, when nothing is looked at).
ReminderPass due_reminders(ScheduleBook& book, Instant now);

// The on-time and late deliveries as one list, by due then key.
std::vector<ReminderDue> all_deliveries(const ReminderPass& pass);

// True when `t` is still an occurrence of the schedule.
bool is_occurrence(const ReminderSchedule& schedule, Instant t);

ReminderDue make_reminder_due(const ReminderSchedule& schedule, Instant due, bool missed);

// The late-delivery template of a locale (exact match), with "{time}" in it.
std::string_view missed_text(std::string_view locale);

// The notification text: title and body (or the title alone), under the
// "missed at" line for a late delivery.
std::string delivery_text(const ReminderDue& due);

// The date of an instant in a zone.
std::optional<LocalDate> local_date(const date::time_zone* zone, Instant instant);

// "2026-03-01T08:05:00Z": UTC, whole seconds.
std::string format_rfc3339(Instant instant);

// The last poll at start: the stored text clamped to [now − 93,600 s, now], or
// now − 900 s when absent or unreadable.
Instant initial_last_poll(std::optional<std::string_view> stored, Instant now);

}  // namespace halvorin
