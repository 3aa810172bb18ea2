// One pass of the reminders clock over a full book: 2,000 schedules in 20 zones.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "halvorin/core/reminders.hpp"

namespace {

using halvorin::Instant;
using halvorin::ScheduleBook;
using halvorin::json::Json;

// The size must stay equal to the modulo 20 in full_book: a shorter list would leave null pointers
// at the end, and a longer one would go partly unused.
constexpr std::array<const char*, 20> kZones = {
    "Europe/Berlin",    "Europe/London",      "America/New_York", "America/Los_Angeles", "America/Sao_Paulo",
    "Asia/Tokyo",       "Asia/Kolkata",       "Asia/Shanghai",    "Australia/Sydney",    "Australia/Lord_Howe",
    "Pacific/Auckland", "Pacific/Kiritimati", "Africa/Cairo",     "Africa/Lagos",        "America/St_Johns",
    "Asia/Tehran",      "Europe/Moscow",      "America/Chicago",  "Asia/Kathmandu",      "UTC",
};

// 20 apps of 100 declarations each, one time of day per declaration, every kind.
ScheduleBook full_book(Instant last_poll) {
    halvorin::ReminderLists lists;
    for (int app = 0; app < 20; ++app) {
        auto& list = lists["app-" + std::to_string(app)];
        for (int i = 0; i < 100; ++i) {
            char time[6];
            // Hour and minute together repeat only after 120 steps, so the 100 times of an app all
            // differ; i = 10 gives "22:10". Five characters and the terminator fill the buffer
            // exactly.
            std::snprintf(time, sizeof time, "%02d:%02d", (i * 7) % 24, (i * 13) % 60);
            Json rule;
            switch (i % 6) {
                case 0: rule = {{"kind", "daily"}}; break;
                case 1: rule = {{"kind", "weekdays"}, {"days", {"MO", "WE", "FR"}}}; break;
                // Day 31, which short months lack, comes up once per app, at i = 92.
                case 2: rule = {{"kind", "monthly"}, {"day", 1 + i % 31}}; break;
                // Staying within day 28 keeps the date valid in every month.
                case 3: rule = {{"kind", "yearly"}, {"month", 1 + i % 12}, {"day", 1 + i % 28}}; break;
                case 4: rule = {{"kind", "every_days"}, {"everyDays", 1 + i % 9}, {"anchor", "2026-01-01"}}; break;
                default: rule = {{"kind", "daily"}, {"endDate", "2027-01-01"}}; break;
            }
            // Added after the switch because each case assigns the whole rule and would wipe out
            // an earlier "times".
            rule["times"] = Json::array({time});
            // The app number shifts the zone, so app 3 with i = 18 takes index 1, Europe/London.
            // Lateness follows the parity of i and so the kind: cases 0, 2 and 4 are late, the
            // others are not.
            list.push_back(Json{{"id", "r" + std::to_string(i)},
                                {"tz", kZones[static_cast<std::size_t>((app + i) % 20)]},
                                {"late", i % 2 == 0},
                                {"rule", rule},
                                {"payload", {{"title", "Reminder"}, {"body", "Body"}}}});
        }
    }
    ScheduleBook book;
    book.schedules = halvorin::index_schedules(halvorin::collect_reminders(lists));
    book.last_poll = last_poll;
    return book;
}

const Instant kNow = halvorin::instant_at(1780000000);  // 2026-05-28

void BM_DuePassEveryFewSeconds(benchmark::State& state) {
    ScheduleBook book = full_book(kNow);
    Instant now = kNow;
    for (auto _ : state) {
        // The clock moves on before the pass, so the first one runs ten seconds after last_poll.
        now = now + std::chrono::seconds{10};
        auto pass = halvorin::due_reminders(book, now);
        benchmark::DoNotOptimize(pass);
    }
    state.counters["schedules"] = static_cast<double>(book.schedules.size());
}
BENCHMARK(BM_DuePassEveryFewSeconds)->Unit(benchmark::kMicrosecond);

// The first pass after a day away: on-time and late searches both run.
void BM_DuePassAfterADayAway(benchmark::State& state) {
    // 93,600 seconds are 26 hours.
    const ScheduleBook start = full_book(kNow - std::chrono::seconds{93600});
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh copy, made while timing is paused, gives each pass the same 26-hour gap and
        // keeps the copying out of the figure.
        ScheduleBook book = start;
        state.ResumeTiming();
        auto pass = halvorin::due_reminders(book, kNow);
        benchmark::DoNotOptimize(pass);
    }
}
BENCHMARK(BM_DuePassAfterADayAway)->Unit(benchmark::kMicrosecond);

void BM_EarliestNextOccurrence(benchmark::State& state) {
    ScheduleBook book = full_book(kNow);
    for (auto _ : state) {
        auto next = halvorin::earliest_next_occurrence(book);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_EarliestNextOccurrence)->Unit(benchmark::kMicrosecond);

}  // namespace
