// The embedded launcher table and the tool that makes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "app_support.hpp"
#include "halvorin/app/embedded.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/framework/assets.hpp"
#include "perfect_hash.hpp"

namespace halvorin::app {
namespace {

namespace fs = std::filesystem;
using app_host::testing::TempDir;

std::map<std::string, std::string> folder_files(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files["/" + fs::relative(entry.path(), root).generic_string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Gives the source form a Content-Security-Policy takes. The single quotes belong to it, and the
// base64 covers the raw digest bytes, not their hex text, hence the cast to a char view.
std::string script_hash(const std::string& bytes) {
    const auto digest = sha256(bytes);
    return "'sha256-" + base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
           "'";
}

TEST(EmbeddedLauncher, LooksUpExactPathsOnly) {
    EmbeddedAssets assets;
    auto page = assets.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_THAT(*page, ::testing::HasSubstr("id=\"root\""));
    // A perfect hash gives a slot to any string, known or not, so only comparing the stored path
    // tells a hit from a miss. These are near misses: no leading slash, another case, a slash or a
    // letter too many or too few, and the root, which does not stand for the page.
    for (const char* path : {"index.html", "/Index.html", "/index.html/", "/index.htm", "", "/", "/nothing.js"}) {
        EXPECT_FALSE(assets.get(path)) << path;
        EXPECT_EQ(find_entry(assets.table(), path), nullptr) << path;
    }
}

TEST(EmbeddedLauncher, HoldsTheLauncherFolderByteForByte) {
    const auto files = folder_files(HALVORIN_LAUNCHER_DIST);
    EmbeddedAssets assets;
    auto paths = assets.paths();
    // The table lists its entries by hash slot, not by name, so its paths are sorted before they
    // meet the folder's sorted ones.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected;
    std::size_t folder_bytes = 0;
    for (const auto& [path, bytes] : files) {
        expected.push_back(path);
        folder_bytes += bytes.size();
    }
    EXPECT_EQ(paths, expected);
    std::size_t table_bytes = 0;
    for (const auto& entry : assets.table().entries) {
        table_bytes += entry.size;
        // A table path the folder lacks makes files.at throw, which ends the test as failed.
        EXPECT_EQ(assets.get(entry.path), files.at(std::string(entry.path))) << entry.path;
    }
    EXPECT_EQ(table_bytes, folder_bytes);
}

TEST(EmbeddedLauncher, EveryScriptHasExactlyOneHashAndPagesAddTheirOwn) {
    EmbeddedAssets assets;
    // Two scripts with the same bytes give the same hash twice. A multiset counts both, so the
    // table has to hold one hash for each script and no extra one.
    std::multiset<std::string> scripts;
    for (const auto& entry : assets.table().entries) {
        if (entry.path.ends_with(".js")) scripts.insert(script_hash(*assets.get(entry.path)));
    }
    const std::multiset<std::string> hashes(assets.table().script_hashes.begin(), assets.table().script_hashes.end());
    EXPECT_EQ(hashes, scripts);
    // The page's list is as long as the list of script files, so index.html brings no hash of its
    // own here.
    EXPECT_EQ(assets.script_hashes("/index.html").size(), scripts.size());
}

TEST(EmbeddedLauncher, CarriesTheWebManifestAtItsWebPath) {
    EmbeddedAssets assets;
    auto manifest = assets.get("/manifest.webmanifest");
    ASSERT_TRUE(manifest);
    auto parsed = json::parse_strict(*manifest);
    ASSERT_TRUE(parsed && parsed->is_object());
    EXPECT_EQ((*parsed)["start_url"], "/?source=pwa");
    EXPECT_EQ(framework::content_type_for("/manifest.webmanifest"), "application/manifest+json");
    EXPECT_FALSE(assets.get("/manifest.json"));
    // The link in the page has to name the very path looked up above, since lookups match exactly.
    EXPECT_THAT(*assets.get("/index.html"), ::testing::HasSubstr(R"(<link rel="manifest" href="/manifest.webmanifest">)"));
}

TEST(EmbeddedLauncher, TheSequenceIsTheBuildsOwn) {
    std::ifstream in(fs::path(HALVORIN_LAUNCHER_DIST) / "launcher-build.json");
    std::string text(std::istreambuf_iterator<char>(in), {});
    // The file is searched as text, not parsed: the digits of the compiled-in sequence have to
    // occur in it.
    EXPECT_THAT(text, ::testing::HasSubstr(std::to_string(launcher_table().sequence)));
}

// ---- halvorin-embed ----

int run_tool(const fs::path& folder, const fs::path& output) {
    // Single quotes keep spaces in the paths from splitting the command; a path must not hold a
    // single quote itself. Standard error is dropped because refusals are expected here.
    const std::string command = std::string("'") + HALVORIN_EMBED_TOOL + "' '" + folder.string() + "' '" +
                                output.string() + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, and its exit code means something only after a normal exit.
    // A tool ended by a signal gives -1, which neither the expected 0 nor the expected 1 can
    // match.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes missing folders and replaces a file that is there. The stream is a temporary and closes at
// the end of its statement, so the bytes are in the file before the tool runs.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

constexpr std::string_view kPage =
    "<!doctype html><html><head><script type=\"module\" src=\"/a.js\"></script></head>"
    "<body><div id=\"root\"></div></body></html>";

// A folder the tool accepts, as the tests below show with exit code 0. Each refusal case changes
// one thing in it, so the refusal can be put down to that change.
void write_minimal(const fs::path& dir) {
    write(dir / "index.html", kPage);
    write(dir / "a.js", "document.body.dataset.ok = '1';");
    write(dir / "launcher-build.json", R"({"sequence":7})");
}

TEST(EmbedTool, RefusesAFolderThatCouldNotShipAsALauncherUpdate) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    // Some cases sit just past a rule's edge. The script "  <html>" has leading spaces, so markup
    // must be found behind them; i.png holds a GIF's opening bytes; 4'194'305 bytes is 4 MiB (4 x
    // 1024 x 1024 = 4'194'304) and one more.
    const Case cases[] = {
        {"inline script", [](const fs::path& d) { write(d / "index.html", "<script>alert(1)</script>"); }},
        {"inline style", [](const fs::path& d) { write(d / "index.html", std::string(kPage) + "<style></style>"); }},
        {"a service worker", [](const fs::path& d) { write(d / "sw.js", "self;"); }},
        {"an svg", [](const fs::path& d) { write(d / "icon.svg", "<svg/>"); }},
        {"markup in a script", [](const fs::path& d) { write(d / "b.js", "  <html>"); }},
        {"a bad png", [](const fs::path& d) { write(d / "i.png", "GIF89a"); }},
        {"a five-level path", [](const fs::path& d) { write(d / "a/b/c/d/e.js", "1"); }},
        {"no page", [](const fs::path& d) { fs::remove(d / "index.html"); }},
        {"no sequence", [](const fs::path& d) { fs::remove(d / "launcher-build.json"); }},
        {"a bad sequence", [](const fs::path& d) { write(d / "launcher-build.json", R"({"sequence":-1})"); }},
        {"a web manifest that is no JSON object", [](const fs::path& d) { write(d / "manifest.webmanifest", "[]"); }},
        {"another manifest name", [](const fs::path& d) { write(d / "app.webmanifest", "{}"); }},
        {"an oversized file", [](const fs::path& d) { write(d / "big.js", std::string(4'194'305, ' ')); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_minimal(dir / "in");
        c.spoil(dir / "in");
        // Exactly 1 is wanted, so a crash of the tool does not pass as a refusal.
        EXPECT_EQ(run_tool(dir / "in", dir / "out.cpp"), 1) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.cpp")) << c.name;
    }
}

TEST(EmbedTool, RewritesItsOutputOnlyWhenTheFolderChanged) {
    TempDir dir;
    write_minimal(dir / "in");
    ASSERT_EQ(run_tool(dir / "in", dir / "out.cpp"), 0);
    const auto first = fs::last_write_time(dir / "out.cpp");
    // Setting the time back an hour makes a rewrite visible: it would stamp the file with the
    // present time, even on a file system with coarse timestamps.
    fs::last_write_time(dir / "out.cpp", first - std::chrono::hours(1));
    ASSERT_EQ(run_tool(dir / "in", dir / "out.cpp"), 0);
    EXPECT_EQ(fs::last_write_time(dir / "out.cpp"), first - std::chrono::hours(1));
    // The new script is as long as the old one, so the tool has to notice changed bytes, not a
    // changed size.
    write(dir / "in" / "a.js", "document.body.dataset.ok = '2';");
    ASSERT_EQ(run_tool(dir / "in", dir / "out.cpp"), 0);
    EXPECT_NE(fs::last_write_time(dir / "out.cpp"), first - std::chrono::hours(1));
}

// The generated slots and displacements put each of many paths where one
// hash finds it.
TEST(EmbedTool, PlacesEveryPathOfALargeBuildOnTheSlotItsHashNames) {
    TempDir dir;
    write_minimal(dir / "in");
    for (int i = 0; i < 436; ++i) write(dir / "in" / "assets" / ("chunk-" + std::to_string(i) + ".js"), "1;");
    ASSERT_EQ(run_tool(dir / "in", dir / "out.cpp"), 0);
    std::ifstream in(dir / "out.cpp");
    const std::string text(std::istreambuf_iterator<char>(in), {});

    std::vector<std::string> slots;
    // An entry line has a quoted path and three numbers, a displacement line just two numbers, so
    // neither pattern matches the other's lines. Each pattern stops before the line's own newline,
    // which can then open the next match. Matches come in file order, so the index in `slots` is
    // the slot.
    const std::regex entry_line(R"re(\n    \{"(/[^"]*)", \d+u, \d+u, \d+u\},)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry_line); it != std::sregex_iterator(); ++it) {
        slots.push_back((*it)[1]);
    }
    std::vector<Displacement> displacements;
    const std::regex pair_line(R"re(\n    \{(\d+)u, (\d+)u\},)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair_line); it != std::sregex_iterator(); ++it) {
        displacements.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1])),
                                 static_cast<std::uint32_t>(std::stoul((*it)[2]))});
    }
    std::smatch seed;
    ASSERT_TRUE(std::regex_search(text, seed, std::regex(R"(table\{\n        (\d+)ull)")));
    // 436 chunks and the three files of the minimal folder make 439. The counts are asserted first
    // because both sizes go into the hash arithmetic below, where a line the patterns missed would
    // shift the results.
    ASSERT_EQ(slots.size(), 439u);
    ASSERT_EQ(displacements.size(), 88u);
    const std::uint64_t key = std::stoull(seed[1]);
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        const auto parts = perfect_hash::hash_path(slots[slot], key);
        // The lookup takes two steps: the path's hash picks a bucket, and that bucket's pair of
        // displacements turns the same hash into a slot. With 439 paths in 88 buckets, about five
        // paths share a pair, and each must still land on its own index.
        const Displacement& d = displacements[perfect_hash::bucket_of(parts, displacements.size())];
        EXPECT_EQ(perfect_hash::slot_of(parts, d.d1, d.d2, slots.size()), slot) << slots[slot];
    }
}

}  // namespace
}  // namespace halvorin::app
