#pragma once
// The folders of the application: its data directory and local data directory
// ($XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>), the person's
// applications folder ($XDG_DATA_HOME/applications, else
// ~/.local/share/applications), the home folder and the running executable.

#include <filesystem>
#include <optional>
#include <string>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

struct PathOverrides {
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> home_dir;
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> applications_dir;
};

class Paths {
public:
    Paths(std::string identifier, PathOverrides overrides = {})
        : identifier_(std::move(identifier)), overrides_(std::move(overrides)) {}

    Result<std::filesystem::path> app_data_dir() const;
    Result<std::filesystem::path> local_data_dir() const;
    Result<std::filesystem::path> home_dir() const;
    // Where the person's own desktop entries (launchers) live.
    Result<std::filesystem::path> applications_dir() const;
    // The program's path; after the file was replaced in place, the path of the
    // replacement (never one read as "… (deleted)").
    Result<std::filesystem::path> executable_path() const;

private:
    std::string identifier_;
    PathOverrides overrides_;
};

// Keeps `folder` to its owner, as browsers keep their profiles: made with mode
// 0700 (its missing parents as the umask makes them), or, when it exists, with
// the group's and others' access taken away. What it holds keeps its modes.
Result<void> keep_private_folder(const std::filesystem::path& folder);

}  // namespace halvorin::framework
