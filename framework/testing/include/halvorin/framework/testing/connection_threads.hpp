#pragma once
// One thread per connection, for the test servers: a new connection never
// waits for another to finish. Finished threads are joined at the next start,
// so a long-running server (the sample shell's) does not collect them.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace halvorin::framework::testing {

class ConnectionThreads {
public:
    ~ConnectionThreads() { join_all(); }

    void start(std::function<void()> serve);
    // Waits for every connection still served; the caller has made sure
    // each ends (the server stopped, the listener closed).
    void join_all();

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Running> running_;
};

}  // namespace halvorin::framework::testing
