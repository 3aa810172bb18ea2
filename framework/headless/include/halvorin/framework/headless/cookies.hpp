#pragma once
// A cookie store in memory with the matching rules that matter to the shell
// (host and domain, path prefix, Secure only over https, expiry by an injected
// clock).

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "halvorin/framework/cookies.hpp"
#include "halvorin/framework/headless/script.hpp"

namespace halvorin::framework::headless {

class HeadlessCookies : public Cookies {
public:
    // `now_ms`: the time expiry is judged by (ms since 1970).
    explicit HeadlessCookies(std::function<std::int64_t()> now_ms = [] { return std::int64_t{0}; })
        : now_ms_(std::move(now_ms)) {}

    Result<std::vector<Cookie>> get(const std::string& url) override;
    Result<void> add(const Cookie& cookie) override;
    Result<void> remove(const Cookie& cookie) override;
    Result<void> clear_browsing_data() override;

    std::vector<Cookie> all() const;
    int times_cleared() const;
    // Ops: "get", "add", "remove", "clear".
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

private:
    std::function<std::int64_t()> now_ms_;
    mutable std::mutex mutex_;
    std::vector<Cookie> cookies_;
    int cleared_ = 0;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
