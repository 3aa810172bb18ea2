/*
 * Runs jobs on two thread pools, one for ordinary work and one for blocking work, and timers on
 * either the real clock or a manual one. In manual mode timers wait in a map sorted by due time,
 * and advance moves the clock, posts what is due to the workers and wakes sleepers. time_mutex
 * guards the manual clock, that map and the stopping flag. Jobs note their run time in a
 * thread-local, so the destructor can tell when it runs on a pool thread.
 */
#include "halvorin/framework/runtime.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace halvorin::framework {

// Shared by the handle and the pending callback. The flag is atomic because callbacks read it
// without the mutex; the mutex guards the timer, which asio does not let threads share unguarded.
struct Runtime::Timer::State {
    std::atomic<bool> cancelled{false};
    std::unique_ptr<asio::steady_timer> timer;  // real time only
    std::mutex mutex;
};

struct Runtime::Impl {
    explicit Impl(const RuntimeOptions& options)
        : workers(worker_count(options.workers)),
          blocking(std::max(1u, options.blocking_threads)),
          manual(options.manual_time) {}

    static unsigned worker_count(unsigned asked) {
        if (asked != 0) return asked;
        // hardware_concurrency may return 0, so the floor of two also covers an unknown machine.
        return std::max(2u, std::thread::hardware_concurrency());
    }

    asio::thread_pool workers;
    asio::thread_pool blocking;
    bool manual;

    // Manual time.
    std::mutex time_mutex;
    std::condition_variable time_changed;
    Clock::time_point manual_now{};
    // A multimap, since several timers may be due at the same moment; those keep the order in
    // which they were added.
    std::multimap<Clock::time_point, std::pair<std::shared_ptr<Timer::State>, std::function<void()>>> due;
    bool stopping = false;
};

namespace {
// The run time whose thread this is, if any.
thread_local const void* tl_current_runtime = nullptr;
}  // namespace

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() {
    {
        std::lock_guard lock(impl_->time_mutex);
        // Wakes threads sleeping on manual time before their deadline; otherwise the joins below
        // would wait for them forever.
        impl_->stopping = true;
        impl_->due.clear();
    }
    impl_->time_changed.notify_all();
    // stop drops jobs not yet started; join then waits for the running ones.
    impl_->workers.stop();
    impl_->blocking.stop();
    if (tl_current_runtime == impl_.get()) {
        // The last owner let go on one of our own threads, which cannot join
        // itself: a thread of its own joins the pools once this job has returned.
        std::thread([impl = std::move(impl_)] {
            impl->workers.join();
            impl->blocking.join();
        }).detach();
        return;
    }
    impl_->workers.join();
    impl_->blocking.join();
}

void Runtime::post(bool blocking, std::function<void()> job) {
    // A plain address used for comparison in the destructor, so a job does not keep the run time
    // alive.
    const void* self = impl_.get();
    asio::post(blocking ? impl_->blocking : impl_->workers, [self, job = std::move(job)] {
        tl_current_runtime = self;
        job();
    });
}

void Runtime::Timer::cancel() const {
    if (!state_) return;
    // The flag is set before the timer is cancelled, so a callback already queued as expired still
    // sees it. Work that has begun is not interrupted.
    state_->cancelled = true;
    std::lock_guard lock(state_->mutex);
    if (state_->timer) state_->timer->cancel();
}

Runtime::Timer Runtime::after(std::chrono::milliseconds delay, std::function<void()> work) {
    Timer handle;
    handle.state_ = std::make_shared<Timer::State>();
    auto state = handle.state_;
    if (impl_->manual) {
        std::lock_guard lock(impl_->time_mutex);
        // Even a delay of zero waits for the next advance call; nothing fires from here.
        impl_->due.emplace(impl_->manual_now + delay, std::make_pair(state, std::move(work)));
        return handle;
    }
    std::lock_guard lock(state->mutex);
    state->timer = std::make_unique<asio::steady_timer>(impl_->workers.get_executor(), delay);
    const void* self = impl_.get();
    // The callback holds the state and thereby the timer, so dropping the returned handle does not
    // cancel the work.
    state->timer->async_wait([self, state, work = std::move(work)](const std::error_code& ec) {
        tl_current_runtime = self;
        if (!ec && !state->cancelled) work();
    });
    return handle;
}

Runtime::Clock::time_point Runtime::now() const {
    if (!impl_->manual) return Clock::now();
    std::lock_guard lock(impl_->time_mutex);
    return impl_->manual_now;
}

void Runtime::sleep_for(std::chrono::milliseconds duration) {
    if (!impl_->manual) {
        std::this_thread::sleep_for(duration);
        return;
    }
    sleep_until(now() + duration);
}

void Runtime::sleep_until(Clock::time_point deadline) {
    if (!impl_->manual) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    std::unique_lock lock(impl_->time_mutex);
    // At manual time 0 with a 100 ms deadline, advancing by 60 leaves the thread asleep and
    // another 40 wakes it. A deadline already reached returns at once.
    impl_->time_changed.wait(lock, [&] { return impl_->stopping || impl_->manual_now >= deadline; });
}

// Does nothing in real-time mode. It returns without waiting for the jobs it posts, and with
// several workers these may overlap.
void Runtime::advance(std::chrono::milliseconds duration) {
    std::vector<std::pair<std::shared_ptr<Timer::State>, std::function<void()>>> fire;
    {
        std::lock_guard lock(impl_->time_mutex);
        if (!impl_->manual) return;
        impl_->manual_now += duration;
        // upper_bound takes in timers due exactly at the new time.
        auto end = impl_->due.upper_bound(impl_->manual_now);
        for (auto it = impl_->due.begin(); it != end; ++it) fire.push_back(std::move(it->second));
        impl_->due.erase(impl_->due.begin(), end);
    }
    impl_->time_changed.notify_all();
    // Posting happens outside the lock, so new jobs can call now or after without waiting for this
    // loop.
    for (auto& entry : fire) {
        auto state = entry.first;
        auto work = std::move(entry.second);
        if (state->cancelled) continue;
        post(false, [state, work = std::move(work)] {
            // Tested again, as a cancel may arrive between posting and running.
            if (!state->cancelled) work();
        });
    }
}

bool Runtime::manual_time() const { return impl_->manual; }

}  // namespace halvorin::framework
