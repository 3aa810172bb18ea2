/*
 * Connects push events to the rest of the host. Events enter through the sink made by
 * install_mac_push: tokens and errors go into MacPush's slot and wake waiters, and taps are routed
 * as links on a thread of their own. Registration requests travel the other way, posted to the
 * app's loop. The slot's mutex guards token and error, and wait_for_push_token sleeps on its
 * condition until one of them is set.
 */
#include "halvorin/app_host/mac_push.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <variant>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/backend.hpp"

namespace halvorin::app_host {

PollClock real_poll_clock() {
    return PollClock{now_mono, [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
}

void open_pushed_link(const PushedLinkTarget& target, std::string_view app, std::string_view path,
                      const PollClock& clock) {
    // A name that is no valid slug ends the tap silently, before any waiting.
    auto slug = check_slug(app);
    if (!slug) return;
    // The wait is measured from here. A known app is found on the first check without sleeping,
    // and when the time is up routing goes ahead anyway.
    const MonoTime started = clock.now();
    // The catalogue may still be on its way when the shell was started by the tap.
    while (!target.app_known(*slug) && clock.now() - started < kPushedLinkWait) clock.sleep(kPushedLinkPoll);
    auto url = app_page_url(target.apps_domain, *slug, path);
    if (!url) return;
    // An app still unknown is kept as a missed link (or dropped) by link routing.
    target.route_link(url->href());
}

// Token and error share one slot. A token clears the error, while an error leaves an earlier token
// usable.
void on_push_event(MacPush& push, const macos_push::PushEvent& event, const PushedLinkOpener& open_link) {
    if (const auto* token = std::get_if<macos_push::push_event::Token>(&event)) {
        {
            // The inner scope releases the mutex before notify_all, so a woken waiter can take it
            // at once.
            std::lock_guard hold(push.slot.mutex);
            push.slot.value.token = token->hex;
            push.slot.value.error.reset();
        }
        push.cond.notify_all();
    } else if (const auto* failure = std::get_if<macos_push::push_event::Error>(&event)) {
        std::fprintf(stderr, "APNs registration failed: %s\n", failure->text.c_str());
        {
            std::lock_guard hold(push.slot.mutex);
            push.slot.value.error = failure->text;  // a token already received is kept
        }
        push.cond.notify_all();
    } else if (const auto* opened = std::get_if<macos_push::push_event::Open>(&event)) {
        try {
            // Opening may sleep while it waits for the catalogue, so it must not hold up the
            // thread that delivers events. The event is copied because the reference ends with
            // this call.
            std::thread([open_link, opened = *opened] { open_link(opened); }).detach();
        } catch (const std::exception&) {
            HALVORIN_PANIC("failed to spawn thread");
        }
    }
}

PushedLinkOpener pushed_link_opener(const framework::App& app, LinkRouter router) {
    return [app, router = std::move(router)](const macos_push::push_event::Open& opened) {
        // Looked up when a tap arrives, not when the opener is made, so AppHostState need only be
        // managed by then.
        const auto& state = app.state().get<AppHostState>();
        // The lambdas borrow state, app and router, which is sound because the target is used only
        // within this call.
        PushedLinkTarget target{
            state.config.apps_domain,
            [&state](std::string_view slug) { return find_app(state, slug).has_value(); },
            [&app, &router](const std::string& link) {
                if (router) router(app, link);
            },
        };
        open_pushed_link(target, opened.app, opened.path);
    };
}

namespace {

// An empty result means the request was posted, not that it was carried out. The posted lambda
// refers to system, which must live until it has run.
std::optional<std::string> post_to_bundle(const framework::App& app, macos_push::PushSystem& system, bool on) {
    bool posted = app.post([&system, on] {
        // Outside an app bundle the request is skipped without a word to the caller, who then sees
        // no token arrive.
        if (!macos_push::running_from_app_bundle(system.bundle_identifier(), system.bundle_path())) return;
        if (on) {
            system.register_for_remote_notifications();
        } else {
            system.unregister_for_remote_notifications();
        }
    });
    if (!posted) return std::string(framework::kLoopGoneText);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> post_push_registration(const framework::App& app, macos_push::PushSystem& system) {
    return post_to_bundle(app, system, true);
}

std::optional<std::string> post_push_unregistration(const framework::App& app, macos_push::PushSystem& system) {
    return post_to_bundle(app, system, false);
}

// Returns the token whatever ended the wait, so a timeout, or an error without a token, gives no
// value.
std::optional<std::string> wait_for_push_token(MacPush& push, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(push.slot.mutex);
    // The fixed deadline holds across wake-ups: a notify that leaves the slot empty sends the
    // waiter back for the remaining time only.
    push.cond.wait_until(lock, deadline, [&] { return push.slot.value.token || push.slot.value.error; });
    return push.slot.value.token;
}

std::optional<std::string> install_mac_push(const framework::App& app, const std::shared_ptr<MacPush>& push,
                                            LinkRouter router, macos_push::PushSystem& system,
                                            macos_push::PushSinkSlot& slot) {
    PushedLinkOpener open_link = pushed_link_opener(app, std::move(router));
    // The sink shares ownership of push, so an event that comes late still finds the object alive.
    macos_push::PushSink sink = [push, open_link = std::move(open_link)](const macos_push::PushEvent& event) {
        on_push_event(*push, event, open_link);
    };
    return macos_push::install_push_glue(app.is_main_thread(), std::move(sink), system, slot);
}

}  // namespace halvorin::app_host
