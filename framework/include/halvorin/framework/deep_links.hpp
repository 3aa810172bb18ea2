#pragma once
// Deep links: the URLs of the program's own schemes present at launch and those
// handed over by later launches, delivered as the application event
// "deep-link://new-url" with a JSON array of URL texts.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/framework/single_instance.hpp"

namespace halvorin::framework {

// The arguments (program name first, which is skipped) that are links of one of
// `schemes` (compared without regard to letter case), in order.
std::vector<std::string> links_in_args(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes);

// The payload of the deep-link event: a JSON array of the texts.
std::string deep_link_payload(const std::vector<std::string>& links);

class DeepLinks {
public:
    virtual ~DeepLinks() = default;
    // The links the process was started with.
    virtual std::vector<std::string> launch_links() const = 0;
};

// The links of the process's own arguments (the desktop hands a link to the
// program as its argument, "Exec=… %u").
class ArgDeepLinks : public DeepLinks {
public:
    ArgDeepLinks(std::vector<std::string> args, std::vector<std::string> schemes)
        : args_(std::move(args)), schemes_(std::move(schemes)) {}
    std::vector<std::string> launch_links() const override { return links_in_args(args_, schemes_); }
    const std::vector<std::string>& schemes() const { return schemes_; }

private:
    std::vector<std::string> args_;
    std::vector<std::string> schemes_;
};

// A listener that takes the links out of a later launch and hands their event
// payload to `emit` (nothing for a launch without links).
SecondLaunchListener launch_links_listener(std::vector<std::string> schemes,
                                           std::function<void(const std::string& payload)> emit);

// Takes the links out of every later launch and hands their event payload to
// `emit` (nothing for a launch without links), so none is lost.
void forward_launch_links(SingleInstance& instance, std::vector<std::string> schemes,
                          std::function<void(const std::string& payload)> emit);

}  // namespace halvorin::framework
