#pragma once
// Native dialogs. A dialog is shown and the call returns at once: its answer
// comes later through a callback, on the main thread (a call from another
// thread is carried there). Nothing waits in a loop of its own meanwhile, so
// one dialog never holds up another window, another dialog or the exit.
// A dialog that names its window is that window's: transient for it and modal
// to it alone, and it goes (answered as closed) with it; one that names none
// blocks no window.
// When the application ends, an open dialog is answered as cancelled, and one
// asked for afterwards is not shown and answered so at once.
// Every text is shown as plain text, never read as markup or a format.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

enum class MessageKind { info, warning };

struct MessageDialog {
    MessageKind kind = MessageKind::info;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;       // in order; none gives the single "OK"
    std::optional<std::string> parent;      // label of the window it belongs to
};

struct SaveDialog {
    std::string title;
    std::optional<std::string> start_folder;   // used only when it is a folder
    std::optional<std::string> proposed_name;  // used only when valid UTF-8
    std::optional<std::string> parent;
};

// The index of the chosen button; none when the dialog was closed another way.
using MessageAnswer = std::function<void(Result<std::optional<std::size_t>>)>;
// The chosen path; none when the person cancelled.
using SaveAnswer = std::function<void(Result<std::optional<std::string>>)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Each answer is given exactly once.
    virtual void message(const MessageDialog& dialog, MessageAnswer answer) = 0;
    virtual void save_file(const SaveDialog& dialog, SaveAnswer answer) = 0;
};

// For a thread that may wait (never the main thread, whose loop shows the
// dialog): shows the dialog and waits for its answer.
Result<std::optional<std::size_t>> message_and_wait(Dialogs& dialogs, const MessageDialog& dialog);
Result<std::optional<std::string>> save_file_and_wait(Dialogs& dialogs, const SaveDialog& dialog);

}  // namespace halvorin::framework
