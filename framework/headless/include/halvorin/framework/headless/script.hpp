#pragma once
// What the headless services share: failures injected per operation, answers
// scripted in order.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace halvorin::framework::headless {

class Failures {
public:
    // The next call of `op` fails with `text` (queued: one failure per call).
    void fail_next(const std::string& op, std::string text) {
        std::lock_guard lock(mutex_);
        queued_[op].push_back(std::move(text));
    }
    std::optional<std::string> take(const std::string& op) {
        std::lock_guard lock(mutex_);
        auto found = queued_.find(op);
        if (found == queued_.end() || found->second.empty()) return std::nullopt;
        std::string text = std::move(found->second.front());
        found->second.pop_front();
        return text;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> queued_;
};

}  // namespace halvorin::framework::headless
