/*
 * Checks how a pinned app becomes a desktop entry: the file name made from its name, the rule for
 * names, the entry's text and the choice of file when a name is taken. The file tests share the
 * ShortcutFiles fixture, which calls write_shortcut_bundle on a temporary applications folder and
 * icon store. An entry counts as an app's own when a line ends in the link with its slug; it is
 * then rewritten, while anything else at that name leads to a second name. Several entries also go
 * through desktop-file-validate, which must be installed.
 */
#include "halvorin/app_host/shortcuts.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "halvorin/framework/desktop_entry.hpp"
#include "state_support.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the child
// gets the environment of the test.
extern char** environ;

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Separators, reserved punctuation, control characters, direction marks and wide blanks each
// become a blank, runs of blanks shrink to one, and blanks and dots go from both ends. "Chess:
// Pro/2" first turns into "Chess  Pro 2" and then into "Chess Pro 2".
TEST(ShortcutFileName, SafeSingleFileNames) {
    struct Case { std::string name; std::string expected; };
    // A name with nothing left, or one that Windows reserves for a device, falls back to the slug
    // "chess". The part before the first dot counts, in any case and without trailing blanks:
    // "nul.tar.gz" and "COM1 .x" fall back, while "COM10" and "LPT0" stay.
    const Case cases[] = {
        {"Chess: Pro/2", "Chess Pro 2"},
        {"Salt & Pepper", "Salt & Pepper"},
        {"  a \t\n b  ", "a b"},
        {"a\\b|c*d?e\"f<g>h", "a b c d e f g h"},
        {"a\u200Eb\u202Ec\u2066d\u00A0e\u3000f", "a b c d e f"},
        {"a/../b", "a .. b"},
        {".hidden.", "hidden"},
        {". . x . .", "x"},
        {"...", "chess"},
        {" / ", "chess"},
        {"con", "chess"},
        {"Con.txt", "chess"},
        {"lpt1", "chess"},
        {"nul.tar.gz", "chess"},
        {"COM1 .x", "chess"},
        {"COM10", "COM10"},
        {"LPT0", "LPT0"},
        {"Conference", "Conference"},
        {"Ｃon", "Ｃon"},
        {std::string(70, 'x'), std::string(60, 'x')},
        {std::string(59, 'x') + " .y", std::string(59, 'x')},
        {std::string(58, 'x') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", std::string(58, 'x') +
                                                                                  "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
    };
    // The limit is 60 characters, not bytes: 58 letters leave room for two four-byte emoji. The
    // cut comes before the last trim, so 59 letters and " .y" are cut to 59 letters and a blank,
    // and then lose the blank.
    for (const auto& c : cases) EXPECT_EQ(shortcut_file_name(c.name, "chess"), c.expected) << c.name;
}

TEST(ShortcutName, LauncherNameRule) {
    EXPECT_TRUE(is_shortcut_name("Chess"));
    EXPECT_TRUE(is_shortcut_name(" Chess "));
    EXPECT_TRUE(is_shortcut_name(std::string(60, 'a')));
    EXPECT_TRUE(is_shortcut_name(std::string(20, 'a') + std::string(40, ' ')));
    EXPECT_FALSE(is_shortcut_name(std::string(61, 'a')));
    EXPECT_FALSE(is_shortcut_name(""));
    // The wide blank U+3000 counts as a blank too, so nothing visible is left of this name.
    EXPECT_FALSE(is_shortcut_name(" \u3000 "));
    EXPECT_FALSE(is_shortcut_name("a\tb"));
    // Besides the tab, DEL and the control characters above it, up to U+009F, are refused.
    EXPECT_FALSE(is_shortcut_name("a\x7f"));
    EXPECT_FALSE(is_shortcut_name("a\u009f"));
}

// Reads in binary, so line ends arrive as written. A file that cannot be opened gives an empty
// text, in which no key is found.
std::optional<std::string> entry_value_of(const fs::path& path, std::string_view key = "Name") {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return framework::entry_value(text, key);
}

// Runs desktop-file-validate on the file; its verdict and its words.
std::pair<bool, std::string> validate(const fs::path& entry) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {false, "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go into the pipe, so a message on either one counts as a complaint.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // argv needs writable char pointers, which the data() of these strings provides.
    std::string program = "desktop-file-validate";
    std::string path = entry.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    pid_t pid = 0;
    // The "p" form searches PATH for the program. It returns an error number, with 0 for success.
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent's write end is closed by now; if it were open, read would never see the end of
    // the output. Reading to the end before waitpid keeps a child with much output from blocking
    // on a full pipe.
    std::string words;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) words.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    // Tested only after both pipe ends are closed, so a failed spawn leaks no descriptor, and
    // before waitpid, since there is no child to wait for.
    if (spawned != 0) return {false, "desktop-file-validate is missing (scripts/setup installs it)"};
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit code 0 is not enough: a warning printed along with it fails the entry too.
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0 && words.empty(), words};
}

class ShortcutFiles : public ::testing::Test {
public:
    fs::path apps() const { return dir / "applications"; }
    fs::path store() const { return dir / "data" / "shortcut-icons"; }
    // True when an entry was written. The program member is read at each call, so a test can
    // change it between two writes.
    bool write(std::string_view slug, std::string_view name, std::optional<std::string> png = std::nullopt) {
        return write_shortcut_bundle(slug, name, apps(), store(), png, program);
    }
    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Sorted because directory order is unspecified. The folder must exist, or directory_iterator
    // throws.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(apps())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Opening a stream does not create folders, so the folder comes first.
    void put(std::string_view name, std::string_view text) const {
        fs::create_directories(apps());
        std::ofstream(apps() / name, std::ios::binary) << text;
    }
    void expect_valid(const fs::path& entry) const {
        auto [valid, words] = validate(entry);
        EXPECT_TRUE(valid) << entry << ": " << words;
    }

    TempDir dir;
    fs::path program = "/opt/h/halvorin";
};

TEST_F(ShortcutFiles, EntryTextAndValidation) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    ASSERT_TRUE(write("chess", "Chess: Pro/2", png));
    // Only the file name is cleaned; the Name line keeps the colon and the slash.
    const fs::path entry = apps() / "Chess Pro 2.desktop";
    EXPECT_EQ(read(entry), "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Chess: Pro/2\n"
                           "Exec=/opt/h/halvorin halvorin://open/chess\nIcon=" +
                               (store() / "chess.png").string() + "\nTerminal=false\n");
    // The icon is named after the slug, not the app's name, and must match byte for byte.
    EXPECT_EQ(read(store() / "chess.png"), png);
    expect_valid(entry);

    // Names and paths that need the entry format's quoting and escaping.
    program = dir / "my \"shell\" $HOME\\x 100%" / "halvorin";
    // In the Name line the leading blank becomes \s and the backslash is doubled. In the file name
    // the blank is dropped and the backslash turns into a blank.
    ASSERT_TRUE(write("go", " Go\\Board; 'x' = 1"));
    const fs::path quoted = apps() / "Go Board; 'x' = 1.desktop";
    // Exec escapes twice, once for the quotes and once for the entry's string format: "$" becomes
    // \\$ and one backslash becomes four. "%" is doubled because a single one starts a field code.
    // The shell gets the program as $0 and the link as $@.
    const std::string text = read(quoted);
    EXPECT_NE(text.find("\nName=\\sGo\\\\Board; 'x' = 1\n"), std::string::npos) << text;
    // A "%" in the program's path has the program started by /bin/sh.
    EXPECT_NE(text.find("\nExec=" R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" ")" +
                        (dir / R"(my \\"shell\\" \\$HOME\\\\x 100%%)").string() + "/halvorin\" halvorin://open/go\n"),
              std::string::npos)
        << text;
    expect_valid(quoted);
    // The link stays last on the Exec line and outside the quotes, so the entry is still
    // recognised as belonging to "go".
    EXPECT_TRUE(is_own_shortcut(apps(), "Go Board; 'x' = 1.desktop", "go"));

    for (const auto& name : entries()) expect_valid(apps() / name);
}

TEST_F(ShortcutFiles, CandidateNames) {
    const std::string plain = "Chess.desktop", second = "Chess (Halvorin).desktop";
    struct Case {
        std::string what;
        // Runs after both folders were removed, so a case that needs the applications folder
        // creates it.
        std::function<void(ShortcutFiles&)> arrange;
        // The file that must carry the entry afterwards, or nullopt when the write must fail.
        std::optional<std::string> chosen;
    };
    // The two size cases sit on either side of the limit. The newline, the link line and its own
    // newline are 25 bytes, so the files are 65536 and 65535 bytes long; the larger is not
    // accepted as an own entry, the smaller is.
    const std::vector<Case> cases = {
        {"free", [](ShortcutFiles&) {}, plain},
        {"own entry", [&](ShortcutFiles& t) { t.put(plain, "[Desktop Entry]\nExec=x halvorin://open/chess\n"); }, plain},
        {"own, CRLF and trailing blanks",
         [&](ShortcutFiles& t) { t.put(plain, "[Desktop Entry]\r\nExec=x halvorin://open/chess \t\r\nName=C\r\n"); },
         plain},
        {"another app's entry", [&](ShortcutFiles& t) { t.put(plain, "Exec=x halvorin://open/go\n"); }, second},
        {"link in the middle of a line",
         [&](ShortcutFiles& t) { t.put(plain, "Exec=x halvorin://open/chess --x\n"); }, second},
        {"not UTF-8", [&](ShortcutFiles& t) { t.put(plain, "Exec=\xff halvorin://open/chess\n"); }, second},
        {"too large",
         [&](ShortcutFiles& t) { t.put(plain, std::string(65'536 - 25, '#') + "\nx halvorin://open/chess\n"); },
         second},
        {"largest own", [&](ShortcutFiles& t) { t.put(plain, std::string(65'535 - 25, '#') + "\nx halvorin://open/chess\n"); },
         plain},
        {"a folder", [&](ShortcutFiles& t) { fs::create_directories(t.apps() / plain); }, second},
        {"a link to an own entry",
         [&](ShortcutFiles& t) {
             t.put("real", "Exec=x halvorin://open/chess\n");
             // The target would pass as an own entry, but a link is not followed: the name counts
             // as taken.
             fs::create_symlink(t.apps() / "real", t.apps() / plain);
         },
         second},
        {"a dangling link", [&](ShortcutFiles& t) {
             fs::create_directories(t.apps());
             // A check that follows links would call this name free.
             fs::create_symlink(t.dir / "nowhere", t.apps() / plain);
         }, second},
        {"both taken",
         [&](ShortcutFiles& t) {
             t.put(plain, "Exec=x halvorin://open/go\n");
             fs::create_directories(t.apps() / second);
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(apps());
        fs::remove_all(store());
        c.arrange(*this);
        // entries() throws without the folder, which the "free" case does not create.
        auto before = fs::exists(apps()) ? entries() : std::vector<std::string>{};
        EXPECT_EQ(write("chess", "Chess"), c.chosen.has_value());
        if (!c.chosen) {
            // A failed write adds no file, not even a partial one.
            EXPECT_EQ(entries(), before);
            continue;
        }
        // The app's name is the same under either file name; only the file name gets the suffix.
        EXPECT_EQ(entry_value_of(apps() / *c.chosen), "Chess");
        // A link at the other name was left as it was.
        if (*c.chosen == second) {
            // symlink_status looks at the link itself, so the dangling one counts as existing.
            EXPECT_TRUE(fs::exists(fs::symlink_status(apps() / plain)));
        }
    }
}

// The slug decides, not the name. A second pin of "chess" finds its own entry and rewrites it,
// "go" moves to the second name and stays there, and "maps" finds both taken.
TEST_F(ShortcutFiles, PinningTwiceKeepsOneEntry) {
    ASSERT_TRUE(write("chess", "Chess"));
    ASSERT_TRUE(write("chess", "Chess"));
    EXPECT_EQ(entries(), std::vector<std::string>{"Chess.desktop"});
    ASSERT_TRUE(write("go", "Chess"));
    ASSERT_TRUE(write("go", "Chess"));
    // The blank sorts before the dot, so the second name comes first.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Chess (Halvorin).desktop", "Chess.desktop"}));
    EXPECT_FALSE(write("maps", "Chess"));
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(ShortcutFiles, IconStoreFailuresLeaveOutTheIconOnly) {
    // Only the parent is created. The store's own path is then taken by a file, so the icon folder
    // cannot be made.
    fs::create_directories(store().parent_path());
    std::ofstream(store()) << "a file where the folder goes";
    ASSERT_TRUE(write("chess", "Chess"));
    std::string text = read(apps() / "Chess.desktop");
    EXPECT_EQ(text.find("Icon="), std::string::npos);
    expect_valid(apps() / "Chess.desktop");

    EXPECT_TRUE(write_shortcut_bundle("go", "Go", apps(), std::nullopt, std::nullopt, program));
    EXPECT_EQ(read(apps() / "Go.desktop").find("Icon="), std::string::npos);
}

TEST_F(ShortcutFiles, NothingWithoutAFolderOrAProgram) {
    EXPECT_FALSE(write_shortcut_bundle("chess", "Chess", std::nullopt, store(), std::nullopt, program));
    EXPECT_FALSE(write_shortcut_bundle("chess", "Chess", apps(), store(), std::nullopt, std::nullopt));
    // Neither refusal above has created the applications folder.
    EXPECT_FALSE(fs::exists(apps()));
    // A file in place of the parent makes creating the folder fail, and the answer is false.
    std::ofstream(dir / "blocked") << "x";
    EXPECT_FALSE(write_shortcut_bundle("chess", "Chess", dir / "blocked" / "applications", store(), std::nullopt,
                                       program));
}

TEST_F(ShortcutFiles, LongestNamesReachTheFileNameLimit) {
    std::string name;
    // Each emoji takes four bytes: 60 of them and ".desktop" make 248 bytes, within the usual
    // limit of 255 for a file name.
    for (int i = 0; i < 60; ++i) name += "\xf0\x9f\x98\x80";
    ASSERT_TRUE(write("chess", name));
    EXPECT_EQ(entries(), std::vector<std::string>{name + ".desktop"});
    // The second choice would be 259 bytes: no file system takes it.
    EXPECT_FALSE(write("go", name));
    EXPECT_EQ(entries().size(), 1u);
}

}  // namespace
}  // namespace halvorin::app_host
