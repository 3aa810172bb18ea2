// The sample's launcher updates, as a shell trusting the sample's key checks them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/launcher_update.hpp"
#include "halvorin/core/minisign.hpp"
#include "launcher_release.hpp"
#include "test_files.hpp"

namespace halvorin::sample {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kNow = 1'800'000'000;

TEST(SampleLauncherRelease, EachKindIsCheckedAsItsNameSays) {
    struct Case {
        LauncherRelease release;
        std::optional<LauncherUpdateError> manifest_error;  // none: the manifest verifies
        std::optional<LauncherUpdateError> file_error;      // of the first file that fails
    };
    const Case cases[] = {
        {LauncherRelease::update, std::nullopt, std::nullopt},
        {LauncherRelease::no_ready, std::nullopt, std::nullopt},
        {LauncherRelease::other_key, LauncherUpdateError::Signature, std::nullopt},
        {LauncherRelease::bad_hash, std::nullopt, LauncherUpdateError::Hash},
        {LauncherRelease::expired, LauncherUpdateError::Expired, std::nullopt},
        {LauncherRelease::revoke, std::nullopt, std::nullopt},
    };
    halvorin::test::TempDir folder("halvorin-sample-launcher");  // one key for every kind, as one profile keeps it
    const fs::path launcher = folder.path() / "built";  // a small stand-in for the built launcher
    fs::create_directories(launcher);
    std::ofstream(launcher / "index.html") << "<!doctype html><head><script type=\"module\" src=\"/app.js\"></script>"
                                              "</head><body></body>";
    std::ofstream(launcher / "app.js") << "export {};\n";
    std::ofstream(launcher / "launcher-build.json") << "{\"sequence\": 1000}\n";
    std::string first_keys;
    for (const auto& c : cases) {
        const auto name = std::to_string(static_cast<int>(c.release));
        auto publication = publish_sample_launcher({folder.path(), c.release, launcher}, kNow);
        ASSERT_TRUE(publication.ok()) << publication.error();
        if (first_keys.empty()) first_keys = publication->keys.keys;
        EXPECT_EQ(publication->keys.keys, first_keys) << name;

        auto key_file = base64_decode(publication->keys.keys);
        auto key = key_file ? minisign::parse_public_key(*key_file) : std::nullopt;
        ASSERT_TRUE(key);
        const UpdateContext context{{*key}, "sample", 1, kNow, VersionTriple{0, 3, 4}, StoreChannel::direct};
        auto manifest = verify_manifest(&context, *published_launcher_file(*publication, "manifest.json"),
                                        *published_launcher_file(*publication, "manifest.json.sig"));
        if (c.manifest_error) {
            ASSERT_FALSE(manifest.ok()) << name;
            EXPECT_EQ(manifest.error(), *c.manifest_error) << name;
            continue;
        }
        ASSERT_TRUE(manifest.ok()) << name << ": " << launcher_update_error_text(manifest.error());
        EXPECT_EQ(manifest->sequence, publication->keys.sequence);
        EXPECT_EQ(manifest->sequence, 1000u + static_cast<std::uint64_t>(c.release) + 1);
        EXPECT_EQ(manifest->revoke, c.release == LauncherRelease::revoke);
        std::optional<LauncherUpdateError> file_error;
        for (const auto& entry : manifest->files) {
            auto bytes = published_launcher_file(*publication, "f/" + entry.sha256);
            ASSERT_TRUE(bytes) << entry.path;
            if (auto checked = check_launcher_file(entry, *bytes); !checked && !file_error) file_error = checked.error();
        }
        EXPECT_EQ(file_error, c.file_error) << name;
    }
    EXPECT_EQ(published_launcher_file(*publish_sample_launcher({folder.path(), LauncherRelease::update, launcher}, kNow),
                                      "../launcher.key"),
              std::nullopt);
}

}  // namespace
}  // namespace halvorin::sample
