/*
 * Runs launch jobs one after another, in order of arrival, on a single thread that the first push
 * starts. Queue and thread share one block under its mutex: push adds a job and wakes the thread,
 * and serve takes it out and runs it with the lock released, so a push need not wait for a running
 * job. Destroying the queue closes the block, and jobs still waiting are dropped.
 */
#include "halvorin/app/launch_queue.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "halvorin/app/lib.hpp"
#include "halvorin/core/crash.hpp"

namespace halvorin::app {

namespace {

// Holds the application weakly: the queue lives in its state, and the thread
// ends when the application is gone.
void serve(std::weak_ptr<framework::AppCore> weak, std::shared_ptr<LaunchQueue::Shared> shared) {
    while (true) {
        LaunchJob job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->closed || !shared->waiting.empty(); });
            if (shared->closed) return;
            job = std::move(shared->waiting.front());
            shared->waiting.pop_front();
        }
        // The strong reference is taken per job, so an idle thread does not keep the application
        // alive.
        auto core = weak.lock();
        if (!core) return;
        run_launch_job(framework::App(std::move(core)), job);
    }
}

}  // namespace

LaunchQueue::LaunchQueue() : shared_(std::make_shared<Shared>()) {}

LaunchQueue::~LaunchQueue() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->wake.notify_all();
}

void LaunchQueue::push(const framework::App& app, LaunchJob job) {
    bool start = false;
    {
        std::lock_guard lock(shared_->mutex);
        // Just the last waiting job is compared: A, A leaves one A, while A, B, A keeps all three.
        if (!shared_->waiting.empty() && shared_->waiting.back() == job) return;
        shared_->waiting.push_back(std::move(job));
        // exchange returns the old value, so later pushes see true and start no second thread.
        start = !std::exchange(shared_->serving, true);
    }
    if (start) {
        try {
            std::thread(serve, std::weak_ptr<framework::AppCore>(app.core()), shared_).detach();
        } catch (const std::exception&) {
            HALVORIN_PANIC("failed to spawn thread");
        }
    }
    shared_->wake.notify_one();
}

LaunchQueue& launch_queue(const framework::App& app) {
    app.state().emplace<LaunchQueue>();
    return app.state().get<LaunchQueue>();
}

void run_launch_job(const framework::App& app, const LaunchJob& job) {
    switch (job.kind) {
        case LaunchJob::Kind::bring_forward:
            on_second_instance(app, {});
            break;
        case LaunchJob::Kind::link:
            handle_deep_link(app, job.link);
            break;
    }
}

}  // namespace halvorin::app
