// Navigation policy. WebKitGTK asks "decide-policy" for every frame's navigation
// and does not say which frame navigates, so a load counts as the main frame's
// only when that is known: our own loads, the navigations the main frame
// announces (from an isolated script world that page scripts cannot reach: its
// "navigate" events, script-driven ones included, and its link clicks and form
// submissions, one announcement per load), and the redirect hops asked about
// while the main frame's load is under way. Every other load WebKit can fetch
// goes ahead and is judged when its response arrives, where WebKit does tell the
// main frame's main resource apart. A load inside a frame never reaches a window's
// navigation handler.
//
// Downloads are not navigations: a link with a `download` attribute is not
// announced (WebKit saves what it loads), and the main frame's load of a blob:
// or data: URL waits for its response: a file the view cannot show is saved
// there, so the download handler, not the navigation handler, judges it.

#include <algorithm>
#include <cstring>

#include "impl.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kWorld = "__HALVORIN_IPC_world";
constexpr const char* kChannel = "__HALVORIN_IPC_nav";

// Runs in the main frame's isolated world: DOM events are shared, globals are not.
constexpr const char* kAnnounceScript =
    "(function(){var last='',at=0;var post=function(u){u=String(u);var n=Date.now();if(u===last&&n-at<1000)return;"
    "last=u;at=n;try{window.webkit.messageHandlers.__HALVORIN_IPC_nav.postMessage(u)}catch(e){}};"
    "if(window.navigation&&window.navigation.addEventListener)window.navigation.addEventListener('navigate',"
    "function(e){if(e.destination&&!e.destination.sameDocument&&e.downloadRequest==null)"
    "post(e.destination.url)});"
    "var self=function(t){t=(t||'').toLowerCase();return t===''||t==='_self'||t==='_top'||t==='_parent'};"
    "document.addEventListener('click',function(e){var n=e.target;while(n&&!(n.href&&n.localName&&"
    "(n.localName==='a'||n.localName==='area')))n=n.parentNode;"
    "if(n&&self(n.target)&&!n.hasAttribute('download'))post(n.href)},true);"
    "document.addEventListener('submit',function(e){var f=e.target;if(f&&f.action&&self(f.target))post(f.action)},"
    "true)})();";

std::string scheme_of(const std::string& url) {
    auto colon = url.find(':');
    std::string scheme = url.substr(0, colon == std::string::npos ? 0 : colon);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    return scheme;
}

// blob: and data: URLs hold what they load; no request leaves the web view.
bool carries_its_content(const std::string& url) {
    auto scheme = scheme_of(url);
    return scheme == "blob" || scheme == "data";
}

// Whether WebKit can fetch this URL itself (so a response will follow).
bool fetchable(const View* view, const std::string& url) {
    auto scheme = scheme_of(url);
    return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == "file" ||
           view->impl->schemes.count(scheme) != 0;
}

void on_announce(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = static_cast<View*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    view->expected_main.remember(text);
    g_free(text);
}

gboolean decide_navigation(View* view, WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool main_frame = view->expected_main.take(url);
    if (main_frame && carries_its_content(url)) {
        // Nothing is fetched: whether it is a page or a file shows at its response.
        view->judge_at_response.remember(url);
        webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
    // A hop of the main frame's load, asked before its request is sent.
    if (!main_frame && view->main_provisional && webkit_navigation_action_is_redirect(action)) main_frame = true;
    if (!main_frame) {
        if (scheme_of(url) == "about") {
            main_frame = false;  // frames' blank documents
        } else if (fetchable(view, url)) {
            view->judge_at_response.remember(url);
        } else {
            main_frame = true;  // nothing to fetch: only the main frame's handler can say what it means
        }
    }
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    if (view->impl->host->on_navigation(view->label, NavigationRequest{url, main_frame})) {
        webkit_policy_decision_use(policy);
    } else {
        view->judge_at_response.take(url);
        webkit_policy_decision_ignore(policy);
    }
    return TRUE;
}

gboolean decide_response(View* view, WebKitResponsePolicyDecision* decision) {
    std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    bool unknown = view->judge_at_response.take(url);
    if (!unknown || !webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    // A file the view cannot show is a download, which the download handler judges.
    if (carries_its_content(url) && !webkit_response_policy_decision_is_mime_type_supported(decision)) return FALSE;
    if (view->impl->host->on_navigation(view->label, NavigationRequest{url, true})) return FALSE;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* view = static_cast<View*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decide_navigation(view, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            // Never a second web view: the handler is told and the request refused.
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            webkit_policy_decision_ignore(decision);
            view->impl->host->on_new_window(view->label, NewWindowRequest{url, {}});
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(view, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    return FALSE;
}

// The main frame's load state: between its start and its commit, redirects
// WebKit asks about are its hops.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->main_provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
}

// window.open and target=_blank end here when the policy let them through.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void KnownLoads::remember(const std::string& url) {
    if (urls_.size() >= 64) urls_.pop_front();
    urls_.push_back(url);
}

bool KnownLoads::take(const std::string& url) {
    if (take_exact(url) || take_exact(url + "/")) return true;
    return !url.empty() && url.back() == '/' && take_exact(url.substr(0, url.size() - 1));
}

bool KnownLoads::take_exact(const std::string& url) {
    auto found = std::find(urls_.begin(), urls_.end(), url);
    if (found == urls_.end()) return false;
    urls_.erase(found);
    return true;
}

void expect_main_load(View* view, const std::string& url) { view->expected_main.remember(url); }

WebKitUserContentManager* make_content_manager(View* view, const std::vector<std::string>& init_scripts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& source : init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    WebKitUserScript* announce =
        webkit_user_script_new_for_world(kAnnounceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, announce);
    webkit_user_script_unref(announce);
    std::string signal = std::string("script-message-received::") + kChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_announce), view);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kChannel, kWorld);
    return content;
}

// The main frame's "navigate" events announce script-driven loads too.
void enable_navigate_events(WebKitWebView* web_view) {
    WebKitSettings* settings = webkit_web_view_get_settings(web_view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), "NavigationAPI") == 0) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
        }
    }
    webkit_feature_list_unref(features);
}

void connect_policy(View* view) {
    enable_navigate_events(view->web_view);
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), view);
    g_signal_connect(view->web_view, "create", G_CALLBACK(on_create), view);
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), view);
}

}  // namespace halvorin::framework::gtk
