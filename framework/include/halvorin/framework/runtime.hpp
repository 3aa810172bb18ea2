#pragma once
// The asynchronous run time: a pool of worker threads for tasks, a separate pool
// for blocking work (files, processes, waits), timers, and blocking on a task from
// a plain thread. Time may be driven by hand in tests.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace halvorin::framework {

struct RuntimeOptions {
    unsigned workers = 0;           // 0: one per processor, at least 2
    unsigned blocking_threads = 16;
    bool manual_time = false;       // timers and sleeps follow advance() only
};

// The result of a task. get() blocks the calling thread until the task is done;
// never call it from a worker for a task that needs a worker to finish.
template <class T>
class Task {
public:
    Task() = default;
    explicit Task(std::shared_future<T> future) : future_(std::move(future)) {}

    decltype(auto) get() const { return future_.get(); }
    void wait() const { future_.wait(); }
    bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    bool valid() const { return future_.valid(); }

private:
    std::shared_future<T> future_;
};

class Runtime {
public:
    using Clock = std::chrono::steady_clock;

    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    template <class F>
    auto spawn(F&& work) -> Task<std::invoke_result_t<std::decay_t<F>>> {
        return submit(std::forward<F>(work), false);
    }
    template <class F>
    auto spawn_blocking(F&& work) -> Task<std::invoke_result_t<std::decay_t<F>>> {
        return submit(std::forward<F>(work), true);
    }
    // Blocks a plain (non-worker) thread until the task ends and gives its result.
    template <class T>
    static decltype(auto) block_on(const Task<T>& task) {
        return task.get();
    }

    // A one-shot timer; its work runs on a worker. Cancel is safe from any thread.
    class Timer {
    public:
        Timer() = default;
        void cancel() const;
        bool valid() const { return static_cast<bool>(state_); }

    private:
        friend class Runtime;
        struct State;
        std::shared_ptr<State> state_;
    };
    Timer after(std::chrono::milliseconds delay, std::function<void()> work);

    Clock::time_point now() const;
    // Sleeps the calling thread (a blocking-pool thread or a plain one).
    void sleep_for(std::chrono::milliseconds duration);
    void sleep_until(Clock::time_point deadline);
    // Manual time only: moves the clock on and fires the timers that fall due.
    void advance(std::chrono::milliseconds duration);
    bool manual_time() const;

private:
    template <class F>
    auto submit(F&& work, bool blocking) -> Task<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        Task<R> task(job->get_future().share());
        post(blocking, [job] { (*job)(); });
        return task;
    }
    void post(bool blocking, std::function<void()> job);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvorin::framework
