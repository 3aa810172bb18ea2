#include "halvorin/framework/gtk/web_policy.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "page_dialogs.hpp"

#include "impl.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kSinkKey = "halvorin-policy-sink";
constexpr const char* kDownloadKey = "halvorin-download-state";

// A view's handlers, and the gate its page's dialogs go through.
struct ViewPolicy {
    PolicySink sink;
    HeldKeys held_keys;
    // Shared with the page's dialog while it is up: the view may go first.
    std::shared_ptr<PageDialogGate> gate = std::make_shared<PageDialogGate>();
};

ViewPolicy* policy_of(WebKitWebView* view) {
    return view != nullptr ? static_cast<ViewPolicy*>(g_object_get_data(G_OBJECT(view), kSinkKey)) : nullptr;
}

PolicySink* sink_of(WebKitWebView* view) {
    ViewPolicy* policy = policy_of(view);
    return policy != nullptr ? &policy->sink : nullptr;
}

// A real key or button press in the view (GTK's own events: a page cannot
// make them), counted as the navigation policy counts a person's activation.
gboolean on_person_acted(GtkWidget* widget, GdkEvent* event, gpointer) {
    ViewPolicy* policy = policy_of(WEBKIT_WEB_VIEW(widget));
    if (policy != nullptr && is_activation(event, policy->held_keys)) person_acted(*policy->gate);
    return FALSE;
}

// The person's input in the window is the main frame's: a print that a frame
// asked for (WebKit does not say which; only the main frame's are announced)
// never spends it, and gets no dialog.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
    if (main_frame_asked_to_print(view) == false) return TRUE;
    if (ViewPolicy* policy = policy_of(view)) ask_page_print(view, operation, policy->gate);
    return TRUE;  // never WebKit's own dialog
}

std::optional<std::string> page_url_of(WebKitWebView* view) {
    const gchar* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || *uri == '\0') return std::nullopt;
    return std::string(uri);
}

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

void report_new_window(PolicySink* sink, WebKitNavigationAction* action) {
    if (sink == nullptr || !sink->new_window) return;
    NewWindowRequest request;
    request.url = request_uri(action);
    sink->new_window(request);
}

// Responses the view cannot show are saved instead, through the download handler.
bool decide_response(WebKitResponsePolicyDecision* decision) {
    if (webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
    webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
    return true;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            report_new_window(sink_of(view), webkit_navigation_policy_decision_get_navigation_action(navigation));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)) ? TRUE : FALSE;
        default:
            return FALSE;  // main-frame navigations: the backend's
    }
}

// window.open: the handler is told; no view is ever made.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    report_new_window(sink_of(view), action);
    return nullptr;
}

PermissionKind kind_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard_read;
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::pointer_lock;
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return PermissionKind::media_key_system_access;
    return PermissionKind::other;
}

// One permission request of a page, answered once its handler has answered
// every question of it. Holds what it needs itself: the window, and the view
// with it, may go while a prompt is up.
struct PermissionAsk {
    PolicySink sink;
    std::shared_ptr<PageDialogGate> gate;
    GtkWindow* window = nullptr;  // a reference of ours, or null
    std::optional<std::string> page_url;

    PermissionAsk(const ViewPolicy& policy, WebKitWebView* view)
        : sink(policy.sink), gate(policy.gate), window(page_window(view)), page_url(page_url_of(view)) {
        if (window != nullptr) g_object_ref(window);
    }
    ~PermissionAsk() {
        if (window != nullptr) g_object_unref(window);
    }
    PermissionAsk(const PermissionAsk&) = delete;
    PermissionAsk& operator=(const PermissionAsk&) = delete;

    // A prompt the handler shows while it is asked is the page's, through its gate.
    void ask(PermissionKind kind, Reply<PermissionDecision> reply) {
        if (!sink.permission) {
            reply(PermissionDecision::deny);
            return;
        }
        PermissionRequest request;
        request.kind = kind;
        request.page_url = page_url;
        PageDialogScope scope(window, gate, PageAsk::save);
        sink.permission(request, std::move(reply));
    }
};

void answer_request(WebKitPermissionRequest* request, PermissionDecision decision) {
    if (decision == PermissionDecision::allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    g_object_unref(request);
}

// The handler is asked first: a decision it takes from a stored choice needs
// no dialog, so the page's gate is asked only by a prompt it would show.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    ViewPolicy* policy = policy_of(view);
    g_object_ref(request);
    Reply<PermissionDecision> done([request](PermissionDecision decision) { answer_request(request, decision); },
                                   PermissionDecision::deny);
    if (policy == nullptr) {
        done(PermissionDecision::deny);
        return TRUE;
    }
    auto asking = std::make_shared<PermissionAsk>(*policy, view);
    auto ask = [asking](PermissionKind kind, Reply<PermissionDecision> reply) { asking->ask(kind, std::move(reply)); };
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) {
            ask(PermissionKind::display_capture, std::move(done));
        } else {
            media_permission(webkit_user_media_permission_is_for_audio_device(media),
                             webkit_user_media_permission_is_for_video_device(media), ask, std::move(done));
        }
    } else {
        ask(kind_of(request), std::move(done));
    }
    return TRUE;
}

void forget_policy(gpointer data) { delete static_cast<ViewPolicy*>(data); }

// One download's course: its end is reported once, and never for a cancel.
struct DownloadState {
    WebKitWebView* view = nullptr;  // weak: the view may go first
    std::string url;
    bool cancelled = false;
    bool failed = false;
};

DownloadState* state_of(WebKitDownload* download) {
    return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
}

void cancel(WebKitDownload* download) {
    if (DownloadState* state = state_of(download)) state->cancelled = true;
    webkit_download_cancel(download);
}

void set_destination(WebKitDownload* download, const DownloadRequest& request, const DownloadDecision& decision) {
    if (!decision.proceed) {
        cancel(download);
        return;
    }
    std::string path = decision.path.value_or(request.proposed_path);
    webkit_download_set_allow_overwrite(download, TRUE);  // the person confirmed it in the save dialog
    webkit_download_set_destination(download, path.c_str());
}

// The destination may be set after the signal: the download waits for it.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    DownloadState* state = state_of(download);
    ViewPolicy* policy = state != nullptr ? policy_of(state->view) : nullptr;
    if (policy == nullptr || !policy->sink.download_requested) {
        cancel(download);
        return TRUE;
    }
    // A data: URL names no origin: one that a frame, not the page, started
    // would be judged as the page's own, so it is not saved at all.
    if (state->url.size() >= 5 && g_ascii_strncasecmp(state->url.c_str(), "data:", 5) == 0 &&
        main_frame_started_download(state->view, state->url) == false) {
        cancel(download);
        return TRUE;
    }
    // Ours for the call: the window, and the handlers with it, may be closed
    // while the save dialog is up.
    const auto ask = policy->sink.download_requested;
    auto request = std::make_shared<DownloadRequest>();
    request->url = state->url;
    request->proposed_path = proposed_download_path(user_download_folder(), suggested != nullptr ? suggested : "");
    request->page_url = page_url_of(state->view);
    g_object_ref(download);
    Reply<DownloadDecision> reply(
        [download, request](DownloadDecision decision) {
            set_destination(download, *request, decision);
            g_object_unref(download);
        },
        DownloadDecision::cancel());
    // The save dialog the handler shows is the page's, through its gate.
    PageDialogScope scope(page_window(state->view), policy->gate, PageAsk::save);
    ask(*request, std::move(reply));
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* failure, gpointer) {
    DownloadState* state = state_of(download);
    if (state == nullptr) return;
    if (g_error_matches(failure, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        state->cancelled = true;
    } else {
        state->failed = true;
    }
}

void on_download_finished(WebKitDownload* download, gpointer) {
    DownloadState* state = state_of(download);
    if (state == nullptr || state->cancelled) return;
    ViewPolicy* policy = policy_of(state->view);
    if (policy == nullptr || !policy->sink.download_finished) return;
    const auto tell = policy->sink.download_finished;  // the window may go while its warning is up
    DownloadFinish finish;
    finish.url = state->url;
    const gchar* destination = webkit_download_get_destination(download);
    if (destination != nullptr && !state->failed) finish.path = std::string(destination);
    finish.success = !state->failed;
    // A warning about the download is the page's window's, one at a time.
    PageDialogScope scope(page_window(state->view), policy->gate, PageAsk::notice);
    tell(finish);
}

void forget_state(gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (state->view != nullptr) g_object_remove_weak_pointer(G_OBJECT(state->view), reinterpret_cast<gpointer*>(&state->view));
    delete state;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    auto* state = new DownloadState;
    state->view = webkit_download_get_web_view(download);
    if (state->view != nullptr) g_object_add_weak_pointer(G_OBJECT(state->view), reinterpret_cast<gpointer*>(&state->view));
    WebKitURIRequest* request = webkit_download_get_request(download);
    const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    state->url = uri != nullptr ? uri : "";
    g_object_set_data_full(G_OBJECT(download), kDownloadKey, state, forget_state);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void connect_policy(WebKitWebView* view, PolicySink sink) {
    g_object_set_data_full(G_OBJECT(view), kSinkKey, new ViewPolicy{std::move(sink), HeldKeys{}, std::make_shared<PageDialogGate>()}, forget_policy);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_person_acted), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_person_acted), nullptr);
    g_signal_connect(view, "key-release-event", G_CALLBACK(on_person_acted), nullptr);
    g_signal_connect(view, "focus-out-event", G_CALLBACK(on_person_acted), nullptr);
}

void connect_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void media_permission(bool audio, bool video,
                      const std::function<void(PermissionKind, Reply<PermissionDecision>)>& ask,
                      Reply<PermissionDecision> done) {
    if (!audio && !video) {
        ask(PermissionKind::other, std::move(done));
        return;
    }
    // The camera is asked once the microphone is answered; both must allow.
    auto ask_camera = [ask, video, done](bool allowed) {
        if (!video) {
            done(allowed ? PermissionDecision::allow : PermissionDecision::deny);
            return;
        }
        ask(PermissionKind::camera, Reply<PermissionDecision>(
                                        [allowed, done](PermissionDecision d) {
                                            done(allowed && d == PermissionDecision::allow ? PermissionDecision::allow
                                                                                          : PermissionDecision::deny);
                                        },
                                        PermissionDecision::deny));
    };
    if (!audio) {
        ask_camera(true);
        return;
    }
    ask(PermissionKind::microphone,
        Reply<PermissionDecision>([ask_camera](PermissionDecision d) { ask_camera(d == PermissionDecision::allow); },
                                  PermissionDecision::deny));
}

std::string user_download_folder() {
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder != nullptr ? folder : g_get_home_dir();
}

std::string fitting_file_name(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    // The extension stays when it is short enough to be one.
    std::size_t dot = name.find_last_of('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) extension = name.substr(dot);
    std::size_t keep = limit - extension.size();
    // Never cut inside a UTF-8 sequence: back up to the start of a character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0u) == 0x80u) --keep;
    return name.substr(0, keep) + extension;
}

std::string proposed_download_path(const std::string& download_folder, const std::string& suggested_name) {
    std::string name = suggested_name;
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") name = "download";
    return (std::filesystem::path(download_folder) / fitting_file_name(name, kFileNameLimit)).string();
}

}  // namespace halvorin::framework::gtk
