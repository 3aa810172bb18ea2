#pragma once
// The web views' shared site data on WebKitGTK: one persistent website-data
// manager (cookies in an SQLite file) and the web context every web view is made
// with, so all of them share one cookie store.

#include <filesystem>

#include "halvorin/framework/cookies.hpp"
#include "halvorin/framework/gtk/forward.hpp"

namespace halvorin::framework::gtk {

class WebsiteData {
public:
    // `data_dir`: the application data directory (cookies, storage);
    // `cache_dir`: where caches may go. Main thread only.
    WebsiteData(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir);
    ~WebsiteData();
    WebsiteData(const WebsiteData&) = delete;
    WebsiteData& operator=(const WebsiteData&) = delete;

    // The context to make every web view with.
    WebKitWebContext* web_context() const { return context_; }
    WebKitWebsiteDataManager* manager() const { return manager_; }
    static std::filesystem::path cookie_file(const std::filesystem::path& data_dir);

private:
    WebKitWebsiteDataManager* manager_ = nullptr;
    WebKitWebContext* context_ = nullptr;
};

// Keeps the manager's cookies in an SQLite file (main thread, before any load).
void keep_cookies(WebKitWebsiteDataManager* manager, const std::filesystem::path& file);

class WebKitCookies : public Cookies {
public:
    // The manager must outlive this object.
    explicit WebKitCookies(WebKitWebsiteDataManager* manager) : manager_(manager) {}
    explicit WebKitCookies(WebsiteData& data) : manager_(data.manager()) {}

    Result<std::vector<Cookie>> get(const std::string& url) override;
    Result<void> add(const Cookie& cookie) override;
    Result<void> remove(const Cookie& cookie) override;
    Result<void> clear_browsing_data() override;

private:
    WebKitWebsiteDataManager* manager_;
};

}  // namespace halvorin::framework::gtk
