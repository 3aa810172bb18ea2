/*
 * Carries each Window call to the main thread, where the backend does the work. A call copies the
 * label and its arguments into a closure, message or void_message passes it through on_main, and
 * the window is looked up by label only when the closure runs, so a Window may outlive the window
 * it names and then gets an error back. Queries return the backend's value, commands only success
 * or failure. on_event goes another way: it writes to the core's own window table rather than to
 * the backend.
 */
#include "app_core.hpp"

namespace halvorin::framework {

namespace {

// Sends one message to the window on the main thread; a missing window fails.
template <class T, class F>
Result<T> message(const std::shared_ptr<AppCore>& core, const std::string& label, F op) {
    // The check and op share one main-thread task; a check made on the calling thread could be out
    // of date by the time op ran. core is captured by value, which keeps it alive until then.
    return core->on_main<T>([core, label, op]() -> Result<T> {
        if (!core->backend->has_window(label)) return error(no_window_text(label));
        return op(*core->backend);
    });
}

// Only the error matters here: a value of false still counts as success.
Result<void> as_void(Result<bool> r) { return r ? Result<void>() : Result<void>(r.error()); }

template <class F>
Result<void> void_message(const std::shared_ptr<AppCore>& core, const std::string& label, F op) {
    return as_void(message<bool>(core, label, [op](Backend& b) -> Result<bool> {
        // op's own result is tested only for failure, so success becomes true to pass through
        // message, and as_void drops it again.
        auto done = op(b);
        if (!done) return done.error();
        return true;
    }));
}

}  // namespace

Result<std::string> Window::url() const {
    auto label = label_;
    return message<std::string>(core_, label, [label](Backend& b) { return b.url(label); });
}

Result<void> Window::navigate(const std::string& url) const {
    auto label = label_;
    return void_message(core_, label, [label, url](Backend& b) { return b.navigate(label, url); });
}

Result<void> Window::reload() const {
    auto label = label_;
    return void_message(core_, label, [label](Backend& b) { return b.reload(label); });
}

Result<void> Window::ask_reload(const std::string& script) const {
    auto label = label_;
    return void_message(core_, label, [label, script](Backend& b) { return b.ask_reload(label, script); });
}

Result<void> Window::show() const {
    auto label = label_;
    return void_message(core_, label, [label](Backend& b) { return b.show(label); });
}

Result<void> Window::hide() const {
    auto label = label_;
    return void_message(core_, label, [label](Backend& b) { return b.hide(label); });
}

Result<void> Window::unminimize() const {
    auto label = label_;
    return void_message(core_, label, [label](Backend& b) { return b.unminimize(label); });
}

Result<void> Window::focus() const {
    auto label = label_;
    return void_message(core_, label, [label](Backend& b) { return b.focus(label); });
}

Result<bool> Window::is_focused() const {
    auto label = label_;
    // A missing window gives an error, not false, so callers can tell it from an unfocused one.
    return message<bool>(core_, label, [label](Backend& b) { return b.is_focused(label); });
}

Result<bool> Window::is_visible() const {
    auto label = label_;
    return message<bool>(core_, label, [label](Backend& b) { return b.is_visible(label); });
}

Result<void> Window::set_title(const std::string& title) const {
    auto label = label_;
    return void_message(core_, label, [label, title](Backend& b) { return b.set_title(label, title); });
}

Result<void> Window::announce(const Announcement& announcement) const {
    auto label = label_;
    return void_message(core_, label, [label, announcement](Backend& b) { return b.announce(label, announcement); });
}

Result<void> Window::set_fullscreen(bool on) const {
    auto label = label_;
    return void_message(core_, label, [label, on](Backend& b) { return b.set_fullscreen(label, on); });
}

Result<bool> Window::is_fullscreen() const {
    auto label = label_;
    return message<bool>(core_, label, [label](Backend& b) { return b.is_fullscreen(label); });
}

Result<void> Window::close() const {
    auto label = label_;
    return void_message(core_, label, [label](Backend& b) { return b.close(label); });
}

Result<void> Window::destroy() const {
    auto label = label_;
    return void_message(core_, label, [label](Backend& b) { return b.destroy(label); });
}

Result<void> Window::eval(const std::string& script) const {
    auto label = label_;
    return void_message(core_, label, [label, script](Backend& b) { return b.eval(label, script, nullptr); });
}

Result<void> Window::eval_with_result(const std::string& script,
                                      std::function<void(Result<std::string>)> callback) const {
    auto label = label_;
    // With no such window this closure is not reached, so the error comes back as the return value
    // and the callback is not called.
    return void_message(core_, label, [label, script, callback](Backend& b) {
        return b.eval(label, script, callback);
    });
}

Result<void> Window::on_event(WindowEventHandler handler) const {
    auto core = core_;
    auto label = label_;
    return as_void(core->on_main<bool>([core, label, handler]() -> Result<bool> {
        // Looked up and changed on the main thread, in the core's table, so the entry must exist
        // there whatever the backend says. Handlers are appended: registering one twice adds it
        // twice.
        auto found = core->windows.find(label);
        if (found == core->windows.end()) return error(no_window_text(label));
        found->second.listeners.push_back(handler);
        return true;
    }));
}

}  // namespace halvorin::framework
