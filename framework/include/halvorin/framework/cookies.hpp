#pragma once
// The web views' shared, persistent site data: one cookie store for every web
// view, kept in the application data directory. Calls may come from any thread;
// the work is done on the main thread and the caller waits for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

enum class SameSite { none, lax, strict };

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // "example.com": that host alone; ".example.com": also the hosts under it
    std::string path = "/";
    std::optional<std::int64_t> expires_ms;  // ms since 1970; none: a session cookie
    bool secure = false;
    bool http_only = false;
    SameSite same_site = SameSite::lax;
};

class Cookies {
public:
    virtual ~Cookies() = default;
    // The cookies a request to `url` would carry.
    virtual Result<std::vector<Cookie>> get(const std::string& url) = 0;
    virtual Result<void> add(const Cookie& cookie) = 0;
    // Removes the cookie with the same name, domain and path.
    virtual Result<void> remove(const Cookie& cookie) = 0;
    // Cookies, caches, storage: every kind of site data.
    virtual Result<void> clear_browsing_data() = 0;
};

}  // namespace halvorin::framework
