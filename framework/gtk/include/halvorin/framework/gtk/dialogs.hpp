#pragma once
// Native dialogs on GTK: a message dialog and the file chooser for saving.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/dialogs.hpp"
#include "halvorin/framework/gtk/forward.hpp"

namespace halvorin::framework::gtk {

// A dialog as it is on screen, with ways to answer it as the person would.
struct ShownDialog {
    std::string window_title;
    std::string primary_text;
    std::string secondary_text;
    std::vector<std::string> buttons;     // message dialogs, in order, as labelled
    std::string current_folder;           // save dialogs
    std::string current_name;             // save dialogs
    bool plain_text = true;               // no markup was read
    std::function<void(int button)> press;            // message: the button at an index
    std::function<void(const std::string&)> choose;   // save: accept this path
    std::function<void()> dismiss;                    // closed without an answer
    GtkWindow* window = nullptr;                      // the dialog itself, while it is up
};

struct PageDialogGate;

class GtkDialogs : public Dialogs {
public:
    explicit GtkDialogs(WindowLookup windows = {}) : windows_(std::move(windows)) {}

    void message(const MessageDialog& dialog, MessageAnswer answer) override;
    void save_file(const SaveDialog& dialog, SaveAnswer answer) override;

    // Called on the main thread once a dialog is up (tests drive it from here).
    void on_shown(std::function<void(const ShownDialog&)> observer);

private:
    GtkWindow* parent_of(const std::optional<std::string>& label) const;
    bool admit(const std::optional<std::string>& parent, std::shared_ptr<PageDialogGate>& gate) const;
    void place(GtkWidget* widget, const std::optional<std::string>& parent) const;
    void show_message(const MessageDialog& dialog, MessageAnswer answer);
    void show_save(const SaveDialog& dialog, SaveAnswer answer);
    void notify_shown(const ShownDialog& shown);

    WindowLookup windows_;
    std::mutex observer_mutex_;
    std::function<void(const ShownDialog&)> observer_;
};

}  // namespace halvorin::framework::gtk
