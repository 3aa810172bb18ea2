// Leftover CA folders of ended processes go; a running process's folder and
// anything not named by a process id stay.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ca_folders.hpp"

namespace halvorin::sample {
namespace {

namespace fs = std::filesystem;

TEST(SampleCaFolders, OnlyFoldersOfEndedProcessesAreRemoved) {
    std::string pattern = (fs::temp_directory_path() / "halvorin-ca-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const std::string running = std::to_string(::getpid());
    const std::string ended = "2147483646";  // above any pid_max Linux allows
    for (const std::string& name : {running, ended, std::string("keys")}) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "ca.key") << "key";
    }
    std::ofstream(root / "12345678901") << "a file, not a folder";

    remove_stale_ca_folders(root);

    EXPECT_TRUE(fs::exists(root / running / "ca.key"));
    EXPECT_FALSE(fs::exists(root / ended));
    EXPECT_TRUE(fs::exists(root / "keys" / "ca.key"));
    EXPECT_TRUE(fs::exists(root / "12345678901"));
    remove_stale_ca_folders(root / "missing");  // no folder: nothing to do
    fs::remove_all(root);
}

}  // namespace
}  // namespace halvorin::sample
