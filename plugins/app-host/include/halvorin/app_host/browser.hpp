#pragma once
// Handing pages the shell does not show itself to the system browser.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

// The desktop's opener: hands a URL to the default handler for its scheme. It
// returns once the request is handed over, never waits for the page, and never
// goes through a shell, so the main thread may call it. Registered before the
// plugin's set-up as managed state of this type.
class Opener {
public:
    virtual ~Opener() = default;
    // Nothing on success, else the error's text.
    virtual Result<void, std::string> open_url(const std::string& url) = 0;
};

// An opener that only records: for the headless backend and tests.
class RecordingOpener : public Opener {
public:
    Result<void, std::string> open_url(const std::string& url) override;
    std::vector<std::string> opened() const;
    // Every later call fails with this text (none: succeed again).
    void fail_with(std::optional<std::string> error);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::optional<std::string> failure_;
};

// Asks the opener for the URL on the run time's blocking pool; the task ends
// once the request is handed over. A failure carries the opener's error text.
framework::Task<Result<void, HostError>> open_in_browser(const framework::App& app, std::string url);

// Opens an https URL in the system browser, except the service's pricing and
// account pages on platforms other than macos; other schemes are ignored. A
// failure is printed, not reported.
void launch_system_browser(const framework::App& app, const Url& url);

}  // namespace halvorin::app_host
