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
// The rule fails closed: a main-frame document is shown only when the handler
// allowed its load, at its navigation or at its response. A main-frame load a
// frame of another origin started (its `top.location`) is announced by nobody,
// and however many frames load meanwhile, its response is judged.
//
// Downloads are not navigations: a link with a `download` attribute is not
// announced as a load (WebKit saves what it loads), and the main frame's load of
// a blob: or data: URL waits for its response: a file the view cannot show is
// saved there, so the download handler, not the navigation handler, judges it.
// A data: URL carries no origin, so the main frame announces the data: downloads
// it starts; one it did not start is a frame's, and is not saved as the page's.
//
// A blank document is never judged at a response (it has none): one that the
// handler did not allow is left for the page before it as soon as it commits.
//
// The window's initialization scripts (the shell's descriptor and bridge, the
// launcher's command channel) run only in documents of the origin of the
// window's first page: a document of another origin, a blob: or data: document
// and a blank one get none of them.

#include <algorithm>
#include <cstring>

#include "impl.hpp"

namespace halvorin::framework::gtk {

namespace {

constexpr const char* kWorld = "__HALVORIN_IPC_world";
constexpr const char* kChannel = "__HALVORIN_IPC_nav";
constexpr const char* kDownloadChannel = "__HALVORIN_IPC_download";
constexpr const char* kPrintChannel = "__HALVORIN_IPC_print";
// The prints a window's main frame asked for, kept with its web view.
constexpr const char* kMainPrintsKey = "halvorin-main-prints";

// Runs in the main frame's page world, before the page's own scripts: its
// print() tells the isolated world first, by a DOM event on its own document,
// which no frame of another origin can reach. (The page may send the event
// itself; it could print itself anyway.)
constexpr const char* kPrintScript =
    "(function(){var p=window.print;if(typeof p!=='function')return;"
    "window.print=function(){document.dispatchEvent(new Event('__halvorin-print'));return p.apply(window,arguments)}"
    "})();";
// The data: downloads a window's main frame started (announced, or its own
// response turned into a file), kept with its web view.
constexpr const char* kMainDownloadsKey = "halvorin-main-downloads";

// Runs in the main frame's isolated world: DOM events are shared, globals are not.
constexpr const char* kAnnounceScript =
    "(function(){var h=window.webkit.messageHandlers;"
    "var once=function(c){var last='',at=0;return function(u){u=String(u);var n=Date.now();"
    "if(u===last&&n-at<1000)return;last=u;at=n;try{h[c].postMessage(u)}catch(e){}}};"
    "var post=once('__HALVORIN_IPC_nav'),save=once('__HALVORIN_IPC_download');"
    "if(window.navigation&&window.navigation.addEventListener)window.navigation.addEventListener('navigate',"
    "function(e){if(!e.destination||e.destination.sameDocument)return;"
    "if(e.downloadRequest==null)post(e.destination.url);else save(e.destination.url)});"
    "var self=function(t){t=(t||'').toLowerCase();return t===''||t==='_self'||t==='_top'||t==='_parent'};"
    "document.addEventListener('click',function(e){var n=e.target;while(n&&!(n.href&&n.localName&&"
    "(n.localName==='a'||n.localName==='area')))n=n.parentNode;if(!n)return;"
    "if(n.hasAttribute('download'))save(n.href);else if(self(n.target))post(n.href)},true);"
    "document.addEventListener('submit',function(e){var f=e.target;if(f&&f.action&&self(f.target))post(f.action)},"
    "true);document.addEventListener('__halvorin-print',function(){try{h.__HALVORIN_IPC_print.postMessage('')}"
    "catch(e){}},true)})();";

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

std::string message_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) return {};
    char* text = jsc_value_to_string(value);
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

void on_announce(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    std::string url = message_text(result);
    if (!url.empty()) static_cast<View*>(data)->expected_main.remember(url);
}

KnownLoads* main_downloads(WebKitWebView* web_view) {
    return static_cast<KnownLoads*>(g_object_get_data(G_OBJECT(web_view), kMainDownloadsKey));
}

void remember_main_download(View* view, const std::string& url) {
    if (scheme_of(url) != "data") return;
    if (KnownLoads* known = main_downloads(view->web_view)) known->remember(url);
}

void on_announce_download(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    remember_main_download(static_cast<View*>(data), message_text(result));
}

int* main_prints(WebKitWebView* web_view) { return static_cast<int*>(g_object_get_data(G_OBJECT(web_view), kMainPrintsKey)); }

// The message comes before the print request it announces (one connection,
// in order).
void on_announce_print(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    // At most a few outstanding: a page cannot bank prints for a frame to use.
    if (int* count = main_prints(static_cast<View*>(data)->web_view); count != nullptr && *count < 4) ++*count;
}

void forget_prints(gpointer data) { delete static_cast<int*>(data); }

// The person's input in the window counts only for a load its own document
// started: an input in the app's page is never a frame's to spend.
bool judge(View* view, const std::string& url, bool main_frame, bool by_own_document) {
    NavigationRequest request;
    request.url = url;
    request.main_frame = main_frame;
    request.by_own_document = by_own_document;
    if (by_own_document) request.last_input = view->last_input;
    return view->impl->host->on_navigation(view->label, request);
}

gboolean decide_navigation(View* view, WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    const bool announced = view->expected_main.take(url);
    bool main_frame = announced;
    bool by_own_document = announced;
    if (main_frame && carries_its_content(url)) {
        // Nothing is fetched: whether it is a page or a file shows at its
        // response, where a page is judged.
        webkit_policy_decision_use(policy);
        return TRUE;
    }
    // A hop of the main frame's load, asked before its request is sent.
    // Its own document started it when the load it continues was one it announced.
    if (!main_frame && view->main_provisional && webkit_navigation_action_is_redirect(action)) {
        main_frame = true;
        by_own_document = view->main_load_by_document;
    }
    // Nothing to fetch (mailto: and the like): only the main frame's handler can
    // say what it means. A frame's blank document and every load WebKit fetches
    // go ahead as a frame's: if it is the main frame's, its response is judged.
    if (!main_frame && scheme_of(url) != "about" && !fetchable(view, url)) main_frame = true;
    if (judge(view, url, main_frame, by_own_document)) {
        if (main_frame) view->approved_main.remember(url);
        // The next main-frame load to start is this one, unless another is
        // let through first (a frame's top.location is allowed as a frame's).
        if (!webkit_navigation_action_is_redirect(action)) view->next_load_by_document = announced;
        webkit_policy_decision_use(policy);
    } else {
        webkit_policy_decision_ignore(policy);
    }
    return TRUE;
}

gboolean decide_response(View* view, WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    switch (main_response(view->approved_main, url, webkit_response_policy_decision_is_mime_type_supported(decision))) {
        case MainResponse::download:
            // The download handler judges it: this one the main frame started.
            remember_main_download(view, url);
            return FALSE;
        case MainResponse::show:
            return FALSE;
        case MainResponse::judge:
            break;
    }
    // Nobody announced it: a frame may have started it.
    if (judge(view, url, true, false)) return FALSE;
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
            view->impl->host->on_new_window(view->label, NewWindowRequest{url, {}, view->last_input});
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(view, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    }
    return FALSE;
}

// A blank document has no response to judge. A frame of another origin that
// the person has used may send the window to one, which takes the frame's
// origin: unless the window's handler allowed it, the page before it comes back.
void refuse_unjudged_blank(View* view) {
    const char* uri = webkit_web_view_get_uri(view->web_view);
    if (uri == nullptr || scheme_of(uri) != "about" || view->approved_main.take(uri)) return;
    if (webkit_web_view_can_go_back(view->web_view)) webkit_web_view_go_back(view->web_view);
}

// The main frame's load state: between its start and its commit, redirects
// WebKit asks about are its hops.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    view->main_provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
    if (event == WEBKIT_LOAD_STARTED) view->main_load_by_document = view->next_load_by_document;
    if (event == WEBKIT_LOAD_COMMITTED) refuse_unjudged_blank(view);
}

void forget_known_loads(gpointer data) { delete static_cast<KnownLoads*>(data); }

gboolean note_input(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (is_activation(event, view->held_keys)) view->last_input = std::chrono::steady_clock::now();
    return FALSE;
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

MainResponse main_response(KnownLoads& approved, const std::string& url, bool viewable) {
    if (carries_its_content(url) && !viewable) return MainResponse::download;
    if (approved.take(url)) return MainResponse::show;
    // Not judged yet: started by a frame, announced by no one, or its approval
    // pushed out by later ones. Judged now, before anything of it is shown.
    return MainResponse::judge;
}

void expect_main_load(View* view, const std::string& url) { view->expected_main.remember(url); }

// "scheme://host/*": WebKit's pattern for the documents of the URL's origin
// (any port); none for a URL without a host.
std::optional<std::string> origin_pattern(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return std::nullopt;
    std::optional<std::string> pattern;
    const char* host = g_uri_get_host(uri);
    if (host != nullptr && *host != '\0') pattern = std::string(g_uri_get_scheme(uri)) + "://" + host + "/*";
    g_uri_unref(uri);
    return pattern;
}

WebKitUserContentManager* make_content_manager(View* view, const std::vector<std::string>& init_scripts,
                                               const std::string& first_url) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A window whose first page has no origin to name gets no scripts at all.
    if (auto pattern = origin_pattern(first_url)) {
        const gchar* allowed[] = {pattern->c_str(), nullptr};
        for (const auto& source : init_scripts) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
    }
    WebKitUserScript* printing = webkit_user_script_new(kPrintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, printing);
    webkit_user_script_unref(printing);
    WebKitUserScript* announce =
        webkit_user_script_new_for_world(kAnnounceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, announce);
    webkit_user_script_unref(announce);
    std::string signal = std::string("script-message-received::") + kChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_announce), view);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kChannel, kWorld);
    std::string download_signal = std::string("script-message-received::") + kDownloadChannel;
    g_signal_connect(content, download_signal.c_str(), G_CALLBACK(on_announce_download), view);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kDownloadChannel, kWorld);
    std::string print_signal = std::string("script-message-received::") + kPrintChannel;
    g_signal_connect(content, print_signal.c_str(), G_CALLBACK(on_announce_print), view);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kPrintChannel, kWorld);
    return content;
}

std::optional<bool> main_frame_asked_to_print(WebKitWebView* web_view) {
    int* count = web_view != nullptr ? main_prints(web_view) : nullptr;
    if (count == nullptr) return std::nullopt;
    if (*count == 0) return false;
    --*count;
    return true;
}

std::optional<bool> main_frame_started_download(WebKitWebView* web_view, const std::string& url) {
    KnownLoads* known = web_view != nullptr ? main_downloads(web_view) : nullptr;
    if (known == nullptr) return std::nullopt;
    return known->take(url);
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
    g_object_set_data_full(G_OBJECT(view->web_view), kMainDownloadsKey, new KnownLoads, forget_known_loads);
    g_object_set_data_full(G_OBJECT(view->web_view), kMainPrintsKey, new int(0), forget_prints);
    enable_navigate_events(view->web_view);
    g_signal_connect(view->web_view, "key-press-event", G_CALLBACK(note_input), view);
    g_signal_connect(view->web_view, "key-release-event", G_CALLBACK(note_input), view);
    g_signal_connect(view->web_view, "focus-out-event", G_CALLBACK(note_input), view);
    g_signal_connect(view->web_view, "button-press-event", G_CALLBACK(note_input), view);
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), view);
    g_signal_connect(view->web_view, "create", G_CALLBACK(on_create), view);
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(on_load_changed), view);
}

// A real input, as a browser's user activation counts it: a new press of a key
// other than Escape or a lone modifier (not the auto-repeat of a held one), or
// a button press. Never an event of a page. Releases and the loss of the
// keyboard only keep `held` up to date.
bool is_activation(const GdkEvent* event, HeldKeys& held) {
    switch (event->type) {
        case GDK_KEY_PRESS:
            return held.press(event->key.hardware_keycode) && event->key.keyval != GDK_KEY_Escape &&
                   !event->key.is_modifier;
        case GDK_KEY_RELEASE: held.release(event->key.hardware_keycode); return false;
        case GDK_FOCUS_CHANGE: held.clear(); return false;
        case GDK_BUTTON_PRESS: return true;
        default: return false;
    }
}

}  // namespace halvorin::framework::gtk
