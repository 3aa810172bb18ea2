#pragma once
// The in-memory backend for tests: a window table that records every message,
// failures injected per operation, and calls that play the web view's part
// (policy questions, close buttons, focus changes, scheme requests, commands).
// Work for the main thread runs inline, one piece at a time; work posted while
// such work runs follows once it is done, as on a real loop.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halvorin/framework/assets.hpp"
#include "halvorin/framework/backend.hpp"

namespace halvorin::framework::headless {

enum class Op {
    create, url, navigate, reload, show, hide, unminimize, focus, is_focused, is_visible,
    set_title, set_fullscreen, is_fullscreen, close, destroy, eval, announce,
};

struct WindowState {
    std::string label;
    WebViewSetup setup;
    std::vector<std::string> history;  // every loaded URL, the current one last
    std::string title;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool fullscreen = false;
    int reloads = 0;
    int leave_asks = 0;                // times its page was asked whether it may go
    std::vector<std::string> scripts;  // evaluated scripts, in order
    std::vector<std::string> calls;    // every message by name ("show", "focus", …)
    std::vector<Announcement> announcements;  // what it said to screen readers, in order
    std::optional<InputTime> last_input;  // the person's last key or click in it
};

class HeadlessBackend : public Backend {
public:
    HeadlessBackend();

    // --- what tests use (any thread) ---

    // The loop starts without blocking: the setup hook and the ready event run now.
    void start();
    std::optional<WindowState> window(const std::string& label) const;
    std::vector<std::string> destroyed() const;  // labels in order of destruction
    std::optional<int> exit_code() const;
    // The next `op` on `label` fails with `message` (queued; one failure per call).
    void fail_next(const std::string& label, Op op, std::string message);
    // Called on the main thread for each new window, before its first load (as
    // the GTK backend tells its web-view observers).
    void on_window_created(std::function<void(const std::string& label)> observer);
    // Result text of evaluated scripts (default "null").
    void set_eval_answer(std::function<Result<std::string>(const std::string& label, const std::string& script)> f);

    // The person presses a key or clicks in the window (now): the page's next
    // navigations and new-window requests carry the moment.
    void press_in(const std::string& label);
    bool navigate_from_page(const std::string& label, const std::string& url, bool main_frame = true);
    void new_window_from_page(const std::string& label, const std::string& url);
    PermissionDecision ask_permission(const std::string& label, PermissionKind kind);
    DownloadDecision start_download(const std::string& label, const std::string& url, const std::string& proposed);
    void finish_download(const std::string& label, const DownloadFinish& finish);
    bool press_close(const std::string& label);  // true when the window went
    // The page answers whether it may go as the person would: true lets it go,
    // false is the person choosing to stay (every page lets go until told).
    void set_page_lets_go(const std::string& label, bool lets_go);
    // The page answers the questions it is asked only at answer_page (a page
    // busy meanwhile); answer_page gives them all `lets_go` and ends that.
    void hold_page_answers(const std::string& label);
    // The page runs no script (stuck in one of its own): evaluations in it get
    // no answer, however long they wait.
    void silence_page(const std::string& label);
    void answer_page(const std::string& label, bool lets_go);
    void set_focus(const std::string& label);    // as the person clicking it
    void choose_menu(const std::string& id);
    void reopen();
    // SIGTERM, SIGINT or SIGHUP, as the GTK backend reports them.
    void stop_signal();
    void end_web_process(const std::string& label);
    // A request of the page in `label`; waits for the answer (10 s at most, then status 599).
    SchemeResponse request(const std::string& label, SchemeRequest request);
    // The page's invoke global: calls `command` ("plugin:x|y") with the key the page got.
    SchemeResponse invoke(const std::string& label, const std::string& command, const std::string& payload,
                          const std::string& origin = "halvorin-asset://localhost");

    // --- Backend ---
    void attach(BackendHost* host) override { host_ = host; }
    bool is_main_thread() const override;
    bool post(std::function<void()> work) override;
    void register_scheme(const std::string& scheme) override;
    int run_loop() override;
    void stop_loop(int code) override;
    Result<void> create_window(const WebViewSetup& setup) override;
    bool has_window(const std::string& label) const override;
    std::vector<std::string> window_labels() const override;
    Result<std::string> url(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> reload(const std::string& label) override;
    Result<void> ask_reload(const std::string& label, const std::string& script) override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<bool> is_focused(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<void> announce(const std::string& label, const Announcement& announcement) override;
    Result<void> set_fullscreen(const std::string& label, bool on) override;
    Result<bool> is_fullscreen(const std::string& label) override;
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    void ask_to_leave(const std::string& label, std::function<void(bool)> answer) override;
    Result<void> eval(const std::string& label, const std::string& script,
                      std::function<void(Result<std::string>)> callback) override;

    std::vector<std::string> schemes() const;
    // Every appearance set, in order (nothing: follow the desktop).
    std::vector<std::optional<Theme>> themes() const;
    Result<void> set_theme(std::optional<Theme> theme) override;

private:
    template <class F>
    auto on_main(F work);
    std::optional<std::string> take_failure(const std::string& label, Op op);
    Result<void> change(const std::string& label, Op op, const char* name,
                        const std::function<void(WindowState&)>& edit);
    void move_focus(const std::optional<std::string>& to);
    bool load(const std::string& label, const std::string& url);
    std::optional<InputTime> last_input(const std::string& label) const;

    BackendHost* host_ = nullptr;
    std::thread::id main_thread_;
    std::recursive_mutex dispatcher_;  // held while "main thread" work runs
    std::atomic<std::thread::id> owner_{};  // the thread running such work
    int depth_ = 0;                          // nesting of that work (under dispatcher_)
    std::deque<std::function<void()>> deferred_;  // posted while work ran: run after it, as a loop would
    mutable std::mutex mutex_;         // guards everything below
    std::condition_variable_any stopped_cv_;
    std::map<std::string, WindowState> windows_;
    std::vector<std::string> order_;  // labels in creation order
    std::vector<std::string> destroyed_;
    std::map<std::pair<std::string, Op>, std::deque<std::string>> failures_;
    std::function<Result<std::string>(const std::string&, const std::string&)> eval_answer_;
    std::vector<std::string> schemes_;
    std::vector<std::optional<Theme>> themes_;
    std::vector<std::function<void(const std::string&)>> created_observers_;
    std::optional<std::string> focused_;
    std::set<std::string> staying_pages_;  // pages whose person chooses to stay
    std::set<std::string> slow_pages_;     // pages that answer only when told
    std::set<std::string> silent_pages_;   // pages that answer no script
    std::map<std::string, std::vector<std::function<void(bool)>>> unanswered_;
    std::optional<int> exit_code_;
    bool stopped_ = false;
};

}  // namespace halvorin::framework::headless
