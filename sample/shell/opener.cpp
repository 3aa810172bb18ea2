/*
 * Sorts each URL by whether it is the service's authorize page. Other URLs are printed and
 * remembered, while an authorize page is fetched on a detached thread and its redirect target is
 * posted to the application as a deep-link event. The mutex guards the application handle, the
 * list and the counter, because callers and sign-in threads share them.
 */
#include "opener.hpp"

#include <cstdio>
#include <thread>

#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/http.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/deep_links.hpp"
#include "halvorin/framework/services.hpp"

namespace halvorin::sample {

namespace {

constexpr std::string_view kAuthorizePath = "/api/auth/oauth2/authorize";

// Gives the first match, or nullopt. Only the response's key is lowercased, so the name must be
// passed in lower case: "location" finds "Location", but "Location" would find nothing.
std::optional<std::string> header(const app_host::HttpResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == b; })) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

// The query plays no part in the match, and a URL that does not parse counts as an ordinary page.
bool is_authorize_page(const std::string& url) {
    auto parsed = Url::parse(url);
    return parsed && app_host::is_service_origin(*parsed) && parsed->path() == kAuthorizePath;
}

void SampleOpener::attach(const framework::App& app) {
    std::lock_guard lock(mutex_);
    app_ = app;
}

framework::Result<void> SampleOpener::open_url(const std::string& url) {
    if (!is_authorize_page(url)) {
        std::fprintf(stderr, "local service: would open %s\n", url.c_str());
        std::lock_guard lock(mutex_);
        named_.push_back(url);
        return {};
    }
    // The fetch waits on the network, and the caller may be the main thread.
    std::thread([self = shared_from_this(), url] {
        // Every return from sign_in is counted, failures included. The count can rise before the
        // main thread has handled the posted link.
        self->sign_in(url);
        std::lock_guard lock(self->mutex_);
        ++self->sign_ins_ended_;
    }).detach();
    // Success here means only that the sign-in has started; later failures go to stderr.
    return {};
}

std::vector<std::string> SampleOpener::named() {
    std::lock_guard lock(mutex_);
    return named_;
}

std::size_t SampleOpener::sign_ins_ended() {
    std::lock_guard lock(mutex_);
    return sign_ins_ended_;
}

void SampleOpener::open_url_async(const std::string& url, framework::OpenDone done) {
    // The callback runs before this function returns, on the caller's thread.
    auto opened = open_url(url);
    done(std::move(opened));
}

void SampleOpener::sign_in(std::string url) {
    auto version = compiled_app_host_config();
    app_host::HttpClient client(app_host::HttpClientSettings{
        app_host::shell_user_agent(version ? version->version : VersionTriple{}, build::kPlatform),
        std::chrono::seconds(15), 64 * 1024});
    auto answer = client.send(app_host::HttpRequest{"GET", url, {}, std::nullopt});
    if (!answer) {
        std::fprintf(stderr, "local service: sign-in failed: %s\n", answer.error().message.c_str());
        return;
    }
    auto location = header(*answer, "location");
    // A page answered with 200, or a 302 without a Location, ends the sign-in with no deep link.
    if (answer->status != 302 || !location) {
        std::fprintf(stderr, "local service: sign-in failed: the authorize page answered %ld\n", answer->status);
        return;
    }
    // Copied under the lock so that the mutex is free again before anything is posted.
    std::optional<framework::App> app;
    {
        std::lock_guard lock(mutex_);
        app = app_;
    }
    if (!app) return;
    // Deep links arrive on the main thread, as the desktop delivers them.
    std::string payload = framework::deep_link_payload({*location});
    // The lambda owns copies because this thread may have ended by the time it runs.
    app->post([app = *app, payload] { app.emit(std::string(framework::kDeepLinkEvent), payload); });
}

}  // namespace halvorin::sample
