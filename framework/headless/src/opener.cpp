#include "halvorin/framework/headless/opener.hpp"

namespace halvorin::framework::headless {

Result<void> HeadlessOpener::open_url(const std::string& url) {
    if (auto failure = failures_.take("open")) return error(*failure);
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return {};
}

std::vector<std::string> HeadlessOpener::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace halvorin::framework::headless
