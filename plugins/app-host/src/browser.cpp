/*
 * Opens addresses in the system browser through the opener held in the app's state. There are two
 * ways: open_in_browser does the blocking call on another thread and gives its result to the
 * caller, while launch_system_browser checks the address first, returns without waiting and
 * reports a failure only on stderr.
 */
#include "halvorin/app_host/browser.hpp"

#include <cstdio>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/links.hpp"

namespace halvorin::app_host {

namespace {

Result<void, std::string> open_with_opener(const framework::App& app, const std::string& url) {
    auto opener = app.state().shared<framework::Opener>();
    if (!opener) return err(std::string("no opener is available"));
    auto opened = opener->open_url(url);
    if (!opened) return err(opened.error().text);
    return Ok{};
}

void print_browser_failure(const std::string& text) {
    std::fprintf(stderr, "app-host: could not open the system browser: %s\n", text.c_str());
}

}  // namespace

framework::Task<Result<void, HostError>> open_in_browser(const framework::App& app, std::string url) {
    // The task may run after the caller has returned, so the closure owns its copy of the app
    // handle and the address.
    return app.runtime().spawn_blocking([app, url = std::move(url)] { return open_in_browser_here(app, url); });
}

Result<void, HostError> open_in_browser_here(const framework::App& app, const std::string& url) {
    auto opened = open_with_opener(app, url);
    if (!opened) return err(HostError::failed(opened.error()));
    return Ok{};
}

void launch_system_browser(const framework::App& app, const Url& url) {
    const AppHostConfig& config = app.state().get<AppHostState>().config;
    // Outside macOS a pricing or account page is silently not opened; on macOS this check is
    // skipped.
    if (config.platform != Platform::macos &&
        is_pricing_or_account_page(config.service_domain, false, url.href())) {
        return;
    }
    // Any other scheme is dropped without a message, before the opener is looked up.
    if (url.scheme() != "https") return;
    auto opener = app.state().shared<framework::Opener>();
    if (!opener) {
        print_browser_failure("no opener is available");
        return;
    }
    // The launch may end after this returns (it never holds up the main
    // thread); its outcome comes back here.
    opener->open_url_async(url.href(), [](framework::Result<void> outcome) {
        if (!outcome) print_browser_failure(outcome.error().text);
    });
}

}  // namespace halvorin::app_host
