#pragma once
// The shared part of the application behind every App handle: plugins, hooks,
// window records, scheme routing, the command channel and the exit sequence.

#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/backend.hpp"

namespace halvorin::framework {

struct AppCore : BackendHost, std::enable_shared_from_this<AppCore> {
    explicit AppCore(AppConfig cfg);

    App app() { return App(shared_from_this()); }

    // Runs `work` on the main thread and gives its result (inline when already there).
    template <class T>
    Result<T> on_main(std::function<Result<T>()> work) {
        if (backend->is_main_thread()) return work();
        auto promise = std::make_shared<std::promise<Result<T>>>();
        auto answer = promise->get_future();
        bool posted = backend->post([promise, work = std::move(work)]() mutable {
            promise->set_value(work());
        });
        if (!posted) return error(kLoopGoneText);
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return error(kLoopGoneText);  // the loop ended with the work still queued
        }
    }

    Result<void> create_window(WindowDesc desc);
    void dispatch(const RunEvent& event);
    void dispatch_window_event(const std::string& label, WindowEventKind kind);
    void request_exit(int code);
    void exit_now(int code);  // main thread
    // The person's quit (App::quit); with a program, a restart into it.
    void request_quit(int code, std::optional<std::filesystem::path> restart_into, std::function<void()> kept);
    std::string invoke_script() const;

    // BackendHost
    void on_loop_started() override;
    void on_window_focus(const std::string& label, bool gained) override;
    bool on_close_requested(const std::string& label) override;
    void on_window_destroyed(const std::string& label) override;
    bool on_navigation(const std::string& label, const NavigationRequest& request) override;
    void on_new_window(const std::string& label, const NewWindowRequest& request) override;
    void on_permission(const std::string& label, const PermissionRequest& request,
                       Reply<PermissionDecision> reply) override;
    void on_download_requested(const std::string& label, const DownloadRequest& request,
                               Reply<DownloadDecision> reply) override;
    void on_download_finished(const std::string& label, const DownloadFinish& finish) override;
    void on_scheme_request(SchemeRequest request, std::function<void(SchemeResponse)> respond) override;
    std::size_t scheme_body_limit(const std::string& scheme) const override;
    void on_web_process_ended(const std::string& label) override;
    void on_menu(const std::string& id) override;
    void on_reopen() override;
    void on_stop_signal() override;
    void release_instance();

    void serve_asset(const SchemeRequest& request, const std::function<void(SchemeResponse)>& respond);
    // Takes the request's label and body into the call.
    void serve_command(SchemeRequest& request, std::function<void(SchemeResponse)> respond);

    AppConfig config;
    Paths paths;
    StateStore state;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Backend> backend;
    std::vector<Plugin> plugins;
    std::function<Result<void>(App&)> setup_hook;
    std::vector<RunEventHook> run_hooks;
    std::function<void(App&, const std::string&)> web_process_ended;
    std::map<std::string, SchemeRegistration> schemes;
    std::string invoke_key;

    struct WindowRecord {
        PolicyHandlers handlers;
        std::vector<WindowEventHandler> listeners;
    };
    std::map<std::string, WindowRecord> windows;  // main thread only

    std::mutex listeners_mutex;
    std::map<std::string, std::vector<std::function<void(App&, const std::string&)>>> listeners;

    bool ready_done = false;  // main thread only
    bool exiting = false;     // main thread only
    unsigned quits = 0;       // main thread only: the person's quits so far
    // App::run_return is running the loop: the channel of the running instance
    // is released once it returns, when nothing but the process's end follows.
    std::atomic<bool> loop_running{false};
    std::atomic<bool> restart_requested{false};
    std::mutex restart_mutex;
    std::optional<std::filesystem::path> restart_program;  // else the running executable
};

}  // namespace halvorin::framework
