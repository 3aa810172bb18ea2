#include "halvorin/app_host/mac_push.hpp"

#include <thread>

#include "halvorin/core/links.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::app_host {

PollClock real_poll_clock() {
    return PollClock{now_mono, [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
}

void open_pushed_link(const PushedLinkTarget& target, std::string_view app, std::string_view path,
                      const PollClock& clock) {
    auto slug = check_slug(app);
    if (!slug) return;
    const MonoTime started = clock.now();
    // The catalogue may still be on its way when the shell was started by the tap.
    while (!target.app_known(*slug) && clock.now() - started < kPushedLinkWait) clock.sleep(kPushedLinkPoll);
    auto url = app_page_url(target.apps_domain, *slug, path);
    if (!url) return;
    // An app still unknown is kept as a missed link (or dropped) by link routing.
    target.route_link(url->href());
}

}  // namespace halvorin::app_host
