/*
 * Records URLs instead of opening them, and can hold back asynchronous outcomes until told to
 * deliver them. Both ways of opening share launch, so they record and fail alike.
 */
#include "halvorin/framework/headless/opener.hpp"

namespace halvorin::framework::headless {

Result<void> HeadlessOpener::launch(const std::string& url) {
    if (auto failure = failures_.take("open")) return error(*failure);
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return {};
}

Result<void> HeadlessOpener::open_url(const std::string& url) { return launch(url); }

void HeadlessOpener::open_url_async(const std::string& url, OpenDone done) {
    auto outcome = launch(url);
    {
        std::lock_guard lock(mutex_);
        if (hold_) {
            // Failed outcomes are held as well, and the URL is already recorded by now.
            held_.emplace_back(std::move(done), std::move(outcome));
            return;
        }
    }
    done(std::move(outcome));
}

void HeadlessOpener::hold_outcomes(bool hold) {
    std::lock_guard lock(mutex_);
    // Turning this off does not release what is held; that takes deliver_held.
    hold_ = hold;
}

std::size_t HeadlessOpener::deliver_held() {
    std::vector<std::pair<OpenDone, Result<void>>> ready;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties held_, so an open started from a callback waits for the next delivery.
        ready.swap(held_);
    }
    for (auto& [done, outcome] : ready) done(std::move(outcome));
    return ready.size();
}

std::vector<std::string> HeadlessOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace halvorin::framework::headless
