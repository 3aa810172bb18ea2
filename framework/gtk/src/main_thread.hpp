#pragma once
// Work for GTK's thread: the thread that owns the default main context.

#include <functional>

namespace halvorin::framework::gtk {

// Names the calling thread GTK's main thread, for the time before its loop runs
// (plugin set-ups); afterwards the loop's ownership of the main context says it.
void adopt_main_thread();
bool on_main_thread();
// Runs `work` on the main context's thread and waits for it; inline there.
void run_on_main_sync(const std::function<void()>& work);
// Queues `work` for the main context's thread.
void post_to_main(std::function<void()> work);
// On the main thread: lets the loop run (nested) until `done` says so.
void iterate_until(const std::function<bool()>& done);

}  // namespace halvorin::framework::gtk
