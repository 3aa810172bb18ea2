#pragma once
// Usage sampling: the usage thread's ticks, the focus switch of window events
// and the exit tick, each appending its increment to "usage.jsonl".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/usage.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

inline constexpr std::chrono::seconds kUsageTickInterval{60};

// Milliseconds since the clock's start instant on the monotonic clock.
std::uint64_t usage_clock_ms(const UsageClock& clock);

// The stretch rules under the clock's lock; the increment they give, if any.
std::optional<StretchIncrement> tick_usage_clock(UsageClock& clock);
std::optional<StretchIncrement> switch_usage_clock(UsageClock& clock, std::string_view label, Focus focus);

// Appends one increment as a line of "usage.jsonl"; dropped without a data directory.
void record_usage_increment(const std::optional<std::filesystem::path>& data_dir,
                            const StretchIncrement& increment, std::int64_t at_ms);

// One tick: measures the open stretch now and records its increment.
void usage_tick(const framework::App& app);
// A window gained or lost the focus (a destroyed window counts as lost).
void usage_focus_switch(const framework::App& app, std::string_view label, Focus focus);
// The usage thread's body: forever, sleep 60 s, then one tick.
[[noreturn]] void run_usage_ticks(framework::App app);

}  // namespace halvorin::app_host
