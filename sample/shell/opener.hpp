#pragma once
// The sample shell's opener: nothing reaches a browser. The service's authorize
// page is fetched through the shell's own client and its redirect comes back as
// a deep link, as a browser would hand it over; anything else is only named.
// Made with std::make_shared: a sign-in runs on a thread that keeps it alive.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/opener.hpp"

namespace halvorin::sample {

class SampleOpener : public framework::Opener, public std::enable_shared_from_this<SampleOpener> {
public:
    // The application that deep links go to; before it is set they are dropped.
    void attach(const framework::App& app);

    framework::Result<void> open_url(const std::string& url) override;
    void open_url_async(const std::string& url, framework::OpenDone done) override;
    // Every URL only named so far (all but sign-in pages), in order.
    std::vector<std::string> named();
    // Sign-in pages visited to their end, whether the visit handed a deep link
    // over or found the service out of reach.
    std::size_t sign_ins_ended();

private:
    void sign_in(std::string url);
    std::mutex mutex_;
    std::optional<framework::App> app_;
    std::vector<std::string> named_;
    std::size_t sign_ins_ended_ = 0;
};

// The service's authorize page, which a browser would show for sign-in.
bool is_authorize_page(const std::string& url);

}  // namespace halvorin::sample
