/*
 * Keeps the start-at-login flag in memory; enable, disable and is_enabled log their own name
 * before looking for a queued failure, so a refused call shows in the log too.
 */
#include "halvorin/framework/headless/autostart.hpp"

namespace halvorin::framework::headless {

Result<void> HeadlessAutostart::enable() {
    std::lock_guard lock(mutex_);
    calls_.push_back("enable");
    // A queued failure returns before the flag changes, so the earlier state stands.
    if (auto failure = failures_.take("enable")) return error(*failure);
    enabled_ = true;
    return {};
}

Result<void> HeadlessAutostart::disable() {
    std::lock_guard lock(mutex_);
    calls_.push_back("disable");
    if (auto failure = failures_.take("disable")) return error(*failure);
    enabled_ = false;
    return {};
}

Result<bool> HeadlessAutostart::is_enabled() {
    std::lock_guard lock(mutex_);
    calls_.push_back("state");
    if (auto failure = failures_.take("state")) return error(*failure);
    return enabled_;
}

// Leaves no entry in calls(), so a test can prepare a state unseen.
void HeadlessAutostart::set_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

std::vector<std::string> HeadlessAutostart::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace halvorin::framework::headless
