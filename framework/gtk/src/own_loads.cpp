// The shell's own loads of a window (a navigation to a path the person opened,
// a reload) win over the page's own navigations. A page that sends itself
// somewhere every few milliseconds would otherwise cancel each of them: WebKit
// stops the shell's load as soon as the page starts a navigation, before it
// asks about it. So from the shell's load to its commit the page's navigations
// are held back where they start, at the page's "navigate" event, by a script
// in a world of its own that page scripts cannot reach (a new document has none
// of its state: the hold ends with the page it held). Any that gets through is
// refused, and a shell load stopped meanwhile goes again (own_load.hpp tells
// which). Redirect hops of the shell's load are its own.

#include <cstdio>
#include <string>

#include "impl.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kOwnLoadWorld = "__HALVORIN_own_load_world";
// Holds back the page's navigations to anywhere but the shell's load. One the
// person starts (a click on a link) is theirs, and goes.
constexpr const char* kHoldNavigationsScript =
    "(function(){var n=window.navigation;if(!n||!n.addEventListener)return;"
    "n.addEventListener('navigate',function(e){var own=window.__halvorinOwnLoad;"
    "if(typeof own!=='string'||!e.cancelable||!e.destination||e.destination.sameDocument)return;"
    "if(navigator.userActivation&&navigator.userActivation.isActive)return;"
    "try{own=new URL(own).href}catch(x){}"
    "if(e.destination.url!==own)e.preventDefault()})})();";

// The text as a JavaScript string literal.
std::string script_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

void hold_page_navigations(View* view, const std::string* own_url) {
    const std::string script =
        "window.__halvorinOwnLoad=" + (own_url != nullptr ? script_string(*own_url) : std::string("null"));
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()),
                                        kOwnLoadWorld, nullptr, nullptr, nullptr, nullptr);
}

bool same_page(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const auto without_slash = [](const std::string& url) {
        return !url.empty() && url.back() == '/' ? url.substr(0, url.size() - 1) : url;
    };
    return without_slash(a) == without_slash(b);
}

void send_own_load(View* view) {
    OwnLoad& load = *view->own_load;
    attempt_sent(load);
    hold_page_navigations(view, &load.url);
    expect_main_load(view, load.url);
    if (load.reload) {
        webkit_web_view_reload(view->web_view);
    } else {
        webkit_web_view_load_uri(view->web_view, load.url.c_str());
    }
}

struct OwnLoadTicket {
    GtkBackend::Impl* impl = nullptr;
    std::string label;
    unsigned long serial = 0;
};

void free_own_load_ticket(gpointer data) { delete static_cast<OwnLoadTicket*>(data); }

gboolean send_own_load_again(gpointer data) {
    const auto* ticket = static_cast<OwnLoadTicket*>(data);
    View* view = ticket->impl->find(ticket->label);
    if (view == nullptr || view->serial != ticket->serial || !view->own_load) return G_SOURCE_REMOVE;
    view->own_load->again_queued = false;
    if (view->own_load->tries >= kOwnLoadTries) {
        forget_own_load(view);
        return G_SOURCE_REMOVE;
    }
    send_own_load(view);
    return G_SOURCE_REMOVE;
}

// Out of WebKit's signal: a load started inside its question would be stopped by it.
void queue_own_load_again(View* view) {
    if (view->own_load->again_queued) return;
    view->own_load->again_queued = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, send_own_load_again,
                    new OwnLoadTicket{view->impl, view->label, view->serial}, free_own_load_ticket);
}

// Runs before the navigation policy: a navigation that is not the shell's load
// is refused while that load is under way.
gboolean decide_while_own_load(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* view = static_cast<View*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !view->own_load) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    OwnLoad& load = *view->own_load;
    const bool redirect = webkit_navigation_action_is_redirect(action);
    if (same_page(url, load.url) && !redirect) attempt_asked(load);
    if (same_page(url, load.url) || (load.started && redirect)) return FALSE;
    webkit_policy_decision_ignore(decision);
    if (page_navigation_refused(load) == OwnLoadNext::send_again) queue_own_load_again(view);
    return TRUE;
}

void on_own_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (!view->own_load) return;
    if (event == WEBKIT_LOAD_STARTED) {
        const char* uri = webkit_web_view_get_uri(web_view);
        if (uri != nullptr && same_page(uri, view->own_load->url)) attempt_started(*view->own_load);
    } else if (event == WEBKIT_LOAD_COMMITTED && view->own_load->started) {
        view->own_load.reset();
    }
}

gboolean on_own_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* failure, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (!view->own_load || uri == nullptr || !same_page(uri, view->own_load->url)) return FALSE;
    const bool cancelled = g_error_matches(failure, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    switch (attempt_failed(*view->own_load, cancelled)) {
        case OwnLoadNext::wait:
            break;
        case OwnLoadNext::send_again:
            queue_own_load_again(view);
            break;
        case OwnLoadNext::give_up:
            forget_own_load(view);
            break;
    }
    return FALSE;
}

}  // namespace

void connect_own_loads(View* view) {
    WebKitUserScript* hold =
        webkit_user_script_new_for_world(kHoldNavigationsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnLoadWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view->web_view), hold);
    webkit_user_script_unref(hold);
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(decide_while_own_load), view);
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_own_load_changed), view);
    g_signal_connect(view->web_view, "load-failed", G_CALLBACK(on_own_load_failed), view);
}

void start_own_load(View* view, const std::string& url, bool reload) {
    view->own_load = OwnLoad{url, reload};
    send_own_load(view);
}

void forget_own_load(View* view) {
    if (!view->own_load) return;
    view->own_load.reset();
    hold_page_navigations(view, nullptr);
}

}  // namespace halvorin::framework::gtk
