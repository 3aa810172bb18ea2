#pragma once
// Remote notifications: what the system reports (a device token, a failed
// registration, an opened notification) becomes a PushEvent handed to the one
// push sink of the process. The Objective-C side only exists on macOS; it
// reaches this code through PushSystem and the functions below.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "halvorin/core/json.hpp"

namespace halvorin::macos_push {

// The variants of PushEvent; their own namespace keeps the short names apart.
namespace push_event {
struct Token {
    std::string hex;  // two lower-case hex digits per byte, in byte order
    friend bool operator==(const Token&, const Token&) = default;
};
struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
};
struct Open {
    std::string app;
    std::string path;
    friend bool operator==(const Open&, const Open&) = default;
};
}  // namespace push_event
using PushEvent = std::variant<push_event::Token, push_event::Error, push_event::Open>;

// Notifications that arrive while the shell is in front: sound (2), list (8)
// and banner (16); the badge is left alone.
inline constexpr std::uint32_t kForegroundPresentationOptions = 2 | 8 | 16;

// The system's identifier of the dismiss action.
inline constexpr std::string_view kDismissActionIdentifier = "com.apple.UNNotificationDismissActionIdentifier";

inline constexpr std::string_view kTokenSelector = "application:didRegisterForRemoteNotificationsWithDeviceToken:";
inline constexpr std::string_view kFailureSelector = "application:didFailToRegisterForRemoteNotificationsWithError:";

// The device token's bytes as text: 0x0a 0xff gives "0aff".
std::string token_hex(std::string_view bytes);

// A device token arrived; nothing when the system gave no token object.
std::optional<PushEvent> token_event(const std::optional<std::string>& token_bytes);
// Registration failed; the system's description, or "unknown error" without one.
PushEvent registration_failure_event(const std::optional<std::string>& description);

// What the notification centre tells about a notification the person acted on.
struct NotificationResponse {
    std::string action_identifier;
    json::Json user_info = json::Json::object();  // the notification content's user info
};

// An Open event for any action but dismiss, when the user info has a string
// "app"; "path" when it is a string, else "/".
std::optional<PushEvent> response_to_event(const NotificationResponse& response);

// A bundle with an identifier whose path ends in ".app".
bool running_from_app_bundle(const std::optional<std::string>& bundle_identifier, std::string_view bundle_path);

using PushSink = std::function<void(const PushEvent&)>;

// The push sink: set at most once, then only read, from any thread.
class PushSinkSlot {
public:
    struct ProcessWide {};

    constexpr PushSinkSlot() = default;
    constexpr explicit PushSinkSlot(ProcessWide) : process_wide_(true) {}
    ~PushSinkSlot();
    PushSinkSlot(const PushSinkSlot&) = delete;
    PushSinkSlot& operator=(const PushSinkSlot&) = delete;

    // False, and the sink is dropped, when one was set before.
    bool set(PushSink sink);
    bool is_set() const noexcept { return value_.load(std::memory_order_acquire) != nullptr; }
    // Hands the event to the sink; before a sink is set it is dropped.
    void send(const PushEvent& event) const;

private:
    std::atomic<const PushSink*> value_{nullptr};
    bool process_wide_ = false;
};

PushSinkSlot& push_sink() noexcept;

void send_push_event(const PushEvent& event, const PushSinkSlot& slot = push_sink());

// The parts of the system the installation uses.
class PushSystem {
public:
    virtual ~PushSystem() = default;
    // The main bundle's identifier and path (a bundle without a path is a
    // broken invariant of the system side).
    virtual std::optional<std::string> bundle_identifier() = 0;
    virtual std::string bundle_path() = 0;
    virtual bool has_app_delegate() = 0;
    // Adds one of the two callbacks to the delegate's class; false when the
    // class already implements the selector (its own method stays).
    virtual bool add_delegate_method(std::string_view selector) = 0;
    // Makes one notification-centre delegate and hands it to the centre.
    virtual void install_center_delegate() = 0;
    // Asks the system for a device token, or to stop sending pushes; on the main
    // thread only.
    virtual void register_for_remote_notifications() = 0;
    virtual void unregister_for_remote_notifications() = 0;
};

// The system of this build: no application bundle exists outside macOS.
PushSystem& system_push();

// The installation, in order; gives the refusal text when it stops:
// "not on the main thread", "not running from an app bundle",
// "already installed" or "the app has no delegate yet".
std::optional<std::string> install_push_glue(bool on_main_thread, PushSink sink, PushSystem& system = system_push(),
                                             PushSinkSlot& slot = push_sink());

}  // namespace halvorin::macos_push
