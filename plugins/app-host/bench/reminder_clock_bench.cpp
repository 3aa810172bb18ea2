// One pass of the reminders clock beside the core rules it is built on, over a
// full book (2,000 schedules in 20 zones); and how often an idle clock wakes
// over a minute of fake time.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "halvorin/app_host/reminder_clock.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/core/reminders.hpp"

namespace {

using namespace halvorin;
using halvorin::json::Json;

constexpr std::array<const char*, 20> kZones = {
    "Europe/Berlin",    "Europe/London",      "America/New_York", "America/Los_Angeles", "America/Sao_Paulo",
    "Asia/Tokyo",       "Asia/Kolkata",       "Asia/Shanghai",    "Australia/Sydney",    "Australia/Lord_Howe",
    "Pacific/Auckland", "Pacific/Kiritimati", "Africa/Cairo",     "Africa/Lagos",        "America/St_Johns",
    "Asia/Tehran",      "Europe/Moscow",      "America/Chicago",  "Asia/Kathmandu",      "UTC",
};

// 20 apps of 100 declarations, one time of day each, every kind, half of them late.
ReminderLists full_lists() {
    ReminderLists lists;
    for (int app = 0; app < 20; ++app) {
        auto& list = lists["app-" + std::to_string(app)];
        for (int i = 0; i < 100; ++i) {
            char time[6];
            std::snprintf(time, sizeof time, "%02d:%02d", (i * 7) % 24, (i * 13) % 60);
            Json rule;
            switch (i % 6) {
                case 0: rule = {{"kind", "daily"}}; break;
                case 1: rule = {{"kind", "weekdays"}, {"days", {"MO", "WE", "FR"}}}; break;
                case 2: rule = {{"kind", "monthly"}, {"day", 1 + i % 31}}; break;
                case 3: rule = {{"kind", "yearly"}, {"month", 1 + i % 12}, {"day", 1 + i % 28}}; break;
                case 4: rule = {{"kind", "every_days"}, {"everyDays", 1 + i % 9}, {"anchor", "2026-01-01"}}; break;
                default: rule = {{"kind", "daily"}, {"endDate", "2027-01-01"}}; break;
            }
            rule["times"] = Json::array({time});
            list.push_back(Json{{"id", "r" + std::to_string(i)},
                                {"tz", kZones[static_cast<std::size_t>((app + i) % 20)]},
                                {"late", i % 2 == 0},
                                {"rule", rule},
                                {"payload", {{"title", "Reminder"}, {"body", "Body"}}}});
        }
    }
    return lists;
}

constexpr std::int64_t kStartMs = 1'780'000'000'000;  // 2026-05-28
constexpr std::int64_t kStepMs = 10'000;              // a pass every 10 s

// The state with the full book and the clock on; no file (the save's write is
// disk work at most once a minute, not the pass's).
std::shared_ptr<app_host::Reminders> full_reminders(FakeClock& fake, bool with_schedules) {
    app_host::ReminderBook book;
    if (with_schedules) {
        book.apps = full_lists();
        book.schedule.schedules = index_schedules(collect_reminders(book.apps));
    }
    book.schedule.last_poll = app_host::instant_of_wall_ms(fake.wall);
    book.last_save = fake.mono_now;
    book.clock_on = true;
    return std::make_shared<app_host::Reminders>(std::nullopt, std::nullopt, std::move(book), fake.clock());
}

// The baseline: core's pass and the earliest next occurrence alone.
void BM_CoreDuePlusEarliestNext(benchmark::State& state) {
    ScheduleBook book;
    book.schedules = index_schedules(collect_reminders(full_lists()));
    std::int64_t now_ms = kStartMs;
    book.last_poll = app_host::instant_of_wall_ms(now_ms);
    for (auto _ : state) {
        now_ms += kStepMs;
        const Instant now = app_host::instant_of_wall_ms(now_ms);
        auto pass = due_reminders(book, now);
        auto next = earliest_next_occurrence(book);
        benchmark::DoNotOptimize(pass);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_CoreDuePlusEarliestNext)->Unit(benchmark::kMicrosecond);

// One clock pass (steps 1 to 9, without the deliveries' notifications).
void BM_ClockPass(benchmark::State& state) {
    FakeClock fake{kStartMs, MonoTime{}};
    auto reminders = full_reminders(fake, true);
    for (auto _ : state) {
        fake.advance_ms(kStepMs);
        auto pass = app_host::reminder_clock_pass(*reminders);
        benchmark::DoNotOptimize(pass);
    }
}
BENCHMARK(BM_ClockPass)->Unit(benchmark::kMicrosecond);

// Passes in 60 s of fake time, each followed by the wait it asks for.
void BM_WakeUpsPerMinute(benchmark::State& state) {
    const bool clock_on = state.range(0) != 0;
    const bool with_schedules = state.range(1) != 0;
    double wakes = 0;
    for (auto _ : state) {
        FakeClock fake{kStartMs, MonoTime{}};
        auto reminders = full_reminders(fake, with_schedules);
        reminders->book.clock_on = clock_on;
        // With schedules, the minute holds one occurrence, 25 s in.
        if (auto next = earliest_next_occurrence(reminders->book.schedule)) {
            fake.wall = next->seconds.time_since_epoch().count() * 1000 - 25'000;
            reminders->book.schedule.last_poll = app_host::instant_of_wall_ms(fake.wall);
        }
        wakes = 0;
        for (std::int64_t passed = 0; passed < 60'000;) {
            auto pass = app_host::reminder_clock_pass(*reminders);
            ++wakes;
            const auto wait = std::max<std::chrono::nanoseconds>(pass.wait, app_host::kClockShortestWait);
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            fake.advance_ms(ms);
            passed += ms;
        }
    }
    state.counters["wakes_per_min"] = wakes;
}
BENCHMARK(BM_WakeUpsPerMinute)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"on", "schedules"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
