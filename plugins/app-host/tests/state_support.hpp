/*
 * Gives tests a throwaway folder on disk, a fixed configuration and an AppHostState built from
 * plain values. A test writes files through TempDir and hands its path to the code under test; the
 * folder goes when the object leaves scope. test_config names the catalogue cache file, so tests
 * that write that file must use the same name.
 */
#pragma once
// Shared pieces of the app-host state tests: a temporary folder and a state
// built without the framework.

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/config.hpp"

namespace halvorin::app_host::testing {

// A fresh folder under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("halvorin-app-host-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failure instead of throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, std::string_view text) const {
        // Opening this way truncates, so a second write replaces the file, and binary mode keeps
        // the bytes unchanged.
        std::ofstream out(path_ / name, std::ios::binary);
        out << text;
    }
    // A missing file reads as an empty string; exists tells the two apart.
    std::string read(std::string_view name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(std::string_view name) const { return std::filesystem::exists(path_ / name); }

private:
    std::filesystem::path path_;
};

inline AppHostConfig test_config(Platform platform = Platform::macos, StoreChannel store = StoreChannel::direct) {
    AppHostConfig config;
    config.apps_domain = "apps.halvorin.example";
    config.service_domain = "halvorin.example";
    config.catalog_file = "catalog-cache.json";
    config.version = VersionTriple{0, 3, 4};
    config.store = store;
    config.platform = platform;
    return config;
}

inline std::unique_ptr<AppHostState> make_state(LoadedState loaded = {}, AppHostConfig config = test_config()) {
    return std::make_unique<AppHostState>(std::move(config), std::move(loaded), MonoTime{});
}

}  // namespace halvorin::app_host::testing
