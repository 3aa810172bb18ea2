#pragma once
// Registers the program as the person's handler of its URL schemes: a desktop
// entry in $XDG_DATA_HOME/applications with "x-scheme-handler/<scheme>" types
// and an Exec line ending in "%u", made the default for each scheme.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework::gtk {

struct UrlHandlerSpec {
    std::string desktop_id;  // the file name without ".desktop"
    std::string name;
    std::filesystem::path executable;  // absolute
    std::vector<std::string> schemes;
    std::optional<std::filesystem::path> data_home;  // default $XDG_DATA_HOME
};

std::string url_handler_entry(const UrlHandlerSpec& desc);
// Writes the entry and makes it the default handler of each scheme.
Result<std::filesystem::path> install_url_handler(const UrlHandlerSpec& desc);

}  // namespace halvorin::framework::gtk
