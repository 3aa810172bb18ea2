/*
 * Carries an application from build to process end around one shared AppCore. Builder::build fills
 * the core and returns an App handle to it; the backend then reports loop, window, navigation,
 * download and scheme events to the core, which passes them to plugins, hooks and the handlers of
 * the window concerned. Window records and exit flags belong to the main thread, so App's window
 * calls go there through on_main and exits are posted to it. An exit, an agreed quit, a stop
 * signal and the closing of the last window meet in exit_now, which sends the exit event before it
 * stops the loop.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "app_core.hpp"
#include "halvorin/framework/single_instance.hpp"

namespace halvorin::framework {

namespace {

// Gives 64 lowercase hex digits: each of the 32 rounds keeps the low 8 bits of one device value
// and writes them as two digits, so 0x3f becomes "3f".
std::string random_key() {
    std::random_device device;
    std::string key;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        auto byte = static_cast<unsigned>(device()) & 0xffu;
        key.push_back(kHex[byte >> 4]);
        key.push_back(kHex[byte & 0xf]);
    }
    return key;
}

// Tells a full URL from an asset path by what stands before the first colon: a letter, then
// letters, digits, '+', '-' or '.'. "index.html" has no colon and "docs/a:b" has a slash before
// it, so both count as paths; "1a:x" fails because a digit may not come first.
bool has_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!(alpha || (i > 0 && other))) return false;
    }
    return true;
}

std::string scheme_of(std::string_view url) {
    auto colon = url.find(':');
    std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
    for (auto& c : scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return scheme;
}

}  // namespace

std::string no_window_text(const std::string& label) { return "the window " + label + " does not exist"; }

AppCore::AppCore(AppConfig cfg) : config(std::move(cfg)), paths(config.identifier, config.paths) {}

// Plugins hear the event before the run hooks, each group in the order of registration. They all
// get the same event object, so a prevented_ flag set by one of them holds for the whole dispatch.
// It runs on the caller's thread.
void AppCore::dispatch(const RunEvent& event) {
    App handle = app();
    for (auto& plugin : plugins) {
        if (plugin.on_run_event) plugin.on_run_event(handle, event);
    }
    for (auto& hook : run_hooks) hook(handle, event);
}

void AppCore::dispatch_window_event(const std::string& label, WindowEventKind kind) {
    auto found = windows.find(label);
    if (found == windows.end()) return;
    // Copied: a listener may add listeners or destroy windows.
    auto listeners_now = found->second.listeners;
    App handle = app();
    WindowEvent event{kind, label};
    for (auto& listener : listeners_now) listener(handle, event);
}

Result<void> AppCore::create_window(WindowDesc desc) {
    // A label is the key of the window's record and of later lookups, so it must be non-empty and
    // unique both in the backend and among the records here.
    if (desc.label.empty()) return error("a window needs a label");
    if (backend->has_window(desc.label) || windows.count(desc.label) != 0) {
        return error("a window labelled " + desc.label + " already exists");
    }
    WebViewSetup setup;
    // A URL with a scheme is used as given; anything else is taken as a path under the asset
    // origin, so "/index.html" becomes that origin plus "/index.html".
    setup.url = has_scheme(desc.url) ? desc.url : asset_url(desc.url);
    // The invoke script goes only into windows that some capability names, and ahead of the
    // window's own init script, which can therefore build on it.
    if (config.capabilities.names_window(desc.label)) setup.init_scripts.push_back(invoke_script());
    if (desc.init_script) setup.init_scripts.push_back(*desc.init_script);
    // The record is stored before the backend makes the window, so that events raised during
    // creation already find their handlers. The handlers are copied here because desc is moved
    // away on the next line; a failed creation takes the record out again.
    windows[desc.label] = WindowRecord{desc.handlers, {}};
    setup.desc = std::move(desc);
    auto made = backend->create_window(setup);
    if (!made) windows.erase(setup.desc.label);
    return made;
}

void AppCore::request_exit(int code) {
    // The shared pointer captured here keeps the core alive until the posted work has run, even if
    // the last App handle is gone by then.
    auto self = shared_from_this();
    if (!backend->post([self, code] { self->exit_now(code); })) {
        // The loop cannot take it: end at once, the exit event still first.
        if (backend->is_main_thread()) exit_now(code);
    }
}

namespace {

// One quit asking the windows' pages, all at once: one wait for the whole quit.
struct QuitAsk {
    unsigned number = 0;  // a later quit takes over from this one
    int code = 0;
    // Held here until the pages have agreed, so a quit that a page stops leaves the core's restart
    // state untouched.
    std::optional<std::filesystem::path> restart_into;
    // Called once at most, when a page refuses; may be empty. It is not called when a newer quit
    // takes over.
    std::function<void()> kept;
    std::size_t waiting = 0;  // pages not yet answered, and the asking itself
    // Set by the first refusal or by the last agreement, whichever comes first; answers after that
    // are ignored.
    bool settled = false;
};

// The restart program and flag must be in place before exit_now stops the loop, because App::run
// reads both as soon as the loop has returned. The program is written under restart_mutex since
// App::restart can store one from another thread.
void finish_quit(const std::shared_ptr<AppCore>& core, const std::shared_ptr<QuitAsk>& ask) {
    if (ask->restart_into) {
        {
            std::lock_guard lock(core->restart_mutex);
            core->restart_program = std::move(ask->restart_into);
        }
        core->restart_requested = true;
    }
    core->exit_now(ask->code);
}

void on_page_answer(const std::shared_ptr<AppCore>& core, const std::shared_ptr<QuitAsk>& ask, bool may_go) {
    // Answers can arrive long after they were asked for: the application may be exiting already, a
    // newer quit may have raised the core's count past this number, or this quit may be decided.
    if (core->exiting || ask->number != core->quits || ask->settled) return;
    if (!may_go) {
        // The first page kept ends this quit; later answers change nothing.
        ask->settled = true;
        if (ask->kept) ask->kept();
        return;
    }
    // With two windows the count starts at 3. Two agreements bring it to 1, and the asking's own
    // call at the end of the loop to 0, whichever order they come in; only the step to 0 ends the
    // application.
    if (--ask->waiting > 0) return;
    ask->settled = true;
    finish_quit(core, ask);
}

}  // namespace

// The quit is only posted here and this call returns before any page has been asked. The asking
// runs on the main thread, where the window list, the quit count and the exiting flag may be
// touched.
void AppCore::request_quit(int code, std::optional<std::filesystem::path> restart_into, std::function<void()> kept) {
    auto ask = std::make_shared<QuitAsk>();
    ask->code = code;
    ask->restart_into = std::move(restart_into);
    ask->kept = std::move(kept);
    auto self = shared_from_this();
    backend->post([self, ask] {
        if (self->exiting) return;
        // A quit asked again while pages' answers are awaited asks afresh; a
        // page's one answer then serves the newer quit only.
        ask->number = ++self->quits;
        const auto labels = self->backend->window_labels();
        // Answers may come at once: the asking counts as one until it is done.
        ask->waiting = labels.size() + 1;
        for (const auto& label : labels) {
            // An earlier page's answer may have run code that closed this window. A page that is
            // gone cannot answer, so its share is taken off; the asking's own share keeps the
            // count above 0 here.
            if (!self->backend->has_window(label)) {
                --ask->waiting;
                continue;
            }
            self->backend->ask_to_leave(label, [self, ask](bool may_go) { on_page_answer(self, ask, may_go); });
            // A page may have answered inside the call above and so decided this quit, ended the
            // application or started a newer quit; the remaining pages must then not be asked for
            // this one.
            if (self->exiting || ask->settled || ask->number != self->quits) return;
        }
        // Takes off the asking's own share. With no windows open the count was 1, so this call
        // ends the application at once.
        on_page_answer(self, ask, true);
    });
}

void AppCore::exit_now(int code) {
    if (exiting) return;
    // Set before the exit event goes out, so a hook that leads back here during that event returns
    // at the top and the event is sent only once.
    exiting = true;
    // A start from now on waits for this process to end rather than hand its
    // launch to one that is ending.
    if (auto* instance = state.try_get<SingleInstance>()) instance->stop_taking_launches();
    RunEvent event;
    event.kind = RunEventKind::exit;
    event.exit_code = code;
    dispatch(event);
    // Read before the loop is stopped: once stopped, the loop's own thread may
    // return and release the instance itself while this one goes on.
    const bool loop_was_running = loop_running;
    backend->stop_loop(code);
    // After the exit event's work: a later start finds no instance left. With
    // the loop running (nested in a dialog's, perhaps), only once it is over,
    // so that no second instance starts while this one still does anything.
    if (!loop_was_running) release_instance();
}

// Does nothing when no SingleInstance was put into the state. Called by run_return after the loop,
// and by exit_now when no loop of run_return is running.
void AppCore::release_instance() {
    if (auto* instance = state.try_get<SingleInstance>()) instance->release();
}

void AppCore::on_loop_started() {
    if (ready_done || exiting) return;
    // Set before the setup hook runs: a loop nested in that hook, such as a dialog's, may report a
    // start too and must not run the hook again. It also lets the closing of the last window end
    // the application from here on.
    ready_done = true;
    if (setup_hook) {
        App handle = app();
        auto done = setup_hook(handle);
        // The application cannot go on without its setup, so a failure is printed and the process
        // aborted, with no exit event and no destructors run.
        if (!done) {
            std::fprintf(stderr, "the setup hook failed: %s\n", done.error().text.c_str());
            std::abort();
        }
    }
    // The setup hook may have shown a dialog that a stop answered.
    if (exiting) return;
    RunEvent event;
    event.kind = RunEventKind::ready;
    dispatch(event);
}

// Listeners on the window itself hear of the change before plugins and run hooks do.
void AppCore::on_window_focus(const std::string& label, bool gained) {
    dispatch_window_event(label, gained ? WindowEventKind::focused : WindowEventKind::blurred);
    RunEvent event;
    event.kind = gained ? RunEventKind::window_focused : RunEventKind::window_blurred;
    event.label = label;
    dispatch(event);
}

// Returns false when a plugin or run hook has set the prevented flag. That flag lives on this
// stack frame, so it can be set only during the dispatch, not later; the window's own listeners
// are told first but get no such flag.
bool AppCore::on_close_requested(const std::string& label) {
    dispatch_window_event(label, WindowEventKind::close_requested);
    bool prevented = false;
    RunEvent event;
    event.kind = RunEventKind::window_close_requested;
    event.label = label;
    event.prevented_ = &prevented;
    dispatch(event);
    return !prevented;
}

void AppCore::on_window_destroyed(const std::string& label) {
    dispatch_window_event(label, WindowEventKind::destroyed);
    // The record stays until the window's own listeners have heard of the end, and goes before the
    // application-wide event, whose receivers may then open a window under the same label.
    windows.erase(label);
    RunEvent event;
    event.kind = RunEventKind::window_destroyed;
    event.label = label;
    dispatch(event);
    // The last window gone ends the application, as the desktop expects.
    if (!exiting && ready_done && backend->window_labels().empty()) {
        bool prevented = false;
        RunEvent request;
        request.kind = RunEventKind::exit_requested;
        request.exit_code = 0;
        request.prevented_ = &prevented;
        dispatch(request);
        // The windows are counted again because a receiver of the exit request may have opened one
        // instead of setting the flag; the application then goes on.
        if (!prevented && backend->window_labels().empty()) exit_now(0);
    }
}

bool AppCore::on_navigation(const std::string& label, const NavigationRequest& request) {
    App handle = app();
    // Every navigation, in subframes too, passes the plugins in order, and the first refusal stops
    // it. The window's own handler is asked last and for the main frame only; with no record or no
    // handler the navigation is allowed.
    for (auto& plugin : plugins) {
        if (plugin.on_navigation && !plugin.on_navigation(handle, label, request)) return false;
    }
    if (!request.main_frame) return true;
    auto found = windows.find(label);
    if (found == windows.end() || !found->second.handlers.navigation) return true;
    // The handler is copied out of the record because it may destroy its own window, which erases
    // the record while the handler is still running. The other policy callbacks below copy for the
    // same reason.
    auto handler = found->second.handlers.navigation;
    return handler(handle, request);
}

void AppCore::on_new_window(const std::string& label, const NewWindowRequest& request) {
    auto found = windows.find(label);
    if (found == windows.end() || !found->second.handlers.new_window) return;
    auto handler = found->second.handlers.new_window;
    App handle = app();
    handler(handle, request);
}

void AppCore::on_permission(const std::string& label, const PermissionRequest& request,
                            Reply<PermissionDecision> reply) {
    auto found = windows.find(label);
    // Without a handler the answer is no, and it is given at once so that the request does not
    // stay open. With one, the reply is moved into the handler, which may keep it and answer
    // later.
    if (found == windows.end() || !found->second.handlers.permission) {
        reply(PermissionDecision::deny);
        return;
    }
    auto handler = found->second.handlers.permission;
    App handle = app();
    handler(handle, request, std::move(reply));
}

void AppCore::on_download_requested(const std::string& label, const DownloadRequest& request,
                                    Reply<DownloadDecision> reply) {
    auto found = windows.find(label);
    // A window without a download handler takes no downloads: the request is cancelled at once.
    if (found == windows.end() || !found->second.handlers.download.requested) {
        reply(DownloadDecision::cancel());
        return;
    }
    auto handler = found->second.handlers.download.requested;
    App handle = app();
    handler(handle, request, std::move(reply));
}

void AppCore::on_download_finished(const std::string& label, const DownloadFinish& finish) {
    auto found = windows.find(label);
    if (found == windows.end() || !found->second.handlers.download.finished) return;
    auto handler = found->second.handlers.download.finished;
    App handle = app();
    handler(handle, finish);
}

std::size_t AppCore::scheme_body_limit(const std::string& scheme) const {
    auto found = schemes.find(scheme);
    return found == schemes.end() ? kDefaultSchemeBodyLimit : found->second.max_body;
}

void AppCore::on_scheme_request(SchemeRequest request, std::function<void(SchemeResponse)> respond) {
    auto scheme = scheme_of(request.url);
    auto found = schemes.find(scheme);
    if (found == schemes.end()) {
        respond(SchemeResponse{404, {}, {}});
        return;
    }
    // A body of exactly max_body bytes still passes. Above it the request is refused with 413,
    // unless the registration asked for oversized ones: its handler then gets an empty body and
    // the body_too_large mark.
    if (request.body.size() > found->second.max_body) {
        if (!found->second.pass_oversized) {
            respond(SchemeResponse{413, {{"Cache-Control", "no-store"}}, {}});
            return;
        }
        request.body = std::string();
        request.body_too_large = true;
    }
    // The asset and command schemes are registered with a null handler, so they must branch off
    // before the handler call below.
    if (scheme == kAssetScheme) {
        serve_asset(request, respond);
        return;
    }
    if (scheme == kIpcScheme) {
        serve_command(request, std::move(respond));
        return;
    }
    App handle = app();
    const auto& handler = found->second.handler;  // the registrations are fixed once built
    // A handler that throws a standard exception still leads to an answer, so the page sees a 500
    // instead of waiting; "no-store" keeps that failure out of the cache.
    try {
        respond(handler(handle, request));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the %s handler failed: %s\n", scheme.c_str(), e.what());
        respond(SchemeResponse{500, {{"Cache-Control", "no-store"}}, {}});
    }
}

void AppCore::on_web_process_ended(const std::string& label) {
    if (!web_process_ended) return;
    App handle = app();
    web_process_ended(handle, label);
}

void AppCore::on_menu(const std::string& id) {
    RunEvent event;
    event.kind = RunEventKind::menu;
    event.menu_id = id;
    dispatch(event);
}

// Ended from outside, the application ends as on a quit of its own: the exit
// event with code 0, then the loop.
void AppCore::on_stop_signal() { exit_now(0); }

void AppCore::on_reopen() {
    RunEvent event;
    event.kind = RunEventKind::reopen;
    dispatch(event);
}

// App

StateStore& App::state() const { return core_->state; }
const AppConfig& App::config() const { return core_->config; }
const Paths& App::paths() const { return core_->paths; }
Runtime& App::runtime() const { return *core_->runtime; }
const std::vector<std::string>& App::args() const { return core_->config.args; }
bool App::is_main_thread() const { return core_->backend->is_main_thread(); }
bool App::post(std::function<void()> work) const { return core_->backend->post(std::move(work)); }
Backend& App::backend() const { return *core_->backend; }

Result<void> App::run_on_main(std::function<void()> work) const {
    // on_main hands back a value, so the work is wrapped to give a bool that is then dropped. The
    // error left to report is that the loop was gone before the work could run.
    auto done = core_->on_main<bool>([work = std::move(work)]() -> Result<bool> {
        work();
        return true;
    });
    if (!done) return done.error();
    return {};
}

Result<Window> App::create_window(WindowDesc desc) const {
    auto core = core_;
    // The label is kept aside because desc is moved into the work, while the returned Window needs
    // it.
    auto label = desc.label;
    auto made = core->on_main<bool>([core, desc = std::move(desc)]() mutable -> Result<bool> {
        auto done = core->create_window(std::move(desc));
        if (!done) return done.error();
        return true;
    });
    if (!made) return made.error();
    return Window(core_, label);
}

Result<void> App::set_theme(std::optional<Theme> theme) const {
    auto core = core_;
    auto done = core->on_main<bool>([core, theme]() -> Result<bool> {
        auto set = core->backend->set_theme(theme);
        if (!set) return set.error();
        return true;
    });
    if (!done) return done.error();
    return {};
}

std::optional<Window> App::window(std::string_view label) const {
    auto core = core_;
    std::string name(label);
    auto exists = core->on_main<bool>([core, name]() -> Result<bool> { return core->backend->has_window(name); });
    // A missing window and an ended loop look the same to the caller: both give nullopt.
    if (!exists || !*exists) return std::nullopt;
    return Window(core_, name);
}

std::vector<std::string> App::window_labels() const {
    auto core = core_;
    auto labels = core->on_main<std::vector<std::string>>(
        [core]() -> Result<std::vector<std::string>> { return core->backend->window_labels(); });
    return labels ? *labels : std::vector<std::string>{};
}

// The pointer leads into the core's config, so it is good only while the core lives. If two
// entries share a label the first one is returned.
const WindowDesc* App::configured_window(std::string_view label) const {
    for (const auto& desc : core_->config.windows) {
        if (desc.label == label) return &desc;
    }
    return nullptr;
}

void App::listen(std::string event, std::function<void(App&, const std::string&)> listener) const {
    std::lock_guard lock(core_->listeners_mutex);
    core_->listeners[std::move(event)].push_back(std::move(listener));
}

// The listeners are copied under the lock and called outside it, so a listener may call listen or
// emit without a deadlock. One added meanwhile is first called on the next emit. They run on the
// calling thread, in the order they were added.
void App::emit(const std::string& event, const std::string& payload) const {
    std::vector<std::function<void(App&, const std::string&)>> targets;
    {
        std::lock_guard lock(core_->listeners_mutex);
        auto found = core_->listeners.find(event);
        if (found != core_->listeners.end()) targets = found->second;
    }
    App handle = *this;
    for (auto& listener : targets) listener(handle, payload);
}

// Ends without asking the pages; quit asks each of them and can be stopped by one.
void App::exit(int code) const { core_->request_exit(code); }

void App::quit(int code, std::function<void()> kept) const { core_->request_quit(code, std::nullopt, std::move(kept)); }

void App::quit_and_restart(std::filesystem::path program, std::function<void()> kept) const {
    core_->request_quit(0, std::move(program), std::move(kept));
}

void App::restart() const {
    core_->restart_requested = true;
    core_->request_exit(0);
}

// The program is stored before the exit is requested, since the loop may end on the main thread
// before this call returns.
void App::restart(std::filesystem::path program) const {
    {
        std::lock_guard lock(core_->restart_mutex);
        core_->restart_program = std::move(program);
    }
    restart();
}

int App::run_return() const {
    // While this is set, exit_now leaves the running instance's channel alone, and it is released
    // below once the loop is over.
    core_->loop_running = true;
    int code = core_->backend->run_loop();
    core_->loop_running = false;
    core_->release_instance();
    return code;
}

void App::run() const {
    int code = run_return();
    if (core_->restart_requested) {
        auto exe = core_->paths.executable_path();
        {
            std::lock_guard lock(core_->restart_mutex);
            // A program given to restart or quit_and_restart wins over the running executable;
            // with neither known, the process just ends.
            if (core_->restart_program) exe = *core_->restart_program;
        }
        if (exe) {
            std::vector<char*> argv;
            // The pointers lead into the config's own strings, which stay in place until execv
            // replaces the process. execv needs a null at the end, and with no arguments saved the
            // program's path serves as the first.
            for (auto& arg : core_->config.args) argv.push_back(const_cast<char*>(arg.c_str()));
            if (argv.empty()) argv.push_back(const_cast<char*>(exe->c_str()));
            argv.push_back(nullptr);
            // Output still in the stdio buffers would be lost when execv replaces the process.
            std::fflush(nullptr);
            // Returns only on failure; the process then ends below with the loop's exit code.
            execv(exe->c_str(), argv.data());
            std::fprintf(stderr, "could not restart: %s\n", exe->c_str());
        }
    }
    // Threads of the pools, of the libraries and of the web engine may still be
    // at work (a download in its TLS handshake, say): static destructors and the
    // libraries' exit handlers (OpenSSL frees its locks in one) would pull their
    // state away under them. The exit work is done and the output goes out here;
    // what must run at the very end registers with std::at_quick_exit.
    std::fflush(nullptr);
    std::quick_exit(code);
}

// Builder

Builder::Builder(AppConfig config) : core_(std::make_shared<AppCore>(std::move(config))) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
    core_->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(std::function<Result<void>(App&)> hook) {
    core_->setup_hook = std::move(hook);
    return *this;
}

Builder& Builder::on_run_event(RunEventHook hook) {
    core_->run_hooks.push_back(std::move(hook));
    return *this;
}

Builder& Builder::on_web_process_ended(std::function<void(App&, const std::string&)> handler) {
    core_->web_process_ended = std::move(handler);
    return *this;
}

Result<App> Builder::build(std::unique_ptr<Backend> backend) {
    if (!core_) return error("the builder was used already");
    if (!backend) return error("no backend");
    // From here on the builder is spent, even if a later step fails. A null backend is turned down
    // before this, so that call can be repeated.
    auto core = std::move(core_);
    core->backend = std::move(backend);
    core->backend->attach(core.get());
    if (!core->backend->is_main_thread()) return error("the application must be built on the main thread");
    core->invoke_key = random_key();
    core->runtime = std::make_unique<Runtime>(core->config.runtime);

    auto add_scheme = [&](SchemeRegistration registration) -> Result<void> {
        auto name = registration.scheme;
        // has_scheme looks for a colon, so one is added for the check: "my app:" fails on its
        // space. The backend is told of a name only once it is known to be new here.
        if (name.empty() || !has_scheme(name + ":")) return error("not a scheme name: " + name);
        if (!core->schemes.emplace(name, std::move(registration)).second) {
            return error("the scheme " + name + " is registered twice");
        }
        core->backend->register_scheme(name);
        return {};
    };
    // The built-in schemes go in first, and only when needed: assets with a provider, commands
    // with at least one grant. A plugin that brings the same name then fails as a duplicate.
    if (core->config.assets.provider) {
        if (auto done = add_scheme(SchemeRegistration{std::string(kAssetScheme), nullptr, 64 * 1024}); !done) {
            return done.error();
        }
    }
    if (!core->config.capabilities.grants().empty()) {
        if (auto done = add_scheme(SchemeRegistration{std::string(kIpcScheme), nullptr, kCommandBodyLimit});
            !done) {
            return done.error();
        }
    }
    for (auto& plugin : core->plugins) {
        for (auto& registration : plugin.schemes) {
            if (auto done = add_scheme(registration); !done) return done.error();
        }
    }
    // Plugin setup comes last, when the backend, the runtime and all schemes are in place, because
    // it gets a working handle. The first failure ends the build, with the plugin's name put
    // before its text.
    App handle = core->app();
    for (auto& plugin : core->plugins) {
        if (!plugin.setup) continue;
        auto done = plugin.setup(handle);
        if (!done) return error("plugin " + plugin.name + ": " + done.error().text);
    }
    return handle;
}

}  // namespace halvorin::framework
