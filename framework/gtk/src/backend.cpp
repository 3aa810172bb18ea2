#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "halvorin/framework/gtk/single_instance.hpp"
#include "halvorin/framework/paths.hpp"
#include "halvorin/framework/stop_signals.hpp"
#include "impl.hpp"
#include "modal.hpp"

namespace halvorin::framework::gtk {

namespace {

struct Job {
    std::function<void()> work;
};

gboolean run_job(gpointer data) {
    static_cast<Job*>(data)->work();
    return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<Job*>(data); }

// The person's close: the host may keep the window; else the page is asked first.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    auto* impl = view->impl;
    std::string label = view->label;
    if (!impl->host->on_close_requested(label)) return TRUE;
    View* still = impl->find(label);
    if (still == nullptr) return TRUE;
    ask_page_to_leave(still, [impl, label](bool may_go) {
        if (!may_go) return;
        if (View* going = impl->find(label)) gtk_widget_destroy(going->window);
    });
    return TRUE;  // we destroy the window ourselves, or keep it
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->impl->host->on_window_focus(view->label, true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->impl->host->on_window_focus(view->label, false);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* view = static_cast<View*>(data);
    auto* impl = view->impl;
    std::string label = view->label;
    auto found = impl->views.find(label);
    if (found == impl->views.end() || found->second.get() != view) return;
    // Nothing of ours may fire for this view once it is forgotten.
    g_signal_handlers_disconnect_by_data(view->web_view, view);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view->web_view), view);
    g_signal_handlers_disconnect_by_data(view->window, view);
    // A page stuck in a script would keep its process spinning after its window.
    if (view->leave.stuck || !webkit_web_view_get_is_web_process_responsive(view->web_view)) {
        webkit_web_view_terminate_web_process(view->web_view);
    }
    std::unique_ptr<View> owned = std::move(found->second);
    impl->views.erase(found);
    impl->by_web_view.erase(view->web_view);
    impl->order.erase(std::remove(impl->order.begin(), impl->order.end(), label), impl->order.end());
    auto unanswered = drop_leave_question(view);
    impl->host->on_window_destroyed(label);
    // Whoever waits for the page (a quit) goes on: the window is gone.
    for (auto& answer : unanswered) answer(true);
}

void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (view->ending_stuck_process) {
        // Ended for the person's reload of a page that did not answer: load it afresh.
        view->ending_stuck_process = false;
        webkit_web_view_reload(web_view);
        return;
    }
    view->impl->host->on_web_process_ended(view->label);
}

struct EvalCall {
    std::function<void(Result<std::string>)> callback;
};

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    GError* failure = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &failure);
    if (!call->callback) {
        if (failure) g_error_free(failure);
        if (value) g_object_unref(value);
        return;
    }
    if (value == nullptr) {
        std::string text = failure ? failure->message : "the script failed";
        if (failure) g_error_free(failure);
        call->callback(error(text));
        return;
    }
    std::string json = "null";
    if (!jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0)) {
            json = text;
            g_free(text);
        }
    }
    g_object_unref(value);
    call->callback(std::move(json));
}

Error no_window(const std::string& label) { return error(no_window_text(label)); }

gboolean on_stop_signal(gpointer data) {
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    // While the application is still being built, the stop waits for the loop.
    if (!impl->loop_started || impl->host == nullptr) {
        impl->stop_waiting = true;
    } else {
        SocketSingleInstance::stop_reached_loop();
        // Nothing may wait for a person from here on, the exit work included.
        close_modals();
        impl->host->on_stop_signal();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

Result<void> GtkBackend::Impl::navigate_now(const std::string& label, const std::string& target) {
    View* view = find(label);
    if (!view) return no_window(label);
    start_own_load(view, target, false);
    return {};
}

// WebKit runs the page's beforeunload first, and waits for a busy page.
Result<void> GtkBackend::Impl::reload_now(const std::string& label) {
    View* view = find(label);
    if (!view) return no_window(label);
    const char* uri = webkit_web_view_get_uri(view->web_view);
    if (uri == nullptr) {
        webkit_web_view_reload(view->web_view);
        return {};
    }
    start_own_load(view, uri, true);
    return {};
}

bool GtkBackend::Impl::post(std::function<void()> work) {
    if (loop_done) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(work)}, drop_job);
    return true;
}

GtkBackend::GtkBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkBackend::~GtkBackend() {
    for (guint source : impl_->signal_sources) g_source_remove(source);
    // Windows outlive us only until the process ends; none may call back into freed records.
    for (auto& [label, view] : impl_->views) {
        g_signal_handlers_disconnect_by_data(view->web_view, view.get());
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view->web_view), view.get());
        g_signal_handlers_disconnect_by_data(view->window, view.get());
    }
}

Result<std::unique_ptr<GtkBackend>> GtkBackend::create(GtkOptions options) {
    // Read when each window is made: the Wayland app id and the X11 class
    // name come from the program name, the class from the program class,
    // which GTK's start sets from the name with a capital unless set after it.
    if (!options.app_id.empty()) g_set_prgname(options.app_id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return error(std::string(kNoDisplayText));
    if (!options.app_id.empty()) gdk_set_program_class(options.app_id.c_str());
    auto impl = std::make_unique<Impl>();
    impl->main_thread = std::this_thread::get_id();
    if (options.website_data_dir) {
        auto base = options.website_data_dir->string();
        auto cache = (*options.website_data_dir / "cache").string();
        // Cookies and page storage hold the person's sessions; WebKit makes
        // its folders with the umask's modes.
        for (const auto& folder : {base, cache}) {
            if (auto kept = keep_private_folder(folder); !kept) {
                std::fprintf(stderr, "web storage is not private: %s\n", kept.error().text.c_str());
            }
        }
        impl->data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                             "base-cache-directory", cache.c_str(), nullptr);
    } else {
        impl->data_manager = webkit_website_data_manager_new_ephemeral();
    }
    impl->context = webkit_web_context_new_with_website_data_manager(impl->data_manager);
    if (options.test_network) {
        // Test mode: requests reach the loopback test server through its proxy.
        auto* proxy = webkit_network_proxy_settings_new(options.test_network->proxy_url.c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(impl->data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                               proxy);
        webkit_network_proxy_settings_free(proxy);
        for (const auto& [host, pem] : options.test_network->certificates) {
            GError* failure = nullptr;
            GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem.c_str(), &failure);
            if (certificate == nullptr) {
                std::string text = failure ? failure->message : "unreadable certificate";
                if (failure) g_error_free(failure);
                return error("test certificate " + pem.string() + ": " + text);
            }
            webkit_web_context_allow_tls_certificate_for_host(impl->context, certificate, host.c_str());
            g_object_unref(certificate);
        }
    }
    impl->loop = g_main_loop_new(nullptr, FALSE);
    // A desktop session ends its programs with SIGTERM: on the loop, they end
    // through the application's exit sequence rather than at once. The
    // program may have blocked them from its start (block_stop_signals); one
    // that came meanwhile arrives as they are unblocked, once GLib takes them,
    // and is noted as taken from that instant, so that no launch is handed to
    // a process already ending.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        impl->signal_sources.push_back(g_unix_signal_add(signal, on_stop_signal, impl.get()));
    }
    SocketSingleInstance::watch_stop_signals();
    reopen_modals();
    return std::unique_ptr<GtkBackend>(new GtkBackend(std::move(impl)));
}

GtkWindow* GtkBackend::native_window(const std::string& label) const {
    View* view = impl_->find(label);
    return view ? GTK_WINDOW(view->window) : nullptr;
}

WebKitWebView* GtkBackend::web_view(const std::string& label) const {
    View* view = impl_->find(label);
    return view ? view->web_view : nullptr;
}

WebKitWebContext* GtkBackend::web_context() const { return impl_->context; }

std::optional<std::string> GtkBackend::label_of(WebKitWebView* web_view) const {
    View* view = impl_->find(web_view);
    if (view == nullptr) return std::nullopt;
    return view->label;
}

void GtkBackend::on_web_view_created(WebViewObserver observer) { impl_->observers.push_back(std::move(observer)); }

void GtkBackend::attach(BackendHost* host) { impl_->host = host; }
bool GtkBackend::is_main_thread() const { return impl_->is_main(); }
bool GtkBackend::post(std::function<void()> work) { return impl_->post(std::move(work)); }

void GtkBackend::register_scheme(const std::string& scheme) { register_private_scheme(impl_.get(), scheme); }

int GtkBackend::run_loop() {
    auto* impl = impl_.get();
    impl->post([impl] {
        impl->loop_started = true;
        // Asked to stop before the loop ran: the application ends without coming up.
        if (impl->stop_waiting) {
            SocketSingleInstance::stop_reached_loop();
            impl->host->on_stop_signal();
            return;
        }
        impl->host->on_loop_started();
    });
    if (!impl->loop_done) g_main_loop_run(impl->loop);
    return impl->exit_code;
}

void GtkBackend::stop_loop(int code) {
    if (impl_->loop_done.exchange(true)) return;
    impl_->exit_code = code;
    // Nested loops of open dialogs would keep the main loop from returning.
    close_modals();
    g_main_loop_quit(impl_->loop);
}

Result<void> GtkBackend::create_window(const WebViewSetup& setup) {
    const auto& desc = setup.desc;
    if (impl_->find(desc.label)) return error("a window labelled " + desc.label + " already exists");
    auto owned = std::make_unique<View>();
    View* view = owned.get();
    view->label = desc.label;
    view->serial = next_view_serial();
    view->impl = impl_.get();

    WebKitUserContentManager* content = make_content_manager(view, setup.init_scripts, setup.url);
    view->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                                  "user-content-manager", content, nullptr));
    g_object_unref(content);
    if (desc.user_agent) webkit_settings_set_user_agent(webkit_web_view_get_settings(view->web_view),
                                                        desc.user_agent->c_str());

    view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(view->window), desc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(view->window), desc.inner_size.width, desc.inner_size.height);
    if (desc.min_size) {
        gtk_widget_set_size_request(GTK_WIDGET(view->web_view), desc.min_size->width, desc.min_size->height);
    }
    // A request only X11 window managers follow: a Wayland compositor places windows itself.
    if (desc.centred) gtk_window_set_position(GTK_WINDOW(view->window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->web_view));

    g_signal_connect(view->window, "delete-event", G_CALLBACK(on_delete), view);
    g_signal_connect(view->window, "focus-in-event", G_CALLBACK(on_focus_in), view);
    g_signal_connect(view->window, "focus-out-event", G_CALLBACK(on_focus_out), view);
    g_signal_connect(view->window, "window-state-event", G_CALLBACK(on_window_state), view);
    g_signal_connect(view->window, "destroy", G_CALLBACK(on_destroy), view);
    g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), view);
    // Before the navigation policy: the shell's own loads come first.
    connect_own_loads(view);
    connect_policy(view);
    connect_leave(view);

    impl_->views.emplace(desc.label, std::move(owned));
    impl_->by_web_view.emplace(view->web_view, view);
    impl_->order.push_back(desc.label);
    for (auto& observer : impl_->observers) observer(desc.label, view->web_view, GTK_WINDOW(view->window));

    gtk_widget_show(GTK_WIDGET(view->web_view));
    if (desc.visible) {
        gtk_widget_show(view->window);
        if (desc.focused) gtk_window_present(GTK_WINDOW(view->window));
    }
    expect_main_load(view, setup.url);
    webkit_web_view_load_uri(view->web_view, setup.url.c_str());
    return {};
}

bool GtkBackend::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> GtkBackend::window_labels() const { return impl_->order; }

Result<std::string> GtkBackend::url(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    const char* uri = webkit_web_view_get_uri(view->web_view);
    if (uri == nullptr) return error("the window " + label + " has no page yet");
    return std::string(uri);
}

Result<void> GtkBackend::navigate(const std::string& label, const std::string& target) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    // A prompt holds the page: the load follows its answer, and asks the page then.
    auto* impl = impl_.get();
    if (wait_for_prompt(view, [impl, label, target] { (void)impl->navigate_now(label, target); })) return {};
    return impl->navigate_now(label, target);
}

Result<void> GtkBackend::reload(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    auto* impl = impl_.get();
    if (wait_for_prompt(view, [impl, label] { (void)impl->reload_now(label); })) return {};
    return impl->reload_now(label);
}

Result<void> GtkBackend::ask_reload(const std::string& label, const std::string& script) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    ask_page_to_reload(view, script);
    return {};
}

Result<void> GtkBackend::show(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    gtk_widget_show(view->window);
    return {};
}

Result<void> GtkBackend::hide(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    gtk_widget_hide(view->window);
    return {};
}

Result<void> GtkBackend::unminimize(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    gtk_window_deiconify(GTK_WINDOW(view->window));
    return {};
}

Result<void> GtkBackend::focus(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    gtk_window_present(GTK_WINDOW(view->window));
    // A prompt or a dialog over the page keeps the keys: the window's focus is its.
    if (GtkWidget* prompt = prompt_over(view)) {
        gtk_window_present(GTK_WINDOW(prompt));
    } else if (GtkWindow* dialog = modal_over(GTK_WINDOW(view->window))) {
        gtk_window_present(dialog);
    }
    return {};
}

Result<bool> GtkBackend::is_focused(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(view->window)));
}

Result<bool> GtkBackend::is_visible(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    return static_cast<bool>(gtk_widget_get_visible(view->window));
}

Result<void> GtkBackend::set_title(const std::string& label, const std::string& title) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    gtk_window_set_title(GTK_WINDOW(view->window), title.c_str());
    return {};
}

Result<void> GtkBackend::set_fullscreen(const std::string& label, bool on) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    if (on) {
        gtk_window_fullscreen(GTK_WINDOW(view->window));
    } else {
        gtk_window_unfullscreen(GTK_WINDOW(view->window));
    }
    return {};
}

Result<bool> GtkBackend::is_fullscreen(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    return view->fullscreen;
}

Result<void> GtkBackend::close(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    on_delete(view->window, nullptr, view);
    return {};
}

void GtkBackend::ask_to_leave(const std::string& label, std::function<void(bool)> answer) {
    View* view = impl_->find(label);
    if (view == nullptr) {
        answer(true);
        return;
    }
    ask_page_to_leave(view, std::move(answer));
}

Result<void> GtkBackend::destroy(const std::string& label) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    gtk_widget_destroy(view->window);
    return {};
}

Result<void> GtkBackend::eval(const std::string& label, const std::string& script,
                              std::function<void(Result<std::string>)> callback) {
    View* view = impl_->find(label);
    if (!view) return no_window(label);
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, on_eval_done, new EvalCall{std::move(callback)});
    return {};
}

}  // namespace halvorin::framework::gtk
