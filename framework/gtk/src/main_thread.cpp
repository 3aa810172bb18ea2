/*
 * Hands closures to the thread of GLib's default main context: a post wraps the work in a one-shot
 * source, and a synchronous run posts the same way, then blocks until that source has run it.
 */
#include "main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace halvorin::framework::gtk {

namespace {

struct Posted {
    std::function<void()> work;
};

gboolean run_posted(gpointer data) {
    static_cast<Posted*>(data)->work();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

std::atomic<std::thread::id> adopted{};

}  // namespace

void adopt_main_thread() { adopted = std::this_thread::get_id(); }

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) || adopted.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    // An idle source starts at a lower priority, where posted work would wait behind redraws.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new Posted{std::move(work)}, free_posted);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void run_on_main_sync(const std::function<void()>& work) {
    if (on_main_thread()) {
        work();
        return;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    };
    // Shared, as the caller may wake and return while the lambda still unlocks; `work` can stay a
    // reference because the caller waits until `done` is set.
    auto wait = std::make_shared<Wait>();
    post_to_main([wait, &work] {
        work();
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->done_cv.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    wait->done_cv.wait(lock, [&] { return wait->done; });
}

// A pass may sleep until a source is ready, so whatever makes `done` true must also wake the
// context.
void iterate_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace halvorin::framework::gtk
