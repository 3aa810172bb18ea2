/*
 * Keeps cookies in a list and picks out those that fit a URL's host, path, scheme and the current
 * time. A lookup parses the URL once into a Target and then filters the list in stored order,
 * while adding and removing identify a cookie by name, domain and path. Reads return copies, and
 * mutex_ guards the list. A failure taken from failures_ ends a call before the list is touched.
 */
#include "halvorin/framework/headless/cookies.hpp"

#include <algorithm>

namespace halvorin::framework::headless {

namespace {

// Once parse_target returns one, host is lowercase and not empty, and path starts with '/' and has
// no query or fragment.
struct Target {
    bool https = false;
    std::string host;
    std::string path;
};

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Enough of a URL for matching: scheme, host and path.
std::optional<Target> parse_target(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos) return std::nullopt;
    Target target;
    std::string scheme = lowered(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    target.https = scheme == "https";
    std::string rest = url.substr(colon + 3);
    auto slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash);
    // User info must go before the port is cut: in "user:pw@host:80" the first ':' belongs to the
    // user part.
    if (authority.find('@') != std::string::npos) authority = authority.substr(authority.rfind('@') + 1);
    target.host = lowered(authority.substr(0, authority.find(':')));
    if (target.host.empty()) return std::nullopt;
    // "host?x=1" has no path and gets "/"; "host/p?x=1" gives "/p?x=1" here and "/p" after the
    // next line.
    target.path = slash == std::string::npos || rest[slash] != '/' ? "/" : rest.substr(slash);
    target.path = target.path.substr(0, target.path.find_first_of("?#"));
    return target;
}

// A domain with a leading dot also covers the hosts under it; one without names
// its host alone (as the web views' store reads them).
bool domain_matches(const std::string& host, std::string domain) {
    domain = lowered(domain);
    if (domain.empty() || domain.front() != '.') return host == domain;
    domain.erase(0, 1);
    if (host == domain) return true;
    // For ".b.test", "a.b.test" passes but "ab.test" fails, as the character before the suffix is
    // 'a' and not a dot. The size check keeps that index from wrapping below zero.
    return host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// A prefix counts only up to a segment boundary: "/docs" covers "/docs/a" but not "/docsearch".
bool path_matches(const std::string& request_path, const std::string& cookie_path) {
    if (request_path.rfind(cookie_path, 0) != 0) return false;
    return request_path.size() == cookie_path.size() || cookie_path.back() == '/' ||
           request_path[cookie_path.size()] == '/';
}

bool same_cookie(const Cookie& a, const Cookie& b) {
    return a.name == b.name && lowered(a.domain) == lowered(b.domain) && a.path == b.path;
}

}  // namespace

Result<std::vector<Cookie>> HeadlessCookies::get(const std::string& url) {
    if (auto failure = failures_.take("get")) return error(*failure);
    auto target = parse_target(url);
    if (!target) return error("not a web URL: " + url);
    std::int64_t now = now_ms_();
    std::lock_guard lock(mutex_);
    std::vector<Cookie> out;
    for (const auto& cookie : cookies_) {
        // A cookie expiring exactly now is already out. It is skipped and not erased, so all()
        // still returns it.
        if (cookie.expires_ms && *cookie.expires_ms <= now) continue;
        if (cookie.secure && !target->https) continue;
        if (!domain_matches(target->host, cookie.domain) || !path_matches(target->path, cookie.path)) continue;
        out.push_back(cookie);
    }
    return out;
}

Result<void> HeadlessCookies::add(const Cookie& cookie) {
    if (auto failure = failures_.take("add")) return error(*failure);
    if (cookie.name.empty() || cookie.domain.empty()) return error("a cookie needs a name and a domain");
    std::lock_guard lock(mutex_);
    // Erasing first keeps one cookie per identity; a replacement moves to the end of the list.
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                  [&](const Cookie& old) { return same_cookie(old, cookie); }),
                   cookies_.end());
    cookies_.push_back(cookie);
    return {};
}

// Succeeds even when nothing matches.
Result<void> HeadlessCookies::remove(const Cookie& cookie) {
    if (auto failure = failures_.take("remove")) return error(*failure);
    std::lock_guard lock(mutex_);
    cookies_.erase(std::remove_if(cookies_.begin(), cookies_.end(),
                                  [&](const Cookie& old) { return same_cookie(old, cookie); }),
                   cookies_.end());
    return {};
}

Result<void> HeadlessCookies::clear_browsing_data() {
    if (auto failure = failures_.take("clear")) return error(*failure);
    std::lock_guard lock(mutex_);
    cookies_.clear();
    ++cleared_;
    return {};
}

std::vector<Cookie> HeadlessCookies::all() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

int HeadlessCookies::times_cleared() const {
    std::lock_guard lock(mutex_);
    return cleared_;
}

}  // namespace halvorin::framework::headless
