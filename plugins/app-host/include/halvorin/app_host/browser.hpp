#pragma once
// Handing pages the shell does not show itself to the system browser.

#include <string>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/opener.hpp"

namespace halvorin::app_host {

// Asks the desktop's opener (the framework::Opener service) for the URL on the
// run time's blocking pool; the task ends once the request is handed over. A
// failure carries the opener's error text.
framework::Task<Result<void, HostError>> open_in_browser(const framework::App& app, std::string url);
// The same hand-over on the calling thread, for callers already on the
// blocking pool.
Result<void, HostError> open_in_browser_here(const framework::App& app, const std::string& url);

// Opens an https URL in the system browser, except the service's pricing and
// account pages on platforms other than macos; other schemes are ignored. A
// failure is printed, not reported, once the launch's outcome is known. The
// opener never waits for the browser, so the main thread may call this.
void launch_system_browser(const framework::App& app, const Url& url);

}  // namespace halvorin::app_host
