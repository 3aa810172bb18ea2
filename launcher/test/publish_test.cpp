// The publishing tool makes what the shell accepts, and refuses what it would refuse.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/launcher_update.hpp"
#include "minisign_signer.hpp"
#include "publish.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace halvorin;
using publish::ManifestSettings;

// A fixed time used for both the manifest and the verification, so the results do not depend on
// the clock.
constexpr std::uint64_t kNow = 1'800'000'000;
// The script is loaded by address; a page with inline script is refused, as a case below shows.
constexpr const char* kPage = "<!doctype html><script type=\"module\" src=\"/app.js\"></script>";

// A temporary folder the tests fill with a launcher's files.
struct Folder {
    // Must stay above path, which is initialised from it: members are initialised in the order of
    // declaration.
    test::TempDir dir{"halvorin-publish"};
    fs::path path = dir.path();
    void write(const std::string& name, const std::string& bytes) const {
        fs::create_directories((path / name).parent_path());
        test::write_file(path / name, bytes);
    }
    void remove(const std::string& name) const { fs::remove(path / name); }
};

// Sound settings: issued a minute before kNow and valid for 30 days, so they expire at
// 1,800,000,000 - 60 + 2,592,000 = 1,802,591,940.
ManifestSettings settings_of(std::uint64_t sequence, bool revoke = false) {
    return ManifestSettings{sequence, kNow - 60, 30 * 86'400, {"0.3.0", "0.3.4"}, revoke};
}

// The shell version 0.3.4 is the upper end of the range in settings_of, so a successful
// verification also shows that this end is included.
UpdateContext context_for(const minisign::PublicKey& key) {
    return UpdateContext{{key}, "test", 1, kNow, VersionTriple{0, 3, 4}, StoreChannel::direct};
}

TEST(PublishLauncher, TheManifestOfAFolderVerifiesWithItsEntriesInPathOrder) {
    Folder launcher;
    launcher.write("index.html", kPage);
    launcher.write("app.js", "export {};\n");
    // Same content as app.js but another path: both must be listed, because only publish_launcher
    // drops repeated contents, and only for the stored files.
    launcher.write("assets/same.js", "export {};\n");
    // Every built launcher has a web app manifest, which an update cannot carry.
    launcher.write("manifest.webmanifest", "{}");
    auto files = publish::collect_launcher_files(launcher.path);
    ASSERT_TRUE(files.ok()) << files.error();
    std::vector<FileEntry> entries;
    for (const auto& file : *files) entries.push_back(file.entry);
    auto text = publish::manifest_text(settings_of(7), entries);
    ASSERT_TRUE(text.ok()) << text.error();

    const auto key = test::make_signing_key(3);
    const auto context = context_for(key.public_key);
    // The shell's own verification reads the text, so the test covers the agreement between the
    // two sides and not just the wording.
    auto manifest = verify_manifest(&context, *text, test::sign_minisign(key, *text));
    ASSERT_TRUE(manifest.ok()) << launcher_update_error_text(manifest.error());
    EXPECT_EQ(manifest->sequence, 7u);
    EXPECT_EQ(manifest->expires, kNow - 60 + 30 * 86'400);
    ASSERT_EQ(manifest->files.size(), 3u);
    // Byte order puts "app.js" before "assets/same.js", as 'p' comes before 's'.
    EXPECT_EQ(manifest->files[0].path, "app.js");
    EXPECT_EQ(manifest->files[1].path, "assets/same.js");
    EXPECT_EQ(manifest->files[2].path, "index.html");
    EXPECT_EQ(manifest->files[2].sha256, sha256_hex(kPage));
    // The first quote in the text opens the first member's name, so equal positions mean that
    // "kind" comes first.
    EXPECT_EQ(text->find("\"kind\""), text->find('"'));  // the documented member order
    EXPECT_LT(text->find("\"path\""), text->find("\"size\""));
    EXPECT_LT(text->find("\"size\""), text->find("\"sha256\""));

    auto revoking = publish::manifest_text(settings_of(8, true), {});
    ASSERT_TRUE(revoking.ok());
    auto revoked = verify_manifest(&context, *revoking, test::sign_minisign(key, *revoking));
    ASSERT_TRUE(revoked.ok());
    EXPECT_TRUE(revoked->revoke);
}

TEST(PublishLauncher, RefusesWhatTheShellWouldRefuse) {
    struct Case {
        const char* what;
        std::function<void(const Folder&)> fill;
        const char* refusal;
    };
    // Exactly the limit for one file, which is still allowed; one more byte makes the first case
    // fail.
    const std::string four_mib(launcher_update::kMaxFileBytes, 'a');
    const Case cases[] = {
        {"a file over 4 MiB", [&](const Folder& f) { f.write("big.js", four_mib + "a"); }, "big.js: over 4 MiB"},
        {"more than 512 files",
         [](const Folder& f) {
             // 512 scripts and the index.html already there make 513 files, one too many.
             for (int i = 0; i < 512; ++i) f.write("a/f" + std::to_string(i) + ".js", "1");
         },
         "more than 512 files"},
        {"over 16 MiB in all",
         [&](const Folder& f) {
             // Four files at their own limit make exactly 16 MiB, so no single file is at fault;
             // the small files beside them take the sum over.
             for (int i = 0; i < 4; ++i) f.write("f" + std::to_string(i) + ".js", four_mib);
             f.write("g.js", "1");
         },
         "over 16 MiB"},
        {"no index.html", [](const Folder& f) { f.remove("index.html"); }, "there is no index.html"},
        {"a path the shell refuses", [](const Folder& f) { f.write("sw.js", "1"); }, "sw.js: a launcher may not"},
        {"a page with an inline script", [](const Folder& f) { f.write("index.html", "<script>1</script>"); },
         "index.html: refused (Content)"},
        {"two paths equal but for case",
         [](const Folder& f) {
             // Needs a file system that tells case apart; elsewhere the second write would replace
             // the first file and leave nothing to refuse.
             f.write("a.js", "1");
             f.write("A.js", "2");
         },
         "differs from it only in case"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh folder that is sound until fill breaks one rule, so the refusal
        // can be tied to that rule.
        Folder launcher;
        launcher.write("index.html", kPage);
        c.fill(launcher);
        auto files = publish::collect_launcher_files(launcher.path);
        ASSERT_FALSE(files.ok()) << c.what;
        EXPECT_NE(files.error().find(c.refusal), std::string::npos) << c.what << ": " << files.error();
    }
}

TEST(PublishLauncher, RefusesUnsoundManifestSettings) {
    // manifest_text does not look into the hash or the content, so a made-up entry will do.
    const std::vector<FileEntry> one = {{"index.html", 1, std::string(64, 'a')}};
    // Changes one setting of a sound set, so each case fails for its own reason.
    auto with = [](auto change) {
        ManifestSettings s = settings_of(5);
        change(s);
        return s;
    };
    const ManifestSettings cases[] = {
        with([](ManifestSettings& s) { s.sequence = 0; }),
        with([](ManifestSettings& s) { s.sequence = launcher_update::kMaxSequence + 1; }),
        with([](ManifestSettings& s) { s.validity = launcher_update::kMaxValidity + 1; }),
        with([](ManifestSettings& s) { s.shell = {"0.3", "0.3.4"}; }),
        with([](ManifestSettings& s) { s.shell = {"0.3.5", "0.3.4"}; }),
        with([](ManifestSettings& s) { s.revoke = true; }),
    };
    for (const auto& settings : cases) EXPECT_FALSE(publish::manifest_text(settings, one).ok()) << settings.sequence;
    // The longest validity itself is accepted, while one second more is refused above.
    EXPECT_TRUE(publish::manifest_text(with([](ManifestSettings& s) { s.validity = launcher_update::kMaxValidity; }),
                                       one)
                    .ok());
}

// With minisign's own key pair, as whoever keeps the launcher key runs it.
TEST(PublishLauncher, WritesAFolderReadyToUploadSignedByMinisign) {
    Folder work;
    work.write("launcher/index.html", kPage);
    work.write("launcher/app.js", "export {};\n");
    work.write("launcher/copy.js", "export {};\n");
    const fs::path key = work.path / "launcher.key";
    const fs::path pub = work.path / "launcher.pub";
    // Needs minisign on the PATH. -W makes a key without a password, so the signing below does not
    // stop to ask for one.
    ASSERT_EQ(std::system(("minisign -G -W -p '" + pub.string() + "' -s '" + key.string() + "' >/dev/null").c_str()), 0);

    const fs::path launcher = work.path / "launcher";
    const fs::path out = work.path / "out";
    auto done = publish::publish_launcher(&launcher, settings_of(9), key, out);
    ASSERT_TRUE(done.ok()) << done.error();
    std::size_t stored = 0;
    for (const auto& item : fs::directory_iterator(out / "f")) {
        // Each stored file must be named by the hash of its own content.
        EXPECT_EQ(sha256_hex(test::read_file(item.path())), item.path().filename().string());
        ++stored;
    }
    EXPECT_EQ(stored, 2u);  // the two equal scripts once

    auto public_key = minisign::parse_public_key(test::read_file(pub));
    ASSERT_TRUE(public_key);
    const auto context = context_for(*public_key);
    // Verifies what lies on disk with the public key minisign wrote, so the manifest bytes and
    // minisign's signature are tested together.
    auto manifest = verify_manifest(&context, test::read_file(out / "manifest.json"), test::read_file(out / "manifest.json.sig"));
    ASSERT_TRUE(manifest.ok()) << launcher_update_error_text(manifest.error());
    // All three paths are listed, although only two contents are stored.
    EXPECT_EQ(manifest->files.size(), 3u);
}

}  // namespace
