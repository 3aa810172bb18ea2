#pragma once
// Injectable clocks. Wall time is milliseconds since 1970; monotonic time comes
// from steady_clock, which (like the uptime clock) stops while the machine sleeps.

#include <chrono>
#include <cstdint>
#include <functional>

namespace halvorin {

using MonoTime = std::chrono::steady_clock::time_point;

struct Clock {
    std::function<std::int64_t()> wall_ms;
    std::function<MonoTime()> mono;
};

// The process's real clocks.
const Clock& system_clock();
std::int64_t now_wall_ms();
MonoTime now_mono();

// Milliseconds between two monotonic instants (0 when `later` is earlier).
std::uint64_t mono_ms_between(MonoTime earlier, MonoTime later);

// A hand-driven clock for tests.
struct FakeClock {
    std::int64_t wall = 0;
    MonoTime mono_now{};
    void advance_ms(std::int64_t ms) {
        wall += ms;
        mono_now += std::chrono::milliseconds(ms);
    }
    Clock clock() {
        return Clock{[this] { return wall; }, [this] { return mono_now; }};
    }
};

}  // namespace halvorin
