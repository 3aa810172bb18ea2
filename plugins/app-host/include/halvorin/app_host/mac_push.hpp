#pragma once
// The plugin's side of remote notifications: the push sink's body, which keeps
// tokens and registration errors in MacPush for the launcher's push commands
// and opens the app of a notification the person opened.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "halvorin/core/clock.hpp"
#include "halvorin/macos_push/push.hpp"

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

}  // namespace halvorin::app_host
