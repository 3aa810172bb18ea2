/*
 * Holds the shared reminder state and the operations that load, save, wake and query it.
 * load_reminders builds the book from the saved file; afterwards the commands and the clock thread
 * work on it under the one mutex in Reminders. The functions that take a ReminderBook directly do
 * not lock, so their callers hold the mutex, while those that take a non-const Reminders alone
 * mostly lock for themselves. Deliveries are remembered so that open_notified_app can turn a
 * notification id back into an app page.
 */
#include "halvorin/app_host/reminders_host.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "halvorin/app_host/links.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/links.hpp"

namespace halvorin::app_host {

Instant instant_of_wall_ms(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives 0 and -1, which
    // becomes second -1 plus 999 ms.
    if (rest < 0) {
        seconds -= 1;
        rest += 1000;
    }
    return instant_at(seconds, static_cast<std::uint32_t>(rest) * 1'000'000u);
}

void wake_reminder_clock(Reminders& reminders) {
    {
        std::lock_guard lock(reminders.mutex);
        // A count rather than a flag: the sleeper compares it with the value its pass saw, so a
        // wake sent while it was busy is not lost.
        ++reminders.book.wake_requests;
    }
    reminders.wake.notify_all();
}

Reminders::Reminders(std::optional<std::filesystem::path> store_path_, std::optional<std::filesystem::path> icon_dir_,
                     ReminderBook book_, Clock clock_)
    : store_path(std::move(store_path_)),
      icon_dir(std::move(icon_dir_)),
      clock(std::move(clock_)),
      book(std::move(book_)) {}

ReminderBook initial_reminder_book(SavedReminders saved, Instant now, MonoTime mono_now) {
    ReminderBook book;
    book.schedule.schedules = index_schedules(collect_reminders(saved.lists));
    std::optional<std::string_view> stored;
    // This view points into saved.last_poll_text, so it has to be used before that string is moved
    // into the book.
    if (saved.last_poll_text) stored = *saved.last_poll_text;
    book.schedule.last_poll = initial_last_poll(stored, now);
    book.schedule.catch_up = kCatchUpWindow;
    book.apps = std::move(saved.lists);
    book.last_poll_text = std::move(saved.last_poll_text);
    // Counts loading as a save, so the first periodic save comes a full interval later.
    book.last_save = mono_now;
    return book;
}

std::shared_ptr<Reminders> load_reminders(const std::optional<std::filesystem::path>& data_dir, Clock clock) {
    std::optional<std::filesystem::path> store_path;
    std::optional<std::filesystem::path> icon_dir;
    SavedReminders saved;
    // Without a data folder both paths stay empty: the book starts without saved lists, saves skip
    // the disk and no icons are fetched.
    if (data_dir) {
        store_path = *data_dir / kRemindersFileName;
        icon_dir = *data_dir / kReminderIconsFolder;
        saved = load_saved_reminders(*store_path);
    }
    ReminderBook book = initial_reminder_book(std::move(saved), instant_of_wall_ms(clock.wall_ms()), clock.mono());
    return std::make_shared<Reminders>(std::move(store_path), std::move(icon_dir), std::move(book),
                                       std::move(clock));
}

NotifyBook notify_book(Reminders& reminders) {
    // Nothing is locked here; whoever uses the returned fields has to take the mutex that comes
    // with them.
    return NotifyBook{reminders.mutex, reminders.book.report, reminders.book.wants_refresh};
}

void request_reminders_refresh(Reminders& reminders) {
    std::lock_guard lock(reminders.mutex);
    reminders.book.wants_refresh = true;
}

bool reminders_need_shell(const Reminders& reminders) {
    std::lock_guard lock(reminders.mutex);
    const ReminderBook& book = reminders.book;
    return book.started && book.clock_on && (book.wants_refresh || !book.schedule.schedules.empty());
}

void save_reminders(const std::optional<std::filesystem::path>& store_path, ReminderBook& book, MonoTime now) {
    book.last_poll_text = format_rfc3339(book.schedule.last_poll);
    // Set even when there is no file to write, otherwise the clock would find a save overdue on
    // every pass after the first interval.
    book.last_save = now;
    if (!store_path) return;
    // Prints its own line on failure; the old file stays until the next save.
    save_reminder_file(*store_path, book.apps, *book.last_poll_text);
}

void save_reminders(const Reminders& reminders, ReminderBook& book) {
    save_reminders(reminders.store_path, book, reminders.clock.mono());
}

std::int32_t reminder_notification_id(std::string_view occurrence_id, Instant at) {
    std::string bytes(occurrence_id);
    auto seconds = static_cast<std::uint64_t>(at.seconds.time_since_epoch().count());
    // Adds the seconds lowest byte first, so the id does not depend on the machine's byte order:
    // 258 gives 2, 1 and six zeros. Fractions of a second do not count.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((seconds >> (8 * i)) & 0xffu));
    // Clearing the top bit keeps the id from being negative. The same key and second give the same
    // id, which is how record_delivery recognises a repeat.
    return static_cast<std::int32_t>(fnv1a32(bytes) & 0x7fff'ffffu);
}

void record_delivery(ReminderBook& book, std::int32_t id, ReminderTarget target, std::int64_t shown_at_ms) {
    // The same occurrence shown again keeps one place in the order.
    if (book.delivered.count(id) != 0) {
        std::erase(book.delivered_order, id);
    }
    book.delivered_order.push_back(id);
    book.delivered[id] = target;
    // The map and the order list must hold the same ids, so the oldest leaves both together.
    while (book.delivered_order.size() > kDeliveredIdsKept) {
        book.delivered.erase(book.delivered_order.front());
        book.delivered_order.pop_front();
    }
    book.last_delivered = LastDelivery{std::move(target), shown_at_ms};
}

std::optional<ReminderTarget> notified_target(const ReminderBook& book, std::optional<std::int32_t> id,
                                              std::int64_t now_ms) {
    if (id && !book.delivered.empty()) {
        auto found = book.delivered.find(*id);
        // A known id decides by itself, however old the delivery is. An unknown or absent id falls
        // back to the latest delivery, if that is recent enough.
        if (found != book.delivered.end()) return found->second;
    }
    if (!book.last_delivered) return std::nullopt;
    const std::int64_t shown = book.last_delivered->shown_at_ms;
    // A delivery in the future (the clock was set back) is not recent.
    if (now_ms < shown) return std::nullopt;
    // now_ms is not below shown at this point, so the unsigned difference is exact even where a
    // signed one could overflow.
    if (static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(shown) > kRecentDeliveryMs) {
        return std::nullopt;
    }
    return book.last_delivered->target;
}

void open_notified_app(const framework::App& app, std::optional<std::int32_t> id) {
    Reminders* reminders = app.state().try_get<Reminders>();
    if (reminders == nullptr) HALVORIN_PANIC("a notification was opened before the reminders state was made");
    std::optional<ReminderTarget> target;
    {
        std::lock_guard lock(reminders->mutex);
        target = notified_target(reminders->book, id, reminders->clock.wall_ms());
    }
    if (!target) return;

    const AppHostState* state = app.state().try_get<AppHostState>();
    if (state == nullptr) HALVORIN_PANIC("a notification was opened before the plugin's set-up");
    std::optional<std::string> link;
    // If no page address can be formed, link stays empty and the thread ends without routing
    // anything.
    if (auto url = app_page_url(state->config.apps_domain, target->slug, target->path)) link = url->href();
    try {
        // Routing runs on its own thread, so the caller does not wait for it; app and the link are
        // captured by value because the thread outlives this call.
        std::thread([app, link = std::move(link)] {
            if (link) route_link(app, *link);
        }).detach();
    } catch (const std::exception&) {
        HALVORIN_PANIC("failed to spawn thread");
    }
}

}  // namespace halvorin::app_host
