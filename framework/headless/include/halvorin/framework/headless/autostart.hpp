#pragma once
// Start at login in memory: the state and every call are kept.

#include <mutex>
#include <vector>

#include "halvorin/framework/autostart.hpp"
#include "halvorin/framework/headless/script.hpp"

namespace halvorin::framework::headless {

class HeadlessAutostart : public Autostart {
public:
    Result<void> enable() override;
    Result<void> disable() override;
    Result<bool> is_enabled() override;

    void set_enabled(bool enabled);
    std::vector<std::string> calls() const;  // "enable", "disable", "state"
    // Ops: "enable", "disable", "state".
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

private:
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::vector<std::string> calls_;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
