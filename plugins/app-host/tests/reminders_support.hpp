#pragma once
// An application with the app-host set-up, the reminders state loaded from its
// temporary data folder and headless notifications, all on one fake clock.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "app_support.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/framework/headless/notifications.hpp"

namespace halvorin::app_host::testing {

// 2023-11-14T22:13:20Z
inline constexpr std::int64_t kWallStart = 1'700'000'000'000;

inline constexpr std::string_view kWater =
    R"({"id":"water","rule":{"kind":"daily","times":["08:00","20:00"]},"tz":"Europe/Berlin",)"
    R"("payload":{"title":"Drink water"}})";

struct RemindersFixture : ::testing::Test {
    std::unique_ptr<TestApp> test = start_test_app();
    framework::App& app = *test->app;
    std::shared_ptr<framework::headless::HeadlessNotifications> notifications =
        std::make_shared<framework::headless::HeadlessNotifications>();
    std::shared_ptr<Reminders> reminders;

    void SetUp() override {
        ASSERT_NE(test, nullptr);
        app.state().manage<framework::Notifications>(notifications);
    }

    // The state as the setup hook makes it (from "reminders.json", when any).
    Reminders& make_reminders() {
        reminders = load_reminders(test->dir.path(), test->clock());
        app.state().manage<Reminders>(reminders);
        return *reminders;
    }

    FakeClock& fake() { return *test->fake; }
    // Moves both clocks on.
    void advance_s(std::int64_t seconds) { fake().advance_ms(seconds * 1000); }
    // Sets the wall clock to a UTC text (under the reminders' mutex, which the
    // clock holds while it reads the time); the monotonic clock moves on by as
    // much, or not at all when the wall clock goes back.
    void set_wall(std::string_view rfc3339) {
        auto at = parse_rfc3339(rfc3339);
        ASSERT_TRUE(at.has_value()) << rfc3339;
        const std::int64_t ms = at->seconds.time_since_epoch().count() * 1000;
        std::unique_lock<std::mutex> lock;
        if (reminders) lock = std::unique_lock(reminders->mutex);
        if (ms > fake().wall) fake().mono_now += std::chrono::milliseconds(ms - fake().wall);
        fake().wall = ms;
    }
    void set_last_poll(std::string_view rfc3339) {
        std::lock_guard lock(reminders->mutex);
        reminders->book.schedule.last_poll = *parse_rfc3339(rfc3339);
    }

    std::string data_file(std::string_view name) const { return test->dir.read(name); }
};

}  // namespace halvorin::app_host::testing
