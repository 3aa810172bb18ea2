/*
 * Reads wall time and monotonic time, offers both readers as one Clock built on first use, and
 * measures whole milliseconds between monotonic readings, giving 0 for reversed ones so the
 * unsigned result cannot wrap.
 */
#include "halvorin/core/clock.hpp"

namespace halvorin {

std::int64_t now_wall_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

MonoTime now_mono() { return std::chrono::steady_clock::now(); }

const Clock& system_clock() {
    static const Clock clock{now_wall_ms, now_mono};
    return clock;
}

std::uint64_t mono_ms_between(MonoTime earlier, MonoTime later) {
    if (later <= earlier) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count());
}

}  // namespace halvorin
