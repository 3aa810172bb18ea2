// Link routing as the deep-link handler runs it: one link routed on a thread
// of its own in a headless shell with the app host set up, a cached catalogue
// (a plain app, one marked for an update, a web tool) and the launcher open.
// Whatever the text, only the product's own https pages reach the browser or
// a window, an app window opens on its own origin, and a missed link is a slug.
//
// Input: one byte of flags (1: a hand-off token is stored, 2: no catalogue is
// cached, 4: the rest is a later launch as the single-instance channel carries
// it, whose "halvorin" arguments are routed), then the link text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flows_support.hpp"
#include "halvorin/app_host/links.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/framework/deep_links.hpp"
#include "halvorin/framework/single_instance.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;

using namespace halvorin;
using namespace halvorin::app_host;

testing::FlowApp& shell() {
    static testing::FlowApp flow = [] {
        auto started = testing::start_flow_app();
        started.open_window(std::string(kLauncherLabel), "halvorin-asset://localhost/index.html");
        return started;
    }();
    return flow;
}

bool is_product_page(const AppHostConfig& config, std::string_view text) {
    auto url = Url::parse(text);
    return url && is_site_link(config, *url);
}

void set_flags(testing::FlowApp& flow, std::uint8_t flags) {
    {
        std::lock_guard lock(flow.state().handoff.mutex);
        if ((flags & 1) != 0) {
            flow.state().handoff.value = HandoffSlot{"v1.aaaaaaaa.bbbbbbbbb.1Ab-9_z", 1'700'000'000'000};
        } else {
            flow.state().handoff.value.reset();
        }
    }
    if ((flags & 2) != 0) {
        flow.drop_catalog();
    } else {
        flow.cache_catalog();
    }
    std::lock_guard lock(flow.app().state().get<MissedLinkInbox>().slot.mutex);
    flow.app().state().get<MissedLinkInbox>().slot.value.reset();
}

// The links of a later launch as the deep-link event carries them; the wire
// form is exact, so what decodes encodes back to the same bytes.
std::vector<std::string> launch_links(std::string_view bytes) {
    auto launch = framework::decode_launch(bytes);
    if (!launch) return {};
    check(framework::encode_launch(*launch) == bytes);
    auto payload = json::parse_strict(framework::deep_link_payload(framework::links_in_args(launch->args, {"halvorin"})));
    check(payload.ok() && payload->is_array());
    std::vector<std::string> links;
    for (const auto& item : *payload) links.push_back(item.get<std::string>());
    return links;
}

}  // namespace

// The stand-ins record every opened page and window call, so the heap grows
// with each routed link and the per-run leak check would scan the whole heap
// every time; leaks are looked for by the other targets.
extern "C" int __lsan_is_turned_off() { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    testing::FlowApp& flow = shell();
    const AppHostConfig& config = flow.state().config;
    set_flags(flow, data[0]);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> links = (data[0] & 4) != 0 ? launch_links(text) : std::vector<std::string>{std::string(text)};
    const std::size_t opened_before = flow.opener->opened().size();

    for (const auto& link : links) std::thread([&] { route_link(flow.app(), link); }).join();

    const auto opened = flow.opener->opened();
    for (std::size_t i = opened_before; i < opened.size(); ++i) check(is_product_page(config, opened[i]));
    for (const auto& label : flow.app().window_labels()) {
        if (label == kLauncherLabel) continue;
        auto window = flow.backend().window(label);
        check(window && !window->history.empty() && is_product_page(config, window->history.front()));
        if (check_slug(label) == label) {
            check(window->history.front().starts_with(app_origin(config.apps_domain, label) + "/"));
        }
        (void)flow.app().window(label)->destroy();
    }
    {
        auto& inbox = flow.app().state().get<MissedLinkInbox>();
        std::lock_guard lock(inbox.slot.mutex);
        if (inbox.slot.value) check(check_slug(*inbox.slot.value) == *inbox.slot.value);
    }
    return 0;
}
