#pragma once
// Single instance without processes: tests say whether another instance runs
// and play later launches.

#include <mutex>
#include <vector>

#include "halvorin/framework/headless/script.hpp"
#include "halvorin/framework/single_instance.hpp"

namespace halvorin::framework::headless {

class HeadlessSingleInstance : public SingleInstance {
public:
    Result<InstanceRole> acquire(const SecondLaunch& launch) override;
    void on_second_launch(SecondLaunchListener listener) override;
    bool held_elsewhere() const override;
    void release() override;

    // Another instance runs: acquire hands the launch over (recorded).
    void set_other_running(bool running);
    std::vector<SecondLaunch> handed_over() const;
    // A later launch reaches this (primary) instance.
    void launch_again(const SecondLaunch& launch);
    // Whether the ending process gave up being the running instance.
    bool released() const;
    // Ops: "acquire" (nothing could be set up), "hand-over" (another instance
    // runs but does not take the launch).
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

private:
    mutable std::mutex mutex_;
    bool other_running_ = false;
    bool held_elsewhere_ = false;
    bool released_ = false;
    std::vector<SecondLaunch> handed_over_;
    std::vector<SecondLaunchListener> listeners_;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
