/*
 * Plays the part of a single-instance lock whose other holder is a flag. Acquiring gives the
 * primary role when the flag is off, and otherwise records the launch as handed over. Later
 * launches reach the listeners through launch_again, which does not add to that record.
 */
#include "halvorin/framework/headless/single_instance.hpp"

namespace halvorin::framework::headless {

Result<InstanceRole> HeadlessSingleInstance::acquire(const SecondLaunch& launch) {
    if (auto failure = failures_.take("acquire")) return error(*failure);
    std::lock_guard lock(mutex_);
    // Set before the hand-over can fail, so held_elsewhere() is true after a failed hand-over,
    // while a failed "acquire" leaves it as it was.
    held_elsewhere_ = other_running_;
    if (!other_running_) return InstanceRole::primary;
    if (auto failure = failures_.take("hand-over")) return error(*failure);
    handed_over_.push_back(launch);
    return InstanceRole::forwarded;
}

void HeadlessSingleInstance::on_second_launch(SecondLaunchListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

bool HeadlessSingleInstance::held_elsewhere() const {
    std::lock_guard lock(mutex_);
    return held_elsewhere_;
}

void HeadlessSingleInstance::release() {
    std::lock_guard lock(mutex_);
    // Only marks the release; roles and listeners stay unchanged.
    released_ = true;
}

bool HeadlessSingleInstance::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

void HeadlessSingleInstance::set_other_running(bool running) {
    std::lock_guard lock(mutex_);
    other_running_ = running;
}

std::vector<SecondLaunch> HeadlessSingleInstance::handed_over() const {
    std::lock_guard lock(mutex_);
    return handed_over_;
}

void HeadlessSingleInstance::launch_again(const SecondLaunch& launch) {
    std::vector<SecondLaunchListener> listeners;
    {
        std::lock_guard lock(mutex_);
        // Copied so that listeners run unlocked and may call back into this object.
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(launch);
}

}  // namespace halvorin::framework::headless
