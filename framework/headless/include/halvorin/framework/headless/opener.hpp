#pragma once
// An opener without a desktop: opened URLs are recorded.

#include <mutex>
#include <vector>

#include "halvorin/framework/headless/script.hpp"
#include "halvorin/framework/opener.hpp"

namespace halvorin::framework::headless {

class HeadlessOpener : public Opener {
public:
    Result<void> open_url(const std::string& url) override;
    std::vector<std::string> opened() const;
    // Op: "open".
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
