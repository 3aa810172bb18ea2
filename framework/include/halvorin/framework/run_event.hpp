#pragma once
// Events of the application's event loop, handed to every run-event hook on the
// main thread, in order.

#include <optional>
#include <string>

namespace halvorin::framework {

enum class RunEventKind {
    ready,                   // the loop runs; delivered once, after the setup hook
    exit_requested,          // the last window went; preventable
    exit,                    // the application ends with `exit_code`; always the last event
    window_focused,          // `label` gained the focus
    window_blurred,          // `label` lost the focus
    window_close_requested,  // the person asked to close `label`; preventable (to hide instead)
    window_destroyed,        // `label` is gone
    menu,                    // a menu item `menu_id` was chosen
    reopen,                  // the desktop asked to bring the application back
};

struct RunEvent {
    RunEventKind kind = RunEventKind::ready;
    std::string label;
    std::string menu_id;
    std::optional<int> exit_code;

    // Stops a close request or an exit request; ignored for other kinds.
    void prevent() const {
        if (prevented_ != nullptr) *prevented_ = true;
    }
    bool* prevented_ = nullptr;  // set by the framework for preventable events
};

}  // namespace halvorin::framework
