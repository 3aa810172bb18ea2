/*
 * Runs the background loop that decides which reminders are due, shows them and sleeps until the
 * next one. Each round, reminder_clock_pass works on the shared book under the mutex and returns a
 * ClockPass; deliver_reminder then shows its entries with the mutex released, and
 * wait_for_reminder_clock sleeps. Occurrences found late are held in book.missed until
 * check_missed judges them against fresh lists. The wake count taken at the start of a pass links
 * it to the wait that follows.
 */
#include "halvorin/app_host/reminder_clock.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/framework/notifications.hpp"

namespace halvorin::app_host {

namespace {

bool by_due_then_key(const ReminderDue& a, const ReminderDue& b) {
    if (a.due != b.due) return a.due < b.due;
    return a.key < b.key;
}

// Each candidate replaces the waiting entries of its identity.
void merge_missed(std::vector<LateReminder>& missed, std::vector<LateReminder> candidates) {
    for (auto& candidate : candidates) {
        // At most one entry per identity waits, and the newest candidate wins, so a schedule
        // missed several times is shown once.
        std::erase_if(missed, [&](const LateReminder& entry) { return entry.due.identity == candidate.due.identity; });
        missed.push_back(std::move(candidate));
    }
}

// A missed entry is still worth showing when it fell today in its zone and its
// schedule still falls then (a "once" whose schedule is gone counts too).
bool still_missed(const ScheduleMap& schedules, const LateReminder& entry, Instant now) {
    const auto day = local_date(entry.schedule.tz, entry.due.due);
    // Both dates are taken in the schedule's own zone: an entry due at 23:30 is dropped once it is
    // 00:10 there, though only 40 minutes have passed.
    if (!day || day != local_date(entry.schedule.tz, now)) return false;
    auto found = schedules.find(entry.due.key);
    if (found == schedules.end()) return std::holds_alternative<ReminderRule::Once>(entry.schedule.rule.kind);
    return found->second.late && is_occurrence(found->second, entry.due.due);
}

// The missed list is judged once it has waited 90 s or the lists were replaced
// since; until then the launcher is asked for fresh lists.
void check_missed(ReminderBook& book, Instant now, MonoTime mono_now, std::vector<ReminderDue>& show) {
    if (book.missed.empty()) {
        book.missed_since.reset();
        return;
    }
    if (!book.missed_since) book.missed_since = mono_now;
    // Only a replacement after the wait began counts, since older lists may be the very ones that
    // were out of date.
    const bool replaced = book.last_replace && *book.last_replace > *book.missed_since;
    const bool waited = mono_now - *book.missed_since >= kMissedJudgeDelay;
    if (!replaced && !waited) {
        book.wants_refresh = true;
        return;
    }
    book.missed_since.reset();
    std::vector<ReminderDue> kept;
    for (auto& entry : book.missed) {
        if (still_missed(book.schedule.schedules, entry, now)) kept.push_back(std::move(entry.due));
    }
    book.missed.clear();
    std::sort(kept.begin(), kept.end(), by_due_then_key);
    // The list is sorted by due time, so skipping from the front drops the oldest: with two
    // entries over the limit, skip is 2 and the latest ones remain.
    const std::size_t skip = kept.size() > kMissedShownMax ? kept.size() - kMissedShownMax : 0;
    show.insert(show.end(), std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(skip)),
                std::make_move_iterator(kept.end()));
}

std::chrono::nanoseconds distance(Instant from, Instant to) {
    // The nanosecond parts are widened to signed values because their difference can be negative:
    // from 10.9 s to 12.1 s is 2 s minus 0.8 s, so 1.2 s.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to.seconds - from.seconds) +
           std::chrono::nanoseconds(static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos));
}

// Until the next occurrence, at most 10 s.
std::chrono::nanoseconds clock_wait(const ScheduleBook& schedule, Instant now) {
    auto next = earliest_next_occurrence(schedule);
    if (!next || *next < now) return kClockLongestWait;
    return std::min<std::chrono::nanoseconds>(distance(now, *next), kClockLongestWait);
}

template <class T>
T& state_or_panic(const framework::App& app, const char* what) {
    T* value = app.state().try_get<T>();
    if (value == nullptr) HALVORIN_PANIC(what);
    return *value;
}

}  // namespace

ClockPass reminder_clock_pass(Reminders& reminders) {
    std::lock_guard lock(reminders.mutex);
    const Instant now = instant_of_wall_ms(reminders.clock.wall_ms());
    ReminderBook& book = reminders.book;
    ClockPass pass;
    // Read under the same lock as the book, so a wake that comes later, even during delivery,
    // differs from this count and ends the next wait at once.
    pass.wake_seen = book.wake_requests;
    if (!book.clock_on) {
        pass.wait = kClockIdleWait;
        return pass;
    }

    ReminderPass found = due_reminders(book.schedule, now);
    merge_missed(book.missed, std::move(found.late));
    pass.show = std::move(found.on_time);
    const MonoTime mono_now = reminders.clock.mono();
    check_missed(book, now, mono_now, pass.show);

    // Reminders not wanted: this pass's occurrences are consumed unseen.
    if (book.report.reported && !book.report.wanted) {
        pass.show.clear();
        book.missed.clear();
        book.missed_since.reset();
    }
    // Saving happens before the caller shows anything, so the stored poll time is written ahead of
    // the notifications. Quiet passes save only once per interval.
    if (!pass.show.empty() || mono_now - book.last_save >= kClockSaveInterval) {
        save_reminders(reminders.store_path, book, mono_now);
    }
    pass.wait = clock_wait(book.schedule, now);
    return pass;
}

void deliver_reminder(const framework::App& app, Reminders& reminders, const ReminderDue& due) {
    const auto& state = state_or_panic<AppHostState>(app, "the reminders clock runs without the plugin's state");
    auto& notifications =
        state_or_panic<framework::Notifications>(app, "the reminders clock runs without a notification service");

    framework::Notification notification;
    auto record = find_app(state, due.slug);
    notification.title = record ? record->name : due.slug;
    const std::int32_t id = reminder_notification_id(due.key, due.due);
    notification.id = static_cast<std::uint32_t>(id);
    notification.body = delivery_text(due);
    notification.extras = {{"slug", json::dump_compact(json::Json(due.slug))},
                           {"path", json::dump_compact(json::Json(due.path))}};
    if (reminders.icon_dir) {
        std::filesystem::path icon = *reminders.icon_dir / (due.slug + ".png");
        std::error_code ec;
        if (std::filesystem::is_regular_file(icon, ec)) notification.icon_path = icon.string();
    }
    {
        // The target is recorded before the notification appears, so that opening it at once
        // already finds its app. The lock ends before show, which therefore does not hold up other
        // users of the book.
        std::lock_guard lock(reminders.mutex);
        record_delivery(reminders.book, id, ReminderTarget{due.slug, due.path}, reminders.clock.wall_ms());
    }
    auto shown = notifications.show(notification);
    if (!shown) std::fprintf(stderr, "could not show a reminder: %s\n", shown.error().text.c_str());
}

ClockPass run_reminder_clock_once(const framework::App& app, Reminders& reminders) {
    ClockPass pass = reminder_clock_pass(reminders);
    for (const auto& due : pass.show) deliver_reminder(app, reminders, due);
    return pass;
}

void wait_for_reminder_clock(Reminders& reminders, const ClockPass& pass) {
    // clock_wait can return zero when an occurrence is due right now; the lower bound keeps the
    // loop from spinning.
    const auto wait = std::max<std::chrono::nanoseconds>(pass.wait, kClockShortestWait);
    std::unique_lock lock(reminders.mutex);
    reminders.wake.wait_for(lock, wait, [&] { return reminders.book.wake_requests != pass.wake_seen; });
}

void run_reminder_clock(framework::App app) {
    auto& reminders = state_or_panic<Reminders>(app, "the reminders clock runs without the reminders state");
    for (;;) {
        ClockPass pass = run_reminder_clock_once(app, reminders);
        wait_for_reminder_clock(reminders, pass);
    }
}

Result<void, std::string> start_reminder_clock(const framework::App& app) {
    try {
        // The thread is detached and its loop has no exit, so it holds its own copy of app.
        // Failure to create the thread becomes an error result instead of an exception.
        std::thread([app] {
            pthread_setname_np(pthread_self(), "reminders");
            run_reminder_clock(app);
        }).detach();
    } catch (const std::system_error& failure) {
        return err(std::string(failure.what()));
    }
    return Ok{};
}

}  // namespace halvorin::app_host
