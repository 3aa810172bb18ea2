/*
 * Picks links with known schemes out of command-line arguments and passes them on as one JSON
 * array. forward_launch_links registers a listener on the single instance; at a second launch it
 * filters the arguments and calls emit once, or not at all when no link is found.
 */
#include "halvorin/framework/deep_links.hpp"

#include <nlohmann/json.hpp>

namespace halvorin::framework {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_scheme(std::string_view text, std::string_view scheme) {
    if (scheme.empty() || text.size() <= scheme.size() || text[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (lower(text[i]) != lower(scheme[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> links_in_args(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    std::vector<std::string> links;
    // Starts at 1 because the first argument is by convention the program itself.
    for (std::size_t i = 1; i < args.size(); ++i) {
        for (const auto& scheme : schemes) {
            if (has_scheme(args[i], scheme)) {
                links.push_back(args[i]);
                // One match is enough; going on would list the argument twice if a scheme were
                // given twice.
                break;
            }
        }
    }
    return links;
}

std::string deep_link_payload(const std::vector<std::string>& links) {
    // Made an array explicitly, so an empty list gives "[]" and not "null".
    nlohmann::json array = nlohmann::json::array();
    for (const auto& link : links) array.push_back(link);
    // Arguments need not be UTF-8; bad bytes become U+FFFD rather than failing.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

SecondLaunchListener launch_links_listener(std::vector<std::string> schemes,
                                           std::function<void(const std::string& payload)> emit) {
    return [schemes = std::move(schemes), emit = std::move(emit)](const SecondLaunch& launch) {
        auto links = links_in_args(launch.args, schemes);
        if (!links.empty()) emit(deep_link_payload(links));
    };
}

void forward_launch_links(SingleInstance& instance, std::vector<std::string> schemes,
                          std::function<void(const std::string& payload)> emit) {
    instance.on_second_launch(launch_links_listener(std::move(schemes), std::move(emit)));
}

}  // namespace halvorin::framework
