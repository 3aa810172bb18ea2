#include "halvorin/app_host/usage.hpp"

#include <algorithm>
#include <mutex>

namespace halvorin::app_host {

namespace {

std::optional<std::filesystem::path> data_dir_of(const framework::App& app) {
    auto dir = app.paths().app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
}

void record_for_app(const framework::App& app, const UsageClock& clock,
                    const std::optional<StretchIncrement>& increment) {
    if (!increment) return;
    record_usage_increment(data_dir_of(app), *increment, std::max<std::int64_t>(clock.clock.wall_ms(), 0));
}

}  // namespace

std::uint64_t usage_clock_ms(const UsageClock& clock) {
    return mono_ms_between(clock.started, clock.clock.mono());
}

std::optional<StretchIncrement> tick_usage_clock(UsageClock& clock) {
    const std::uint64_t t = usage_clock_ms(clock);
    std::lock_guard lock(clock.stretch.mutex);
    return tick_foreground_stretch(clock.stretch.value, t);
}

std::optional<StretchIncrement> switch_usage_clock(UsageClock& clock, std::string_view label, Focus focus) {
    const std::uint64_t t = usage_clock_ms(clock);
    std::lock_guard lock(clock.stretch.mutex);
    return switch_foreground_stretch(clock.stretch.value, label, focus, t);
}

void record_usage_increment(const std::optional<std::filesystem::path>& data_dir,
                            const StretchIncrement& increment, std::int64_t at_ms) {
    if (!data_dir) return;
    append_usage_stretch(*data_dir, window_app_name(increment.label), at_ms, increment.ms, increment.new_visit);
}

void usage_tick(const framework::App& app) {
    auto* clock = app.state().try_get<UsageClock>();
    if (clock == nullptr) return;
    auto increment = tick_usage_clock(*clock);
    record_for_app(app, *clock, increment);
}

void usage_focus_switch(const framework::App& app, std::string_view label, Focus focus) {
    auto* clock = app.state().try_get<UsageClock>();
    if (clock == nullptr) return;
    auto increment = switch_usage_clock(*clock, label, focus);
    record_for_app(app, *clock, increment);
}

void run_usage_ticks(framework::App app) {
    for (;;) {
        app.runtime().sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kUsageTickInterval));
        usage_tick(app);
    }
}

}  // namespace halvorin::app_host
