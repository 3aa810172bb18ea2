#pragma once
// The policy handlers of a web view. The framework calls them on the main thread
// and waits for their answer; each is bound to its window when the window is built.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvorin::framework {

class App;

// A navigation about to happen. Only main-frame navigations reach a window's own
// navigation handler; loads inside frames are the page's business and are never
// sent anywhere else (the global navigation hook still sees them).
// The moment of the person's last key or button press in a window: a real
// input, which no page can make (a page's own events never reach the desktop).
using InputTime = std::chrono::steady_clock::time_point;

struct NavigationRequest {
    std::string url;
    bool main_frame = true;
    // The person's last input in the window, when it counts for this request:
    // none when there was none yet, or when the request may have come from a
    // frame (an input in the window's own page is not a frame's to spend).
    std::optional<InputTime> last_input;
    // The window's own document started this load (not a frame of any origin,
    // not a redirect of a load that such a frame started).
    bool by_own_document = false;
};
using NavigationHandler = std::function<bool(App&, const NavigationRequest&)>;  // true: load

// A page asks for a new window. The framework never makes one: the handler is
// told and the request is always refused.
struct WindowFeatures {
    std::optional<int> width;
    std::optional<int> height;
};
struct NewWindowRequest {
    std::string url;
    WindowFeatures features;
    std::optional<InputTime> last_input;  // as for a navigation
};
using NewWindowHandler = std::function<void(App&, const NewWindowRequest&)>;

// One web-permission kind per call.
enum class PermissionKind : std::uint8_t {
    microphone = 0,
    camera = 1,
    geolocation = 2,
    notifications = 3,
    clipboard_read = 4,
    display_capture = 5,
    midi = 6,
    sensors = 7,
    media_key_system_access = 8,
    local_fonts = 9,
    window_management = 10,
    pointer_lock = 11,
    automatic_downloads = 12,
    file_system_access = 13,
    autoplay = 14,
    other = 15,
};
std::string_view permission_kind_name(PermissionKind kind);

enum class PermissionDecision { allow, deny };

// A question answered later, once, on the main thread. A reply dropped without
// an answer (its window went, its handler forgot it) gives the safe answer.
template <class T>
class Reply {
public:
    Reply() = default;
    Reply(std::function<void(T)> give, T fallback)
        : state_(std::make_shared<State>(std::move(give), std::move(fallback))) {}
    void operator()(T answer) const {
        if (state_) state_->give(std::move(answer));
    }

private:
    struct State {
        State(std::function<void(T)> give_to, T fallback_answer)
            : to(std::move(give_to)), fallback(std::move(fallback_answer)) {}
        ~State() {
            if (to) to(std::move(fallback));
        }
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        void give(T answer) {
            auto taken = std::move(to);
            to = nullptr;
            if (taken) taken(std::move(answer));
        }
        std::function<void(T)> to;
        T fallback;
    };
    std::shared_ptr<State> state_;
};

struct PermissionRequest {
    PermissionKind kind = PermissionKind::other;
    std::optional<std::string> page_url;  // the web view's current page, when known
};
// The handler answers through the reply, at once or once a prompt is answered.
using PermissionHandler = std::function<void(App&, const PermissionRequest&, Reply<PermissionDecision>)>;

// Downloads: a request may go ahead (to a chosen path) or be cancelled; its end is
// reported once, with success false only when it failed (never for a cancel).
struct DownloadRequest {
    std::string url;
    std::string proposed_path;  // where the web view would save it
    std::optional<std::string> page_url;
};
struct DownloadDecision {
    bool proceed = false;
    std::optional<std::string> path;  // a changed destination
    static DownloadDecision cancel() { return {}; }
    static DownloadDecision to(std::string chosen) { return {true, std::move(chosen)}; }
};
struct DownloadFinish {
    std::string url;
    std::optional<std::string> path;
    bool success = false;
};
struct DownloadHandler {
    // Answered through the reply, at once or once the save dialog is answered.
    std::function<void(App&, const DownloadRequest&, Reply<DownloadDecision>)> requested;
    std::function<void(App&, const DownloadFinish&)> finished;
};

// The four handlers of a window; a missing handler gives the safe answer (cancel
// foreign navigations is the shell's job, so a missing navigation handler allows;
// a missing permission handler denies; a missing download handler cancels).
struct PolicyHandlers {
    NavigationHandler navigation;
    NewWindowHandler new_window;
    PermissionHandler permission;
    DownloadHandler download;
};

}  // namespace halvorin::framework
