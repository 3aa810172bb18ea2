#pragma once
// The reminders clock: a thread of its own that shows the apps' reminders as
// local notifications when they fall due, shows those that passed while the
// shell was away as missed (for reminders that ask for it), remembers what it
// delivered for taps, and keeps "reminders.json".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/core/reminders.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

inline constexpr std::chrono::seconds kClockIdleWait{10};
inline constexpr std::chrono::seconds kClockLongestWait{10};
inline constexpr std::chrono::milliseconds kClockShortestWait{20};
// Missed occurrences are judged this long after they were first seen, or at
// once after a replacement of the lists.
inline constexpr std::chrono::seconds kMissedJudgeDelay{90};
inline constexpr std::size_t kMissedShownMax = 5;
inline constexpr std::chrono::seconds kClockSaveInterval{60};

// What one pass hands to the deliveries and to the wait.
struct ClockPass {
    std::vector<ReminderDue> show;  // due ones by time and key, then missed ones
    std::chrono::nanoseconds wait{kClockIdleWait};
    std::uint64_t wake_seen = 0;  // the wake requests counted when the pass began
};

// One pass under the book's lock, at the time of the reminders' clock: the due
// and missed occurrences, the missed check, the save rule and the wait.
ClockPass reminder_clock_pass(Reminders& reminders);

// Records one delivery and shows it, with the mutex released around the show.
void deliver_reminder(const framework::App& app, Reminders& reminders, const ReminderDue& due);

// One pass and its deliveries; gives what to wait for next.
ClockPass run_reminder_clock_once(const framework::App& app, Reminders& reminders);

// Waits for the wait of a pass (at least 20 ms), or until a wake request that
// came after the pass began.
void wait_for_reminder_clock(Reminders& reminders, const ClockPass& pass);

// The thread's body; never returns.
[[noreturn]] void run_reminder_clock(framework::App app);

// Starts the clock on a detached thread named "reminders"; the error is the
// system's text when the thread cannot be made.
Result<void, std::string> start_reminder_clock(const framework::App& app);

}  // namespace halvorin::app_host
