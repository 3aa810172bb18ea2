#pragma once
// Later launches and their links, served one at a time in the order they came,
// on one thread of the shell's own: a flood of launches costs one thread, and
// the launcher's commands keep the run time's workers to themselves.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "halvorin/framework/app.hpp"

namespace halvorin::app {

struct LaunchJob {
    enum class Kind { bring_forward, link };
    Kind kind = Kind::bring_forward;
    std::string link;  // for a link: its normalised text
    friend bool operator==(const LaunchJob&, const LaunchJob&) = default;
};

// Kept in the application's state; its thread starts with the first job and
// ends with the application.
class LaunchQueue {
public:
    LaunchQueue();
    ~LaunchQueue();
    LaunchQueue(const LaunchQueue&) = delete;
    LaunchQueue& operator=(const LaunchQueue&) = delete;

    // A job equal to the last one still waiting is folded into it.
    void push(const framework::App& app, LaunchJob job);

    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<LaunchJob> waiting;
        bool serving = false;
        bool closed = false;
    };

private:
    std::shared_ptr<Shared> shared_;
};

// The application's queue, made on first use.
LaunchQueue& launch_queue(const framework::App& app);

// Does one job: brings the launcher forward, or handles one link.
void run_launch_job(const framework::App& app, const LaunchJob& job);

}  // namespace halvorin::app
