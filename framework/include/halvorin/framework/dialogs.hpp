#pragma once
// Native dialogs. Both kinds block the caller until the person answers; they run
// on the main thread (a call from another thread is carried there and waits).
// When the application ends, an open dialog is answered as cancelled, and one
// asked for afterwards is not shown and answered so at once.
// Every text is shown as plain text, never read as markup or a format.

#include <cstddef>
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

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The index of the chosen button; none when the dialog was closed another way.
    virtual Result<std::optional<std::size_t>> message(const MessageDialog& dialog) = 0;
    // The chosen path; none when the person cancelled.
    virtual Result<std::optional<std::string>> save_file(const SaveDialog& dialog) = 0;
};

}  // namespace halvorin::framework
