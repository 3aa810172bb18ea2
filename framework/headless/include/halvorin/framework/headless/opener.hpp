#pragma once
// An opener without a desktop: opened URLs are recorded. Outcomes of
// asynchronous opens are given at once, or held until the test lets them go.

#include <mutex>
#include <utility>
#include <vector>

#include "halvorin/framework/headless/script.hpp"
#include "halvorin/framework/opener.hpp"

namespace halvorin::framework::headless {

class HeadlessOpener : public Opener {
public:
    Result<void> open_url(const std::string& url) override;
    void open_url_async(const std::string& url, OpenDone done) override;
    std::vector<std::string> opened() const;
    // Op: "open" (the launch fails, in either form).
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }
    // While held, asynchronous outcomes wait for deliver_held(), as a launch
    // started on the main thread ends later.
    void hold_outcomes(bool hold);
    // Gives the held outcomes, in order; answers how many.
    std::size_t deliver_held();

private:
    Result<void> launch(const std::string& url);

    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    bool hold_ = false;
    std::vector<std::pair<OpenDone, Result<void>>> held_;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
