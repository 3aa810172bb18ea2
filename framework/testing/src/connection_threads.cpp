/*
 * Keeps a thread and a shared done flag for each connection; the thread sets the flag after
 * serving, and start joins just the flagged ones.
 */
#include "halvorin/framework/testing/connection_threads.hpp"

namespace halvorin::framework::testing {

void ConnectionThreads::start(std::function<void()> serve) {
    std::lock_guard lock(mutex_);
    std::erase_if(running_, [](Running& running) {
        // Joining an unfinished thread would block under the lock until its connection ended.
        if (!running.done->load()) return false;
        running.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    running_.push_back(Running{std::thread([serve = std::move(serve), done] {
                                   serve();
                                   done->store(true);
                               }),
                               done});
}

void ConnectionThreads::join_all() {
    std::vector<Running> left;
    {
        std::lock_guard lock(mutex_);
        // Taken out first, so the joins run without holding the lock.
        left = std::move(running_);
    }
    for (auto& running : left) {
        if (running.thread.joinable()) running.thread.join();
    }
}

}  // namespace halvorin::framework::testing
