/*
 * Runs tasks, blocking jobs and timers through a Runtime and checks which thread they use, in what
 * order they finish and what happens at shutdown. Work goes in through spawn, spawn_blocking or
 * after; the first two hand back a handle that can be waited on, the last a handle that can be
 * cancelled. Time comes either from the real clock or from advance, so the manual-time test
 * decides exactly when a deadline is reached. Callbacks run on the runtime's own threads, so what
 * they share with a test goes through a mutex, an atomic or a promise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "halvorin/framework/runtime.hpp"

namespace halvorin::framework {
namespace {

TEST(Runtime, TasksAndBlockingTasksRunOnTheirOwnPools) {
    Runtime runtime(RuntimeOptions{2, 2, false});
    auto caller = std::this_thread::get_id();
    auto worker = runtime.spawn([] { return std::this_thread::get_id(); });
    auto blocking = runtime.spawn_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(Runtime::block_on(worker), caller);
    EXPECT_NE(Runtime::block_on(blocking), caller);
    // Both handles were already read by block_on, so reading a result must not use it up.
    EXPECT_NE(worker.get(), blocking.get());
    auto text = runtime.spawn([] { return std::string("done"); });
    EXPECT_EQ(text.get(), "done");
    auto nothing = runtime.spawn([] {});
    nothing.wait();
    EXPECT_TRUE(nothing.ready());
}

TEST(Runtime, AWorkerMayWaitOnTheBlockingPool) {
    Runtime runtime(RuntimeOptions{1, 1, false});
    auto outer = runtime.spawn([&runtime] {
        // The outer task holds its thread until the inner one returns. If both shared a single
        // one-thread pool, the inner job would never start and get() would hang.
        auto inner = runtime.spawn_blocking([] { return 41; });
        return inner.get() + 1;
    });
    EXPECT_EQ(outer.get(), 42);
}

TEST(Runtime, ManualTimeFiresTimersInOrderAndWakesSleepers) {
    Runtime runtime(RuntimeOptions{1, 2, true});
    std::mutex mutex;
    std::vector<int> fired;
    auto record = [&](int n) {
        return [&, n] {
            std::lock_guard lock(mutex);
            fired.push_back(n);
        };
    };
    runtime.after(std::chrono::milliseconds(300), record(3));
    runtime.after(std::chrono::milliseconds(100), record(1));
    auto cancelled = runtime.after(std::chrono::milliseconds(200), record(2));
    cancelled.cancel();
    auto start = runtime.now();
    auto sleeper = runtime.spawn_blocking([&] {
        runtime.sleep_until(start + std::chrono::milliseconds(2500));
        return runtime.now() - start;
    });
    // At 150 ms only the 100 ms timer is due; the 300 ms timer and the 2500 ms sleeper must still
    // wait.
    runtime.advance(std::chrono::milliseconds(150));
    EXPECT_FALSE(sleeper.ready());
    // 150 + 2350 = 2500, so the sleeper wakes exactly at its deadline, not only past it.
    runtime.advance(std::chrono::milliseconds(2350));
    EXPECT_EQ(sleeper.get(), std::chrono::milliseconds(2500));
    // Timers run on a worker: wait for that worker to get there.
    runtime.spawn([] {}).wait();
    // Polls for up to about a second (100 rounds of 10 ms). The inner scope releases the mutex
    // before each sleep, otherwise the callbacks could not record anything.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(mutex);
            if (fired.size() == 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(Runtime, RealTimersFireAndCancelledOnesDoNot) {
    Runtime runtime(RuntimeOptions{2, 1, false});
    std::promise<void> fired;
    std::atomic<bool> cancelled_ran{false};
    auto cancelled = runtime.after(std::chrono::milliseconds(20), [&] { cancelled_ran = true; });
    cancelled.cancel();
    // Due after the cancelled timer, so once this one has fired the other has had its chance to
    // run.
    runtime.after(std::chrono::milliseconds(40), [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(cancelled_ran);
}

TEST(Runtime, LetGoOnItsOwnThreadItStillEndsAndFreesTheWorkLeftInIt) {
    auto runtime = std::make_shared<Runtime>(RuntimeOptions{1, 1, false});
    std::promise<void> release;
    std::promise<void> freed;
    std::shared_future<void> released = release.get_future().share();
    runtime->spawn_blocking([released] { released.wait(); });
    {
        // Queued behind the busy job, so it never runs: only ending the pools frees it.
        std::shared_ptr<void> left(nullptr, [&freed](void*) { freed.set_value(); });
        // The job's copy becomes the last owner when this scope ends. A shared_ptr made from
        // nullptr with a deleter still calls that deleter, which is what reports the release.
        runtime->spawn_blocking([left] {});
    }
    // Moving the owner into the task empties the local pointer, so the call goes through a raw
    // one.
    Runtime* raw = runtime.get();
    // The last owner is dropped on a runtime thread, and a thread cannot join itself. The blocking
    // job is still parked on the release promise here, so this wait also shows that letting go
    // does not wait for that job.
    raw->spawn([owner = std::move(runtime)]() mutable { owner.reset(); }).wait();
    release.set_value();
    EXPECT_EQ(freed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace halvorin::framework
