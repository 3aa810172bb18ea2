#pragma once
// The plugin's side of remote notifications: the push sink's body, which keeps
// tokens and registration errors in MacPush for the launcher's push commands
// and opens the app of a notification the person opened.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/clock.hpp"
#include "halvorin/macos_push/push.hpp"

namespace halvorin::framework {
class App;
}  // namespace halvorin::framework

namespace halvorin::app_host {

inline constexpr std::chrono::milliseconds kPushedLinkPoll{250};
inline constexpr std::chrono::milliseconds kPushedLinkWait{20'000};

// What opening a notified app needs of the shell.
struct PushedLinkTarget {
    std::string apps_domain;
    std::function<bool(std::string_view slug)> app_known;  // the catalogue or the person's own apps list it
    std::function<void(const std::string& link)> route_link;
};

// The waiting clock; the process's real one unless a test hands in its own.
struct PollClock {
    std::function<MonoTime()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
PollClock real_poll_clock();

// Runs on its own thread: waits up to 20 s, asking every 250 ms, for the app to
// be known, then routes the app's page URL. A text that is not a slug, or a
// path the app URL refuses, is dropped.
void open_pushed_link(const PushedLinkTarget& target, std::string_view app, std::string_view path,
                      const PollClock& clock = real_poll_clock());

// Opens the app of an opened notification; runs on a thread of its own.
using PushedLinkOpener = std::function<void(const macos_push::push_event::Open&)>;

// The push sink's body, on the thread of the system's callback: a token or a
// registration error is kept in `push` and every waiter is woken; an opened
// notification starts a thread that runs `open_link`.
void on_push_event(MacPush& push, const macos_push::PushEvent& event, const PushedLinkOpener& open_link);

// Hands a link to link routing.
using LinkRouter = std::function<void(const framework::App&, const std::string& link)>;

// Opens a notified app with the app records of `app` and hands the link to `router`.
PushedLinkOpener pushed_link_opener(const framework::App& app, LinkRouter router);

// How long push_token waits for the system to deliver a device token.
inline constexpr std::chrono::milliseconds kPushTokenWait{10'000};

// Posts to the main thread a closure that asks the system for remote
// notifications (or to stop them); it does so only from an application bundle.
// The framework's text when the closure cannot be posted.
std::optional<std::string> post_push_registration(const framework::App& app,
                                                  macos_push::PushSystem& system = macos_push::system_push());
std::optional<std::string> post_push_unregistration(const framework::App& app,
                                                    macos_push::PushSystem& system = macos_push::system_push());

// Waits until the slot holds a token or an error, at most `limit` on the
// monotonic clock; gives the token when there is one at the end. Blocks.
std::optional<std::string> wait_for_push_token(MacPush& push, std::chrono::milliseconds limit);

// The set-up's push step: the sink (on_push_event, with open_pushed_link over
// the app records and `router`) and the installation. Gives the refusal text,
// which on this system is always "not running from an app bundle".
std::optional<std::string> install_mac_push(const framework::App& app, const std::shared_ptr<MacPush>& push,
                                            LinkRouter router,
                                            macos_push::PushSystem& system = macos_push::system_push(),
                                            macos_push::PushSinkSlot& slot = macos_push::push_sink());

}  // namespace halvorin::app_host
