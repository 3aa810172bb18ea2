#pragma once
// What a backend implements (GTK, headless) and what it reports back. Shell code
// never uses this header; backends and services of the framework do.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/policy.hpp"
#include "halvorin/framework/result.hpp"
#include "halvorin/framework/scheme.hpp"
#include "halvorin/framework/window.hpp"

namespace halvorin::framework {

// Reports of a backend, all made on the main thread.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    virtual void on_loop_started() = 0;
    virtual void on_window_focus(const std::string& label, bool gained) = 0;
    virtual bool on_close_requested(const std::string& label) = 0;  // true: close
    virtual void on_window_destroyed(const std::string& label) = 0;
    virtual bool on_navigation(const std::string& label, const NavigationRequest& request) = 0;
    virtual void on_new_window(const std::string& label, const NewWindowRequest& request) = 0;
    // Answered through the reply, at once or later (a prompt, a save dialog).
    virtual void on_permission(const std::string& label, const PermissionRequest& request,
                               Reply<PermissionDecision> reply) = 0;
    virtual void on_download_requested(const std::string& label, const DownloadRequest& request,
                                       Reply<DownloadDecision> reply) = 0;
    virtual void on_download_finished(const std::string& label, const DownloadFinish& finish) = 0;
    // The respond callback may be called later, from any thread.
    virtual void on_scheme_request(SchemeRequest request, std::function<void(SchemeResponse)> respond) = 0;
    virtual std::size_t scheme_body_limit(const std::string& scheme) const = 0;
    virtual void on_web_process_ended(const std::string& label) = 0;
    virtual void on_menu(const std::string& id) = 0;
    virtual void on_reopen() = 0;
    // The session or a person asked the process to end (SIGTERM, SIGINT, SIGHUP).
    virtual void on_stop_signal() = 0;
};

// One built web view's setup as the framework hands it to the backend.
struct WebViewSetup {
    WindowDesc desc;
    std::string url;                        // resolved (built-in pages on the asset origin)
    std::vector<std::string> init_scripts;  // main frame, document start, in order
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual void attach(BackendHost* host) = 0;
    virtual bool is_main_thread() const = 0;
    // Queues work on the main loop; false when the loop is gone.
    virtual bool post(std::function<void()> work) = 0;
    // Process-wide; called on the main thread before any window exists.
    virtual void register_scheme(const std::string& scheme) = 0;
    virtual int run_loop() = 0;  // until stop_loop
    virtual void stop_loop(int code) = 0;

    // Main thread only.
    virtual Result<void> create_window(const WebViewSetup& setup) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual std::vector<std::string> window_labels() const = 0;
    virtual Result<std::string> url(const std::string& label) = 0;
    virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
    // The shell's reload: the page is asked first (its beforeunload), however
    // long it takes to answer. With a prompt up, it follows the answer.
    virtual Result<void> reload(const std::string& label) = 0;
    // The person's reload: `script` run in the page reloads it (the page is
    // asked first). A page that does not run it in time is the person's to
    // wait for or to reload; a press while one waits joins it.
    virtual Result<void> ask_reload(const std::string& label, const std::string& script) = 0;
    virtual Result<void> show(const std::string& label) = 0;
    virtual Result<void> hide(const std::string& label) = 0;
    virtual Result<void> unminimize(const std::string& label) = 0;
    virtual Result<void> focus(const std::string& label) = 0;
    virtual Result<bool> is_focused(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) = 0;
    virtual Result<void> set_title(const std::string& label, const std::string& title) = 0;
    virtual Result<void> set_fullscreen(const std::string& label, bool on) = 0;
    virtual Result<bool> is_fullscreen(const std::string& label) = 0;
    // Says `text` to the person's screen reader, as a notification the window
    // raises (its page's live regions reach only some screen readers, and
    // only for parts of the page they have already read).
    virtual Result<void> announce(const std::string& label, const Announcement& announcement) = 0;
    // The person's close: the host's close request, then the page is asked
    // (ask_to_leave) and the window destroyed once it may go.
    virtual Result<void> close(const std::string& label) = 0;
    virtual Result<void> destroy(const std::string& label) = 0;
    // Asks the page whether it may go (its beforeunload, and the prompt the web
    // view shows for it). `answer` gets true when it may, when it does not
    // answer in time (a stuck script) and when the window is gone; false when
    // the person chose to stay. Main thread; the answer may come at once.
    virtual void ask_to_leave(const std::string& label, std::function<void(bool)> answer) = 0;
    virtual Result<void> eval(const std::string& label, const std::string& script,
                              std::function<void(Result<std::string>)> callback) = 0;
    // Application-wide; nothing follows the desktop.
    virtual Result<void> set_theme(std::optional<Theme> theme) = 0;
};

// The common window error texts.
std::string no_window_text(const std::string& label);
inline constexpr const char* kLoopGoneText = "the event loop is not running";

}  // namespace halvorin::framework
