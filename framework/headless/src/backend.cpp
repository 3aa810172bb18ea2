/*
 * Plays the desktop and the web views in memory: calls edit a table of window states and report to
 * the host what a real desktop would. Work meant for the main thread goes through on_main, which
 * holds dispatcher_ so that one thread at a time runs it; mutex_ guards the table for short
 * moments only. mutex_ is not recursive, so it is released before the host, an observer or a
 * callback is called, as these may call back in. Where both locks are needed, dispatcher_ is taken
 * first. attach must come before start and before calls that report to the host, since host_ is
 * null until then.
 */
#include "halvorin/framework/headless/backend.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

namespace halvorin::framework::headless {


// The constructing thread counts as the main thread for good, even while it runs no dispatched
// work.
HeadlessBackend::HeadlessBackend()
    : main_thread_(std::this_thread::get_id()),
      eval_answer_([](const std::string&, const std::string&) -> Result<std::string> { return std::string("null"); }) {}

// Runs work on the calling thread, as if it were the main one. dispatcher_ is recursive, so work
// may call on_main again, as close does through destroy; another thread waits until the outermost
// piece and its deferred work are done.
template <class F>
auto HeadlessBackend::on_main(F work) {
    std::lock_guard lock(dispatcher_);
    // The earlier owner is put back at the end: nested work restores this same thread, the
    // outermost restores the empty id, so is_main_thread stops being true for a borrowed thread.
    auto previous = owner_.exchange(std::this_thread::get_id());
    struct Scope {
        HeadlessBackend& self;
        std::thread::id previous;
        explicit Scope(HeadlessBackend& s, std::thread::id p) : self(s), previous(p) { ++self.depth_; }
        ~Scope() {
            // The outermost piece of work runs what was posted meanwhile.
            while (self.depth_ == 1 && !self.deferred_.empty()) {
                // Taken off the queue before it runs, because it may post more work. That lands at
                // the back, as depth_ is still 1, and the loop picks it up in turn.
                auto next = std::move(self.deferred_.front());
                self.deferred_.pop_front();
                next();
            }
            // Lowered only after the queue is empty; any earlier, work posted by a deferred piece
            // would run nested inside it instead of after it.
            --self.depth_;
            self.owner_ = previous;
        }
    } scope(*this, previous);
    // The result is built before scope ends, so deferred work runs after the result is fixed but
    // before the caller gets it. scope also goes before lock, which keeps dispatcher_ held
    // throughout.
    return work();
}

bool HeadlessBackend::is_main_thread() const {
    auto me = std::this_thread::get_id();
    return me == main_thread_ || owner_.load() == me;
}

// Answers false, without running the work, once the loop has stopped. Otherwise the work has run
// on return, or is queued when the caller is itself inside main-thread work.
bool HeadlessBackend::post(std::function<void()> work) {
    {
        // Released before dispatcher_ is taken: a thread inside on_main takes mutex_ while holding
        // dispatcher_, so waiting here in the opposite order could deadlock.
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
    }
    std::lock_guard lock(dispatcher_);
    // dispatcher_ is held here, so a depth above 0 can only come from this same thread, further up
    // its stack. Posts from other threads have waited for the lock and see 0.
    if (depth_ > 0) {
        deferred_.push_back(std::move(work));
        return true;
    }
    on_main([&] { work(); });
    return true;
}

void HeadlessBackend::register_scheme(const std::string& scheme) {
    std::lock_guard lock(mutex_);
    schemes_.push_back(scheme);
}

std::vector<std::string> HeadlessBackend::schemes() const {
    std::lock_guard lock(mutex_);
    return schemes_;
}

void HeadlessBackend::start() {
    on_main([&] { host_->on_loop_started(); });
}

int HeadlessBackend::run_loop() {
    start();
    std::unique_lock lock(mutex_);
    // The flag is tested before sleeping, so a stop_loop called from within start() is not missed
    // and the loop returns at once.
    stopped_cv_.wait(lock, [&] { return stopped_; });
    return exit_code_.value_or(0);
}

void HeadlessBackend::stop_loop(int code) {
    {
        std::lock_guard lock(mutex_);
        // The first stop wins: after stop_loop(3), a stop_loop(0) changes nothing and the exit
        // code stays 3.
        if (stopped_) return;
        stopped_ = true;
        exit_code_ = code;
    }
    stopped_cv_.notify_all();
}

std::optional<int> HeadlessBackend::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

// Hands out a copy, so a test's snapshot does not follow later changes. A destroyed window gives
// nothing; its label is then found in destroyed().
std::optional<WindowState> HeadlessBackend::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> HeadlessBackend::destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

void HeadlessBackend::fail_next(const std::string& label, Op op, std::string message) {
    std::lock_guard lock(mutex_);
    failures_[{label, op}].push_back(std::move(message));
}

void HeadlessBackend::on_window_created(std::function<void(const std::string& label)> observer) {
    std::lock_guard lock(mutex_);
    created_observers_.push_back(std::move(observer));
}

void HeadlessBackend::set_eval_answer(
    std::function<Result<std::string>(const std::string&, const std::string&)> f) {
    std::lock_guard lock(mutex_);
    eval_answer_ = std::move(f);
}

// Failures queue per pair of label and operation, oldest first. With two queued for show on one
// window, its first two show calls fail and the third works.
std::optional<std::string> HeadlessBackend::take_failure(const std::string& label, Op op) {
    std::lock_guard lock(mutex_);
    auto found = failures_.find({label, op});
    if (found == failures_.end() || found->second.empty()) return std::nullopt;
    auto message = std::move(found->second.front());
    found->second.pop_front();
    return message;
}

// Moves the keyboard focus and reports the change as the desktop would: the
// window that loses it first.
void HeadlessBackend::move_focus(const std::optional<std::string>& to) {
    std::optional<std::string> from;
    {
        std::lock_guard lock(mutex_);
        // Focusing the window that already has the focus reports nothing, so the host sees real
        // changes only.
        if (focused_ == to) return;
        from = focused_;
        focused_ = to;
        if (from) {
            if (auto w = windows_.find(*from); w != windows_.end()) w->second.focused = false;
        }
        if (to) {
            if (auto w = windows_.find(*to); w != windows_.end()) w->second.focused = true;
        }
    }
    // Both states are already updated when the host hears of either, so a handler of the blur
    // finds the new window marked as focused.
    if (from) host_->on_window_focus(*from, false);
    if (to) host_->on_window_focus(*to, true);
}

std::optional<InputTime> HeadlessBackend::last_input(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? std::nullopt : found->second.last_input;
}

// Asks the host first; a refusal leaves the history as it was. Every main-frame load passes here,
// whether from create_window, navigate or the page itself.
bool HeadlessBackend::load(const std::string& label, const std::string& url) {
    if (!host_->on_navigation(label, NavigationRequest{url, true, last_input(label), true})) return false;
    std::lock_guard lock(mutex_);
    // Looked up afresh because the host's handler may have destroyed the window in the meantime.
    auto found = windows_.find(label);
    if (found == windows_.end()) return false;
    found->second.history.push_back(url);
    return true;
}

// The common path of the calls that act on a window: take a queued failure, find the window,
// record the name, apply edit. edit runs under mutex_, so it must not call methods that lock it.
Result<void> HeadlessBackend::change(const std::string& label, Op op, const char* name,
                                     const std::function<void(WindowState&)>& edit) {
    // Comes before the lookup, so an injected failure is used up even for a label without a
    // window, and the failed call is not recorded.
    if (auto failure = take_failure(label, op)) return error(*failure);
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return error(no_window_text(label));
    found->second.calls.emplace_back(name);
    if (edit) edit(found->second);
    return {};
}

Result<void> HeadlessBackend::create_window(const WebViewSetup& setup) {
    return on_main([&]() -> Result<void> {
        const auto& label = setup.desc.label;
        if (auto failure = take_failure(label, Op::create)) return error(*failure);
        std::vector<std::function<void(const std::string&)>> observers;
        {
            std::lock_guard lock(mutex_);
            // A second window with the same label is refused before anything is stored, so the
            // existing one keeps its state.
            if (windows_.count(label) != 0) return error("a window labelled " + label + " already exists");
            WindowState state;
            state.label = label;
            state.setup = setup;
            state.title = setup.desc.title;
            state.visible = setup.desc.visible;
            state.calls.emplace_back("create");
            windows_.emplace(label, std::move(state));
            order_.push_back(label);
            // Copied under the lock and called after it, so an observer may use the backend or add
            // another observer; one added now first hears of the next window.
            observers = created_observers_;
        }
        for (const auto& observer : observers) observer(label);
        // The answer is not looked at: when the host refuses the first load, the window still
        // exists with an empty history, and url() says it has no page yet.
        load(label, setup.url);
        if (setup.desc.visible && setup.desc.focused) move_focus(label);
        return {};
    });
}

bool HeadlessBackend::has_window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return windows_.count(label) != 0;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
    std::lock_guard lock(mutex_);
    return order_;
}

Result<std::string> HeadlessBackend::url(const std::string& label) {
    if (auto failure = take_failure(label, Op::url)) return error(*failure);
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return error(no_window_text(label));
    if (found->second.history.empty()) return error("the window " + label + " has no page yet");
    return found->second.history.back();
}

// Success means the window took the message, not that the page loaded. When the host refuses the
// URL, the result is still success and the history shows no new entry.
Result<void> HeadlessBackend::navigate(const std::string& label, const std::string& url) {
    return on_main([&]() -> Result<void> {
        auto done = change(label, Op::navigate, "navigate", nullptr);
        if (!done) return done;
        load(label, url);
        return {};
    });
}

Result<void> HeadlessBackend::reload(const std::string& label) {
    // Only counts: the host is not asked about a navigation and the history does not grow.
    return change(label, Op::reload, "reload", [](WindowState& w) { ++w.reloads; });
}

// The page runs its reload script at once, as a page that answers does.
Result<void> HeadlessBackend::ask_reload(const std::string& label, const std::string& script) {
    return eval(label, script, nullptr);
}

Result<void> HeadlessBackend::show(const std::string& label) {
    return change(label, Op::show, "show", [](WindowState& w) { w.visible = true; });
}

Result<void> HeadlessBackend::hide(const std::string& label) {
    return on_main([&]() -> Result<void> {
        auto done = change(label, Op::hide, "hide", [](WindowState& w) { w.visible = false; });
        if (done) {
            bool had_focus = false;
            {
                std::lock_guard lock(mutex_);
                had_focus = focused_ == label;
            }
            // No other window is chosen to take the focus; the host just hears that this one lost
            // it.
            if (had_focus) move_focus(std::nullopt);
        }
        return done;
    });
}

Result<void> HeadlessBackend::unminimize(const std::string& label) {
    return change(label, Op::unminimize, "unminimize", [](WindowState& w) { w.minimized = false; });
}

Result<void> HeadlessBackend::focus(const std::string& label) {
    return on_main([&]() -> Result<void> {
        // As the desktop's "present": a hidden window is shown to take the focus.
        auto done = change(label, Op::focus, "focus", [](WindowState& w) { w.visible = true; });
        if (done) move_focus(label);
        return done;
    });
}

Result<bool> HeadlessBackend::is_focused(const std::string& label) {
    if (auto failure = take_failure(label, Op::is_focused)) return error(*failure);
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return error(no_window_text(label));
    return found->second.focused;
}

Result<bool> HeadlessBackend::is_visible(const std::string& label) {
    if (auto failure = take_failure(label, Op::is_visible)) return error(*failure);
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return error(no_window_text(label));
    return found->second.visible;
}

Result<void> HeadlessBackend::set_theme(std::optional<Theme> theme) {
    std::lock_guard lock(mutex_);
    themes_.push_back(theme);
    return {};
}

std::vector<std::optional<Theme>> HeadlessBackend::themes() const {
    std::lock_guard lock(mutex_);
    return themes_;
}

Result<void> HeadlessBackend::set_title(const std::string& label, const std::string& title) {
    return change(label, Op::set_title, "set_title", [&](WindowState& w) { w.title = title; });
}

Result<void> HeadlessBackend::announce(const std::string& label, const Announcement& announcement) {
    return change(label, Op::announce, "announce",
                  [&](WindowState& w) { w.announcements.push_back(announcement); });
}

Result<void> HeadlessBackend::set_fullscreen(const std::string& label, bool on) {
    return change(label, Op::set_fullscreen, "set_fullscreen", [&](WindowState& w) { w.fullscreen = on; });
}

Result<bool> HeadlessBackend::is_fullscreen(const std::string& label) {
    if (auto failure = take_failure(label, Op::is_fullscreen)) return error(*failure);
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return error(no_window_text(label));
    return found->second.fullscreen;
}

// Success does not mean the window is gone: the host may keep it open or the page may choose to
// stay, and neither is an error.
Result<void> HeadlessBackend::close(const std::string& label) {
    return on_main([&]() -> Result<void> {
        auto done = change(label, Op::close, "close", nullptr);
        if (!done) return done;
        if (!host_->on_close_requested(label)) return {};
        bool may_go = false;
        ask_to_leave(label, [&may_go](bool lets_go) { may_go = lets_go; });
        // The host's handler may already have destroyed the window. ask_to_leave then answers true
        // for the unknown label, and this check keeps destroy from reporting a missing window.
        if (may_go && has_window(label)) return destroy(label);
        return {};
    });
}

// A label without a window may go, and no question is counted for it.
void HeadlessBackend::ask_to_leave(const std::string& label, std::function<void(bool)> answer) {
    bool lets_go = true;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found != windows_.end()) {
            ++found->second.leave_asks;
            lets_go = staying_pages_.count(label) == 0;
            // A held page is counted as asked, but its stay-or-go setting is not used: the answer
            // will be the one given to answer_page.
            if (slow_pages_.count(label) != 0) {
                unanswered_[label].push_back(std::move(answer));
                return;
            }
        }
    }
    answer(lets_go);
}

void HeadlessBackend::silence_page(const std::string& label) {
    std::lock_guard lock(mutex_);
    silent_pages_.insert(label);
}

void HeadlessBackend::hold_page_answers(const std::string& label) {
    std::lock_guard lock(mutex_);
    slow_pages_.insert(label);
}

void HeadlessBackend::answer_page(const std::string& label, bool lets_go) {
    on_main([&] {
        std::vector<std::function<void(bool)>> answers;
        {
            std::lock_guard lock(mutex_);
            // The hold ends before the answers go out, so a question asked from within one of them
            // is answered at once and not queued again.
            slow_pages_.erase(label);
            answers = std::move(unanswered_[label]);
            unanswered_.erase(label);
        }
        for (auto& answer : answers) answer(lets_go);
    });
}

void HeadlessBackend::set_page_lets_go(const std::string& label, bool lets_go) {
    std::lock_guard lock(mutex_);
    if (lets_go) {
        staying_pages_.erase(label);
    } else {
        staying_pages_.insert(label);
    }
}

Result<void> HeadlessBackend::destroy(const std::string& label) {
    return on_main([&]() -> Result<void> {
        // Serves as the check for a queued failure and for a missing window; the recorded name
        // itself disappears with the window's state just below.
        auto done = change(label, Op::destroy, "destroy", nullptr);
        if (!done) return done;
        {
            // The window goes with the focus and without a blur, as on the desktop.
            std::lock_guard lock(mutex_);
            if (focused_ == label) focused_.reset();
            windows_.erase(label);
            order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
            destroyed_.push_back(label);
        }
        // Reported after the removal, so a host that counts window_labels() in its handler no
        // longer finds this one.
        host_->on_window_destroyed(label);
        return {};
    });
}

Result<void> HeadlessBackend::eval(const std::string& label, const std::string& script,
                                   std::function<void(Result<std::string>)> callback) {
    // Recorded before the silence check, so a test can see scripts sent to a page that never
    // answers them.
    auto done = change(label, Op::eval, "eval", [&](WindowState& w) { w.scripts.push_back(script); });
    if (!done) return done;
    {
        std::lock_guard lock(mutex_);
        // The call itself succeeds, and the callback is dropped without being called.
        if (silent_pages_.count(label) != 0) return {};
    }
    if (callback) {
        std::function<Result<std::string>(const std::string&, const std::string&)> answer;
        {
            std::lock_guard lock(mutex_);
            answer = eval_answer_;
        }
        // Runs on the caller's thread before eval returns, with no lock on the table, so both the
        // answer function and the callback may use the backend.
        callback(answer(label, script));
    }
    return {};
}

// --- the web view's part ---

bool HeadlessBackend::navigate_from_page(const std::string& label, const std::string& url, bool main_frame) {
    return on_main([&] {
        // A sub-frame's navigation only puts the question to the host; the window's history
        // follows the main frame alone.
        if (!main_frame) return host_->on_navigation(label, NavigationRequest{url, false, last_input(label)});
        return load(label, url);
    });
}

void HeadlessBackend::new_window_from_page(const std::string& label, const std::string& url) {
    on_main([&] { host_->on_new_window(label, NewWindowRequest{url, {}, last_input(label)}); });
}

void HeadlessBackend::press_in(const std::string& label) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) {
        found->second.last_input = std::chrono::steady_clock::now();
    }
}

// Headless dialogs answer at once, so the handlers' replies come within the
// call; one that has not come by then counts as the safe answer.
PermissionDecision HeadlessBackend::ask_permission(const std::string& label, PermissionKind kind) {
    return on_main([&] {
        PermissionRequest request{kind, std::nullopt};
        // Goes through url(), so a failure queued for Op::url is used up here and leaves page_url
        // unset, as does a window without a page.
        if (auto current = url(label)) request.page_url = *current;
        // Shared with the reply, so one that comes after this call returned still writes to live
        // memory, though nobody reads it then.
        auto answer = std::make_shared<PermissionDecision>(PermissionDecision::deny);
        host_->on_permission(label, request,
                             Reply<PermissionDecision>([answer](PermissionDecision d) { *answer = d; },
                                                       PermissionDecision::deny));
        return *answer;
    });
}

DownloadDecision HeadlessBackend::start_download(const std::string& label, const std::string& url_text,
                                                 const std::string& proposed) {
    return on_main([&] {
        DownloadRequest request{url_text, proposed, std::nullopt};
        if (auto current = url(label)) request.page_url = *current;
        // Starts as cancel, which is what the caller gets if the host has not replied by the end
        // of the call.
        auto answer = std::make_shared<DownloadDecision>(DownloadDecision::cancel());
        host_->on_download_requested(label, request,
                                     Reply<DownloadDecision>([answer](DownloadDecision d) { *answer = std::move(d); },
                                                             DownloadDecision::cancel()));
        return *answer;
    });
}

void HeadlessBackend::finish_download(const std::string& label, const DownloadFinish& finish) {
    on_main([&] { host_->on_download_finished(label, finish); });
}

bool HeadlessBackend::press_close(const std::string& label) {
    return on_main([&] {
        if (!has_window(label)) return false;
        // Unlike close, this records no "close" message and takes no failure queued for Op::close,
        // because the person acts here and not the program.
        if (!host_->on_close_requested(label)) return false;
        bool may_go = false;
        ask_to_leave(label, [&may_go](bool lets_go) { may_go = lets_go; });
        return may_go && destroy(label).ok();
    });
}

void HeadlessBackend::set_focus(const std::string& label) {
    on_main([&] { move_focus(label); });
}

void HeadlessBackend::choose_menu(const std::string& id) {
    on_main([&] { host_->on_menu(id); });
}

void HeadlessBackend::reopen() {
    on_main([&] { host_->on_reopen(); });
}

void HeadlessBackend::stop_signal() {
    on_main([&] { host_->on_stop_signal(); });
}

void HeadlessBackend::end_web_process(const std::string& label) {
    on_main([&] { host_->on_web_process_ended(label); });
}

SchemeResponse HeadlessBackend::request(const std::string& label, SchemeRequest request) {
    request.label = label;
    auto scheme = request.url.substr(0, request.url.find(':'));
    auto limit = host_->scheme_body_limit(scheme);
    // The web view hands over at most one byte beyond the cap.
    if (request.body.size() > limit + 1) request.body.resize(limit + 1);
    auto answer = std::make_shared<std::promise<SchemeResponse>>();
    auto future = answer->get_future();
    auto once = std::make_shared<std::atomic<bool>>(false);
    on_main([&] {
        host_->on_scheme_request(std::move(request), [answer, once](SchemeResponse response) {
            // A promise throws when set twice, so only the first answer counts. Both objects are
            // shared because an answer may come after the wait below has given up.
            if (!once->exchange(true)) answer->set_value(std::move(response));
        });
    });
    // Waits outside on_main, so when the caller is not itself in main-thread work, another thread
    // can do such work to produce the answer.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return SchemeResponse{599, {}, "no answer"};
    }
    return future.get();
}

SchemeResponse HeadlessBackend::invoke(const std::string& label, const std::string& command,
                                       const std::string& payload, const std::string& origin) {
    // The key as the page received it in its invoke script.
    std::string key;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found != windows_.end()) {
            static const std::string marker = std::string(kIpcOrigin) + "/";
            for (const auto& script : found->second.setup.init_scripts) {
                auto at = script.find(marker);
                if (at == std::string::npos) continue;
                auto start = at + marker.size();
                // The key is the text between the marker and the next slash: a script holding the
                // marker followed by "abc/" gives "abc". If several scripts hold the marker, the
                // last one decides; if none does, the key stays empty.
                key = script.substr(start, script.find('/', start) - start);
            }
        }
    }
    std::string encoded;
    // Percent-encodes the command so that it stays one path segment: "plugin:x|y" becomes
    // "plugin%3Ax%7Cy". The unsigned type keeps bytes from 0x80 up positive, as the table index c
    // >> 4 needs.
    for (unsigned char c : command) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~';
        if (plain) {
            encoded.push_back(static_cast<char>(c));
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xf];
        }
    }
    SchemeRequest call;
    call.method = "POST";
    call.url = std::string(kIpcOrigin) + "/" + key + "/" + encoded;
    call.headers = {{"Origin", origin}, {"Content-Type", "text/plain;charset=UTF-8"}};
    call.body = payload;
    return request(label, std::move(call));
}

}  // namespace halvorin::framework::headless
