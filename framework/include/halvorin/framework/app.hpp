#pragma once
// The application: built from plugins in registration order, run on the main
// thread's event loop, reached from any thread through its handle.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/framework/assets.hpp"
#include "halvorin/framework/command.hpp"
#include "halvorin/framework/paths.hpp"
#include "halvorin/framework/policy.hpp"
#include "halvorin/framework/result.hpp"
#include "halvorin/framework/run_event.hpp"
#include "halvorin/framework/runtime.hpp"
#include "halvorin/framework/scheme.hpp"
#include "halvorin/framework/state.hpp"
#include "halvorin/framework/window.hpp"

namespace halvorin::framework {

class Backend;
struct AppCore;

struct AppConfig {
    std::string identifier = "app";  // names the data directories
    std::string product_name;
    std::string version;
    std::vector<WindowDesc> windows;  // configured windows; none is made at start
    AssetConfig assets;               // built-in pages (none when no provider)
    CapabilityList capabilities;
    std::vector<std::string> args;    // the process arguments, program name first
    PathOverrides paths;
    RuntimeOptions runtime;
};

using RunEventHook = std::function<void(App&, const RunEvent&)>;
// Every navigation of every web view (main frame and frames); false cancels it.
using NavigationHook = std::function<bool(App&, std::string_view label, const NavigationRequest&)>;

struct Plugin {
    std::string name;
    std::function<Result<void>(App&)> setup;  // during the build, on the main thread
    RunEventHook on_run_event;
    NavigationHook on_navigation;
    std::vector<SchemeRegistration> schemes;
    CommandHandler on_command;
};

// A handle on the running application; cheap to copy, valid on any thread.
class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    StateStore& state() const;
    const AppConfig& config() const;
    const Paths& paths() const;
    Runtime& runtime() const;
    const std::vector<std::string>& args() const;

    bool is_main_thread() const;
    // Runs the closure on the main thread's loop, later; false when the loop is gone.
    bool post(std::function<void()> work) const;
    // Runs it on the main thread and waits (inline when already there).
    Result<void> run_on_main(std::function<void()> work) const;

    Result<Window> create_window(WindowDesc desc) const;
    std::optional<Window> window(std::string_view label) const;
    std::vector<std::string> window_labels() const;
    const WindowDesc* configured_window(std::string_view label) const;

    // The appearance of every window; nothing follows the desktop's colour scheme.
    Result<void> set_theme(std::optional<Theme> theme) const;

    // Application events by name ("deep-link://new-url"); listeners run on the
    // thread that emits.
    void listen(std::string event, std::function<void(App&, const std::string& payload)> listener) const;
    void emit(const std::string& event, const std::string& payload) const;

    // Ends the application through the loop: the exit event first, then the process.
    // No page is asked (stop signals, the shell's own ends).
    void exit(int code) const;
    // The person's quit: the page of each window is asked in turn, as a close
    // asks it, and the application exits with `code` once every page lets it
    // go. A page the person keeps stops the quit there: nothing closes, and
    // `kept` runs on the main thread.
    void quit(int code, std::function<void()> kept = {}) const;
    // As quit(0), then `program` is started in place of this one.
    void quit_and_restart(std::filesystem::path program, std::function<void()> kept = {}) const;
    // As exit(0), then the program starts again with the same arguments.
    void restart() const;
    // As restart(), but `program` is started in place of this one.
    void restart(std::filesystem::path program) const;
    // Hands the calling (main) thread to the event loop; the process ends inside
    // it with std::quick_exit, once the output is flushed: handlers registered
    // with std::at_quick_exit run, std::atexit ones and static destructors do not.
    [[noreturn]] void run() const;
    // As run(), but gives the exit code back instead of ending the process (tests).
    int run_return() const;

    Backend& backend() const;
    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    std::shared_ptr<AppCore> core_;
};

class Builder {
public:
    explicit Builder(AppConfig config);
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& plugin(Plugin plugin);
    // Run on the first ready event; an error ends the process.
    Builder& setup(std::function<Result<void>(App&)> hook);
    Builder& on_run_event(RunEventHook hook);
    Builder& on_web_process_ended(std::function<void(App&, const std::string& label)> handler);

    // Registers the schemes, runs each plugin's set-up in order and gives the
    // application. Call on the thread that will run the loop.
    Result<App> build(std::unique_ptr<Backend> backend);

private:
    std::shared_ptr<AppCore> core_;
};

}  // namespace halvorin::framework
