#pragma once
// The folders of the application: its data directory and local data directory
// ($XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>), the home
// folder and the running executable.

#include <filesystem>
#include <optional>
#include <string>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

struct PathOverrides {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> home_dir;
    std::optional<std::filesystem::path> executable;
};

class Paths {
public:
    Paths(std::string identifier, PathOverrides overrides = {})
        : identifier_(std::move(identifier)), overrides_(std::move(overrides)) {}

    Result<std::filesystem::path> app_data_dir() const;
    Result<std::filesystem::path> local_data_dir() const;
    Result<std::filesystem::path> home_dir() const;
    Result<std::filesystem::path> executable_path() const;

private:
    std::string identifier_;
    PathOverrides overrides_;
};

}  // namespace halvorin::framework
