// The reminder declaration reader: one declaration or a list of them in, the
// schedules out, then each schedule's next occurrences and texts. The same bytes
// are also read as a "reminders.json" file, whose "last_poll" (and the bytes
// themselves) go through the start-up clamp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halvorin/core/reminders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvorin;
    if (size > 64 * 1024) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const Instant now = instant_at(1780000000);  // 2026-05-28
    auto check_last_poll = [&](std::optional<std::string_view> stored) {
        const Instant last = initial_last_poll(stored, now);
        if (last > now || last < now - std::chrono::seconds{93600}) __builtin_trap();
    };
    check_last_poll(text);
    if (auto saved = read_saved_reminders(text)) {
        check_last_poll(saved->last_poll_text);
        if (saved->last_poll_text) {
            if (auto again = render_saved_reminders(saved->lists, *saved->last_poll_text)) {
                auto reread = read_saved_reminders(*again);
                if (!reread || reread->last_poll_text != saved->last_poll_text) __builtin_trap();
            }
        }
    }

    auto parsed = json::parse_strict(text);
    if (!parsed.ok()) return 0;
    std::vector<ReminderSchedule> schedules;
    if (parsed->is_array()) {
        ReminderLists lists;
        lists["app"] = parsed->get<std::vector<json::Json>>();
        schedules = collect_reminders(lists);
    } else {
        schedules = parse_reminder("app", *parsed);
    }

    const Instant after = now;
    for (const auto& schedule : schedules) {
        if (schedule.key.rfind(schedule.identity, 0) != 0 || schedule.title.empty()) __builtin_trap();
        auto next = next_occurrence(schedule, after);
        if (next && !(*next > after)) __builtin_trap();
        if (next && !is_occurrence(schedule, *next)) __builtin_trap();
        (void)delivery_text(make_reminder_due(schedule, next.value_or(after), true));
    }
    ScheduleBook book{index_schedules(std::move(schedules)), after - std::chrono::seconds{93600}};
    (void)earliest_next_occurrence(book);
    auto pass = due_reminders(book, after);
    (void)all_deliveries(pass);
    return 0;
}
