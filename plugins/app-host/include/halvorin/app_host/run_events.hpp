#pragma once
// The plugin's run-event hook: usage as windows gain and lose the focus, each
// focused window's menu bar, the launcher hidden instead of closed while the
// shell still has work, the process ended after the last window, the reopen,
// and menu choices.

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/run_event.hpp"

namespace halvorin::app_host {

inline constexpr int kLastWindowExitCode = 0;

// Called on the main thread for every event of the loop, in order.
void on_run_event(const framework::App& app, const framework::RunEvent& event);

}  // namespace halvorin::app_host
