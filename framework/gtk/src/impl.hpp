#pragma once
// The GTK backend's insides, shared by its source files.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/gtk/held_keys.hpp"
#include "halvorin/framework/gtk/own_load.hpp"

namespace halvorin::framework::gtk {

// Loads kept in the order they became known, each used once. At most 64: when
// full, the oldest (an announcement no load followed) makes room. Nothing may
// pass for want of an entry: a load whose entry was pushed out is judged again.
class KnownLoads {
public:
    void remember(const std::string& url);
    bool empty() const { return urls_.empty(); }
    // Takes the oldest entry for `url`, also when the two differ by a trailing "/".
    bool take(const std::string& url);

private:
    bool take_exact(const std::string& url);
    std::deque<std::string> urls_;
};

// The page asked whether it may go (leave.cpp).
struct LeaveQuestion {
    std::vector<std::function<void(bool)>> answers;  // empty: nothing asked
    unsigned round = 0;        // counts questions, so late replies find theirs settled
    bool asked = false;        // put to the page (it waits while a prompt is up)
    bool closing_now = false;  // inside webkit_web_view_try_close
    bool said_close = false;   // WebKit said "close" before the page's reply
    bool prompted = false;     // the leave prompt was shown for this question
    bool stuck = false;        // the person closed the page that did not answer
};

// What waits for the page, and the shell's prompts over it (leave.cpp).
struct PageWait {
    guint deadline = 0;                  // until the page's first answer
    GtkWidget* leave_prompt = nullptr;   // the page asks before it goes, whatever left it
    GtkWidget* not_responding = nullptr; // the person is asked about a silent page
    bool reload_asked = false;           // the person's reload: its script has not run yet
    // Reloads, navigations and questions that came while a prompt was up.
    std::vector<std::function<void()>> after_prompt;
};

// What the main frame's main resource gets at its response: passed on as a
// file (a blob: or data: URL the view cannot show, for the download handler),
// shown (its load was allowed: the approval is used up), or judged now.
enum class MainResponse { download, show, judge };
MainResponse main_response(KnownLoads& approved, const std::string& url, bool viewable);

// One window with its web view.
struct View {
    std::string label;
    // Names this view apart from any later one of the same label.
    unsigned long serial = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;
    GtkBackend::Impl* impl = nullptr;
    bool fullscreen = false;
    // Main-frame loads known before WebKit asks: our own loads and the links and
    // forms the main frame announced. Each is used once.
    KnownLoads expected_main;
    // Main-frame loads the navigation handler allowed. A main-frame document
    // whose load is not here is judged at its response, before it is shown, so
    // loads of frames (which never enter) cannot push an approval out or let a
    // load through unjudged.
    KnownLoads approved_main;
    // The person's last key or button press in the window.
    std::optional<InputTime> last_input;
    HeldKeys held_keys;  // keys down now: their repeats are not new input
    // Who started the main frame's load under way: its own document (an
    // announced load) or not; and the same for the next load to start.
    bool main_load_by_document = false;
    bool next_load_by_document = false;
    // The main frame has a load between its start and its commit: a redirect
    // WebKit asks about meanwhile is one of its hops.
    bool main_provisional = false;
    LeaveQuestion leave;
    PageWait wait;
    std::optional<OwnLoad> own_load;
    bool ending_stuck_process = false;  // the process end is the person's choice, not a crash
};

// The appearance the application chose, and the desktop's colour scheme it
// follows when it chose none (theme.cpp). Main thread only.
struct AppearanceWatch {
    AppearanceWatch();
    ~AppearanceWatch();
    AppearanceWatch(const AppearanceWatch&) = delete;
    AppearanceWatch& operator=(const AppearanceWatch&) = delete;

    // Puts GTK's settings, which web views follow, in the chosen or the desktop's scheme.
    void apply();
    // Dark, light, or nothing when the desktop states no preference.
    std::optional<bool> desktop_dark() const;

    std::optional<Theme> chosen;  // none: follow the desktop
    GCancellable* cancel = nullptr;
    GDBusConnection* bus = nullptr;
    guint portal_subscription = 0;
    bool portal_known = false;  // the settings portal answered or reported a change
    std::optional<bool> portal_dark;
    GSettings* gnome = nullptr;  // GNOME's interface settings, when installed
    GtkCssProvider* forced_variant = nullptr;  // laid over a theme GTK_THEME forces (GTK's own, not ours)
};

struct GtkBackend::Impl {
    BackendHost* host = nullptr;
    std::thread::id main_thread;
    WebKitWebContext* context = nullptr;
    WebKitWebsiteDataManager* data_manager = nullptr;
    GMainLoop* loop = nullptr;
    std::map<std::string, std::unique_ptr<View>> views;
    // The same views by their web view, for the requests of private schemes.
    std::unordered_map<WebKitWebView*, View*> by_web_view;
    std::vector<std::string> order;  // labels in creation order
    std::set<std::string> schemes;   // registered private schemes
    std::vector<WebViewObserver> observers;
    std::atomic<bool> loop_done{false};
    // Made by the first appearance the application sets (theme.cpp).
    std::unique_ptr<AppearanceWatch> appearance;
    int exit_code = 0;
    std::vector<guint> signal_sources;  // SIGTERM, SIGINT, SIGHUP on the loop
    bool loop_started = false;          // main thread only
    bool stop_waiting = false;          // a stop signal came before the loop ran

    View* find(const std::string& label) const {
        auto found = views.find(label);
        return found == views.end() ? nullptr : found->second.get();
    }
    View* find(WebKitWebView* web_view) const {
        auto found = by_web_view.find(web_view);
        return found == by_web_view.end() ? nullptr : found->second;
    }
    bool is_main() const { return std::this_thread::get_id() == main_thread; }
    bool post(std::function<void()> work);
    // The shell's own load and reload, once no prompt holds the page.
    Result<void> navigate_now(const std::string& label, const std::string& target);
    Result<void> reload_now(const std::string& label);
};

// Navigation policy (policy.cpp).
void connect_policy(View* view);
// Whether a key or button event is a person's activation of the page; key
// releases and focus changes keep `held` up to date.
bool is_activation(const GdkEvent* event, HeldKeys& held);
void expect_main_load(View* view, const std::string& url);
// The window's scripts run only in documents of the origin of `first_url`.
WebKitUserContentManager* make_content_manager(View* view, const std::vector<std::string>& init_scripts,
                                               const std::string& first_url);
// Whether the main frame of a window's web view started this data: download
// itself; none for a web view that is not a window's (nothing is known of it).
std::optional<bool> main_frame_started_download(WebKitWebView* web_view, const std::string& url);
// Whether the main frame of a window's web view asked for the print WebKit
// asks about now (its print() announced it; a frame's never is); none for a
// web view that is not a window's.
std::optional<bool> main_frame_asked_to_print(WebKitWebView* web_view);

// Asking the page whether it may go, and the person about a page that does
// not answer (leave.cpp).
void connect_leave(View* view);
unsigned long next_view_serial();
void ask_page_to_leave(View* view, std::function<void(bool)> answer);
// The person's reload: `script` run in the page reloads it; a page that does
// not run it within the wait is the person's to wait for or reload.
void ask_page_to_reload(View* view, const std::string& script);
// The shell's prompt over the page, if one is up.
GtkWidget* prompt_over(View* view);
// Whether a prompt holds the page; `later` then runs once none does.
bool wait_for_prompt(View* view, std::function<void()> later);
// The open question of a view that goes: its answers, to be given true.
std::vector<std::function<void(bool)>> drop_leave_question(View* view);

// The shell's own loads (own_loads.cpp).
void connect_own_loads(View* view);
void start_own_load(View* view, const std::string& url, bool reload);
// The person kept the page at its prompt: the load that asked is not ours to finish.
void forget_own_load(View* view);

// Private schemes (schemes.cpp).
void register_private_scheme(GtkBackend::Impl* impl, const std::string& scheme);

}  // namespace halvorin::framework::gtk
