#pragma once
// Windows with one web view each, found by label. Window messages may be sent from
// any thread: on the main thread they run inline; from another thread they are
// posted to the event loop and the caller waits for the answer. They keep working
// while a modal dialog runs its own nested loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/framework/policy.hpp"
#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

class App;
struct AppCore;

// The application's appearance; where none is set, the desktop's is followed.
enum class Theme { light, dark };

struct Size {
    int width = 0;
    int height = 0;
};

struct WindowDesc {
    std::string label;
    std::string url;    // a URL with a scheme, or the path of a built-in page ("index.html")
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_size;
    // Placed in the middle of the screen; otherwise where the window system puts it.
    bool centred = false;
    std::optional<std::string> user_agent;
    std::optional<std::string> init_script;  // at document start, in the main frame only
    bool visible = true;
    bool focused = true;
    PolicyHandlers handlers;
};

// A message for the person's screen reader. Urgent ones (the answer to what
// the person just did, an error) may cut off what it is saying; the others
// wait their turn where the screen reader can tell the two apart.
struct Announcement {
    std::string text;
    bool urgent = false;
};

enum class WindowEventKind { focused, blurred, close_requested, destroyed };
struct WindowEvent {
    WindowEventKind kind;
    std::string label;
};
using WindowEventHandler = std::function<void(App&, const WindowEvent&)>;

// A handle on a window by label. The window may go at any time; a message to a
// window that is gone fails with "the window … does not exist".
class Window {
public:
    Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }

    Result<std::string> url() const;  // the current URL of the main frame
    Result<void> navigate(const std::string& url) const;
    Result<void> reload() const;
    // The person's reload, `script` being the page's own (see Backend::ask_reload).
    Result<void> ask_reload(const std::string& script) const;
    Result<void> show() const;
    Result<void> hide() const;
    Result<void> unminimize() const;
    Result<void> focus() const;
    Result<bool> is_focused() const;
    Result<bool> is_visible() const;
    Result<void> set_title(const std::string& title) const;
    Result<void> set_fullscreen(bool on) const;
    Result<bool> is_fullscreen() const;
    Result<void> announce(const Announcement& announcement) const;
    // As the person's close: a close request first, then the page is asked
    // (its beforeunload); the window goes once the page lets it.
    Result<void> close() const;
    Result<void> destroy() const;  // at once, without a close request and without asking the page
    Result<void> eval(const std::string& script) const;
    // The callback gets the script's result as text (JSON of the value), on the main thread.
    Result<void> eval_with_result(const std::string& script,
                                  std::function<void(Result<std::string>)> callback) const;
    // Events of this window only (focus, close request, destroyed).
    Result<void> on_event(WindowEventHandler handler) const;

private:
    std::shared_ptr<AppCore> core_;
    std::string label_;
};

}  // namespace halvorin::framework
