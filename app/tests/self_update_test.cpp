/*
 * Checks self-update from its timer down to the files it leaves on disk. The task tests put a fake
 * updater and scripted dialogs behind the task, move a test clock, and read the order of events
 * from one shared call list. The install tests work on a temporary tree with versions/, a
 * `current` link and a recorded install state, where shell scripts play the binary. The last tests
 * join the two halves: whole checks with the real Linux updater against a local HTTPS server. An
 * installed version stays pending until a start of it is confirmed, and several tests write that
 * state directly to play an interrupted step.
 */
#include "halvorin/app/self_updater.hpp"
#include "halvorin/app/update.hpp"

#include <archive.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app_support.hpp"
#include "halvorin/app_host/http.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/framework/dialogs.hpp"
#include "minisign_signer.hpp"
#include "tar_gz.hpp"
#include "tls_support.hpp"

namespace halvorin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- the task ----

struct Seen {
    // The task may make its calls while the test polls the list, so reads and writes both take the
    // lock.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard hold(mutex);
        calls.push_back(std::move(call));
    }
    // Returns a copy, so a test can index and compare it without the lock while later calls are
    // still being added.
    std::vector<std::string> list() {
        std::lock_guard hold(mutex);
        return calls;
    }
};

// Records each call and answers from its fields. The task gets copies of the fixture's `shape`;
// all copies share one `seen`, so the calls of successive checks end up in one list.
struct FakeUpdater : SelfUpdater {
    std::shared_ptr<Seen> seen;
    std::optional<std::string> offer;
    std::optional<std::string> check_error, install_error;
    Result<std::optional<AvailableUpdate>, std::string> check() override {
        seen->add("check");
        if (check_error) return err(*check_error);
        // No offer is a success that holds an empty optional, which is different from an error:
        // the task has nothing to print or ask.
        if (!offer) return std::optional<AvailableUpdate>{};
        return std::optional<AvailableUpdate>{AvailableUpdate{*offer, "https://x/a.tar.gz", "sig"}};
    }
    Result<std::string, std::string> download(const AvailableUpdate& update) override {
        seen->add("download " + update.version);
        // This string is what the task hands back to install or discard, so "install bytes" and
        // "discard bytes" in the list prove that the download's result was passed on unchanged.
        return std::string("bytes");
    }
    Result<void, std::string> install(const AvailableUpdate&, const std::string& archive) override {
        seen->add("install " + archive);
        if (install_error) return err(*install_error);
        return {};
    }
    void discard(const std::string& archive) override { seen->add("discard " + archive); }
    // The returned text is the reason the restart failed. The task prints it and shows it in a
    // dialog.
    std::string restart() override {
        seen->add("restart");
        return "restart refused in the test";
    }
};

// Answers every dialog with one button after moving the run time on, as a
// person who takes that long.
struct AnsweringDialogs : framework::Dialogs {
    framework::App* app = nullptr;
    std::optional<std::size_t> button;
    std::chrono::milliseconds open_for{0};
    std::shared_ptr<Seen> seen;
    void message(const framework::MessageDialog& dialog, framework::MessageAnswer answer) override {
        std::string buttons;
        for (const auto& button : dialog.buttons) buttons += (buttons.empty() ? "" : "/") + button;
        // One line holds title, message and button labels, the labels joined by "/", as in
        // "Restart now/Later". A dialog without buttons of its own is written as "OK".
        seen->add("dialog " + dialog.title + " | " + dialog.message + " | " + (buttons.empty() ? "OK" : buttons));
        // The clock moves before the answer is given, so whatever the task does with the answer
        // happens at the later time.
        if (open_for.count() > 0) app->runtime().advance(open_for);
        // `button` is the member again here; the loop variable of the same name ended with the
        // loop.
        answer(button);
    }
    void save_file(const framework::SaveDialog&, framework::SaveAnswer answer) override {
        answer(std::optional<std::string>{});
    }
};

struct TaskTest : ::testing::Test {
    std::unique_ptr<app_host::testing::TestApp> test = app_host::testing::start_test_app();
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
    FakeUpdater shape;
    // Timers of the next check set so far: the clock is moved on only once
    // the check before has ended and set its timer.
    std::shared_ptr<std::atomic<int>> schedules = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use the app
        // without checking it.
        ASSERT_NE(test, nullptr);
        dialogs->app = &*test->app;
        dialogs->seen = seen;
        test->app->state().manage(std::static_pointer_cast<framework::Dialogs>(dialogs));
        shape.seen = seen;
    }
    void start() {
        start_self_update_task(
            *test->app,
            [this]() -> Result<std::unique_ptr<SelfUpdater>, std::string> {
                // Each call copies `shape` as it is at that moment. A test can therefore change
                // the offer or an error between two checks, and the next check sees it. Change it
                // only once the check before has ended.
                return std::unique_ptr<SelfUpdater>(std::make_unique<FakeUpdater>(shape));
            },
            [schedules = schedules] { ++*schedules; });
    }
    void advance(std::chrono::milliseconds by) { test->app->runtime().advance(by); }
    // Waits for at least n calls, not exactly n. Tests that care about extra calls compare the
    // whole list or its size afterwards.
    bool calls_reach(std::size_t n) {
        return app_host::testing::eventually([&] { return seen->list().size() >= n; });
    }
    bool scheduled_reach(int n) {
        return app_host::testing::eventually([&] { return schedules->load() >= n; });
    }
};

TEST_F(TaskTest, FirstCheckAfterTwentySecondsThenSixHoursAfterEachEnd) {
    start();
    advance(19'999ms);
    EXPECT_TRUE(seen->list().empty());
    advance(1ms);
    ASSERT_TRUE(calls_reach(1));
    // The timer set at the start counts as 1 and the one set after the first check as 2. Moving
    // the clock before that second timer exists would make it count from a later time, and the
    // steps below would miss it.
    ASSERT_TRUE(scheduled_reach(2));
    // 21'599 s and 1 s make 21'600 s, which is six hours. The check must not run a second early
    // and must run on the last one, the same way 19'999 ms and 1 ms frame the first twenty
    // seconds.
    advance(21'599s);
    EXPECT_EQ(seen->list().size(), 1u);
    advance(1s);
    ASSERT_TRUE(calls_reach(2));
    EXPECT_EQ(seen->list(), (std::vector<std::string>{"check", "check"}));
}

TEST_F(TaskTest, LaterInstallsNothingAndTheSameDialogComesAgain) {
    shape.offer = "0.3.5";
    // Button 1 is the second label, "Later"; button 0 is "Restart now".
    dialogs->button = 1;
    dialogs->open_for = 100s;  // the next check counts from the dialog's end
    start();
    advance(20s);
    // One round is four calls: check, download, dialog, discard.
    ASSERT_TRUE(calls_reach(4));
    const std::string dialog =
        "dialog Update Halvorin | Halvorin 0.3.5 is ready to install. It takes a few seconds; your apps reopen "
        "where you left them. | Restart now/Later";
    EXPECT_EQ(seen->list(), (std::vector<std::string>{"check", "download 0.3.5", dialog, "discard bytes"}));
    ASSERT_TRUE(scheduled_reach(2));
    advance(21'599s);  // no timer falls due, so nothing runs
    EXPECT_EQ(seen->list().size(), 4u);
    // The first check began at 20 s and its dialog was open for 100 s, so the next one is due at
    // 120 + 21'600 = 21'720 s. Counted from the check's beginning it would have come at 21'620 s,
    // within the step above.
    advance(1s);
    ASSERT_TRUE(calls_reach(8));
    // The second round fills places 4 to 7, so its dialog is at 6. "Later" is not remembered: the
    // release is downloaded and asked about again.
    EXPECT_EQ(seen->list()[6], dialog);
}

TEST_F(TaskTest, RestartNowInstallsAndRestartsAndFailuresArePrintedOnce) {
    shape.offer = "0.3.5";
    dialogs->button = 0;
    ::testing::internal::CaptureStderr();
    start();
    advance(20s);
    // Six calls: check, download, question, install, restart, and the dialog that reports the
    // failed restart.
    ASSERT_TRUE(calls_reach(6));
    EXPECT_EQ(seen->list()[3], "install bytes");
    EXPECT_EQ(seen->list()[4], "restart");
    // The person agreed and waits: a restart that fails is shown, not only printed.
    EXPECT_EQ(seen->list()[5],
              "dialog Update Halvorin | Halvorin 0.3.5 is installed but could not be started: restart refused in the "
              "test. It starts the next time you open Halvorin. | OK");

    // An install that fails keeps the shell running and says so; the next check is the usual one.
    ASSERT_TRUE(scheduled_reach(2));
    // Changed only after the next timer is set, when the running check is over. The new value then
    // holds for the next check from its beginning.
    shape.install_error = "no room left";
    auto first = seen->list().size();
    advance(21'600s);
    // Five more calls: check, download, question, install, and the dialog about the failed
    // install. No restart follows an install that failed.
    ASSERT_TRUE(calls_reach(first + 5));
    EXPECT_EQ(seen->list()[first + 4],
              "dialog Update Halvorin | Halvorin 0.3.5 could not be installed: no room left. Halvorin goes on with the "
              "version you have. | OK");
    ASSERT_TRUE(scheduled_reach(3));
    shape.offer.reset();
    shape.check_error = "the site could not be reached";
    advance(21'600s);
    // Only one more call is waited for, the check itself: a check that fails has nothing to
    // download or ask.
    ASSERT_TRUE(calls_reach(first + 6));
    // A check prints its line before it sets the next one's timer: once that
    // is set, every line is out.
    ASSERT_TRUE(scheduled_reach(4));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("updater: restart refused in the test\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("updater: no room left\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("updater: the site could not be reached\n"), std::string::npos) << printed;
}

// ---- the endpoint's answer ----

TEST(EndpointAnswer, OffersOnlyGreaterReleasesNeverRolledBack) {
    // The version the answers are compared with; only something greater can be offered.
    const VersionTriple running{0, 3, 4};
    auto answer = [](std::string version, std::string url = "https://downloads.halvorin.example/h.tar.gz") {
        return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + url +
               R"(","signature":"s"}}})";
    };
    auto offered = read_endpoint_answer(answer("0.3.5"), running, {});
    // Two layers: the outer result says the answer could be used, the inner optional says it
    // offers something. "Nothing newer" is a usable answer with an empty optional.
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ((*offered)->version, "0.3.5");
    EXPECT_EQ((*offered)->url, "https://downloads.halvorin.example/h.tar.gz");
    // "0.3.4-beta.1" sorts below 0.3.4, so it counts as older and gives no error. The greater
    // "0.3.5-beta.1" further down is an error, because it would have to be offered and is not a
    // release.
    for (const char* same_or_older : {"0.3.4", "0.3.3", "0.2.99", "0.3.4-beta.1"}) {
        auto none = read_endpoint_answer(answer(same_or_older), running, {});
        ASSERT_TRUE(none) << same_or_older;
        EXPECT_FALSE(*none) << same_or_older;
    }
    // A version gone back from is passed over silently: the answer is fine, it just offers
    // nothing.
    auto rolled_back = read_endpoint_answer(answer("0.3.5"), running, {"0.3.5"});
    ASSERT_TRUE(rolled_back);
    EXPECT_FALSE(*rolled_back);
    // Each is refused by its form: a prerelease, a part of 10000, and a part with a leading zero.
    for (const char* refused : {"0.3.5-beta.1", "0.3.10000", "0.03.5"}) {
        auto not_release = read_endpoint_answer(answer(refused), running, {});
        ASSERT_FALSE(not_release) << refused;
        EXPECT_EQ(not_release.error(), "not a release version: " + std::string(refused));
    }
    // Four ways to be unusable share one message: a download address without TLS, no platforms,
    // JSON that is not an object, and text that is not JSON.
    for (const std::string& body : {answer("0.3.5", "http://downloads.halvorin.example/h.tar.gz"),
                                    std::string(R"({"version":"0.3.5"})"), std::string("[]"), std::string("{")}) {
        auto bad = read_endpoint_answer(body, running, {});
        ASSERT_FALSE(bad) << body;
        EXPECT_EQ(bad.error(), "the update endpoint's answer is not usable");
    }
}

// ---- the install tree ----

using Entry = app::testing::TarEntry;
// The fields are path, body, file type, link target and mode. `special` below fills in the type
// and the link target for entries that are not plain files.
Entry file(std::string path, std::string body) { return {std::move(path), std::move(body), AE_IFREG, "", 0644}; }
Entry special(std::string path, mode_t type, std::string link = "") { return {std::move(path), "", type, std::move(link), 0644}; }

// No zero padding after the gzip stream: its trailer is the archive's last 8 bytes.
std::string tar_gz(const std::vector<Entry>& entries) {
    return app::testing::tar_gz(entries, app::testing::TarPadding::none);
}

// A stand-in for the new binary: a script that answers the probe.
std::string probe_script(std::string_view printed) {
    return "#!/bin/sh\n[ \"$HALVORIN_PROBE\" = 1 ] || exit 3\necho " + std::string(printed) + "\n";
}

// The two arguments are the two places where a release states its version: the version file and
// what its shell prints when probed. Passing different values builds a release that contradicts
// itself. The shell is the entry at index 1, which a later test relies on.
std::vector<Entry> release(std::string_view version, std::string_view probe_prints) {
    return {{"bin", "", AE_IFDIR, "", 0755},
            {"bin/halvorin-shell", probe_script(probe_prints), AE_IFREG, "", 0755},
            file("share/halvorin/version", std::string(version) + "\n")};
}

struct InstallTest : ::testing::Test {
    app_host::testing::TempDir dir;
    fs::path root() const { return dir.path(); }

    // Lays out what an installed 0.3.4 looks like. The shell is executable for its owner only
    // (0700), which the test about opened modes counts on, and `current` is a relative link, so it
    // holds under any name of the root folder.
    void SetUp() override {
        fs::create_directories(root() / "versions" / "0.3.4" / "bin");
        std::ofstream(root() / "versions" / "0.3.4" / "bin" / "halvorin-shell") << probe_script("0.3.4");
        fs::permissions(root() / "versions" / "0.3.4" / "bin" / "halvorin-shell", fs::perms::owner_all);
        fs::create_symlink("versions/0.3.4", root() / "current");
    }
    std::string current() const { return fs::read_symlink(root() / "current").string(); }
    // Sorted because a directory is listed in no fixed order. Everything under versions/ is
    // listed, not only versions, so a leftover staging folder there makes a comparison fail.
    std::vector<std::string> version_folders() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root() / "versions")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(InstallTest, TheRunningCopyMustBeTheCurrentVersionsShell) {
    auto tree = find_install_tree(root() / "versions/0.3.4/bin/halvorin-shell", root());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->version, "0.3.4");
    // The path through `current` is refused although it leads to the same file: the running copy
    // has to be named by its version folder. The others lie outside the tree, in another version,
    // or miss the bin folder.
    for (const fs::path& elsewhere : {fs::path("/usr/bin/halvorin-shell"), root() / "versions/0.3.3/bin/halvorin-shell",
                                      root() / "current/bin/halvorin-shell", root() / "versions/0.3.4/halvorin-shell"}) {
        auto refused = find_install_tree(elsewhere, root());
        ASSERT_FALSE(refused) << elsewhere;
        EXPECT_EQ(refused.error(), "this copy is not installed for self-update");
    }
}

TEST(StableShellPath, AnInstalledCopyStartsThroughCurrent) {
    // A program outside the install tree keeps its own path.
    EXPECT_EQ(stable_shell_path("/opt/h/halvorin-shell"), fs::path("/opt/h/halvorin-shell"));
    app_host::testing::TempDir dir;
    const fs::path real_home = dir.path() / "var/home/person";
    const fs::path real_root = real_home / ".local/lib/halvorin";
    fs::create_directories(real_root / "versions/0.3.4/bin");
    fs::create_symlink("versions/0.3.4", real_root / "current");
    // A home reached through a link, as with /home -> /var/home: the kernel
    // names the program by its resolved path.
    fs::create_symlink("var/home", dir.path() / "home");
    const fs::path running = real_root / "versions/0.3.4/bin/halvorin-shell";
    const char* before = std::getenv("HOME");
    // The value is copied because setenv below may invalidate the pointer getenv returned.
    const std::string kept = before ? before : "";
    // The program's path stays the resolved one while the home folder is spelled once directly and
    // once through the link. Comparing the two as plain text would fail for the second spelling.
    for (const fs::path& home : {real_home, dir.path() / "home/person"}) {
        ::setenv("HOME", home.c_str(), 1);
        const fs::path root = home / ".local/lib/halvorin";
        auto tree = find_install_tree(running, root);
        ASSERT_TRUE(tree) << home;
        // The root comes back as it was asked for, not resolved, and the path built from it keeps
        // the person's own spelling of their home folder.
        EXPECT_EQ(tree->root, root);
        EXPECT_EQ(tree->version, "0.3.4");
        EXPECT_EQ(stable_shell_path(running), root / "current/bin/halvorin-shell") << home;
    }
    ::setenv("HOME", kept.c_str(), 1);
}

TEST_F(InstallTest, AGoodReleaseIsProbedPlacedAndSwitchedTo) {
    // Unpacks, probes, places the version under versions/ and moves `current`; the version it
    // replaces becomes `previous`, which is where going back leads.
    ASSERT_TRUE(install_release(root(), "0.3.5", tar_gz(release("0.3.5", "0.3.5"))));
    EXPECT_EQ(current(), "versions/0.3.5");
    EXPECT_EQ(fs::read_symlink(root() / "previous").string(), "versions/0.3.4");
    EXPECT_EQ(version_folders(), (std::vector<std::string>{"0.3.4", "0.3.5"}));
    EXPECT_TRUE(fs::status(root() / "current/bin/halvorin-shell").permissions() == fs::perms(0755));
    // The new version is pending until one of its starts is confirmed. Until then starts are
    // counted against it.
    EXPECT_EQ(read_install_state(root()).pending, "0.3.5");
}

TEST_F(InstallTest, AnOpenUmaskGivesNoOneElseTheInstallOrItsState) {
    // With a umask of 0 nothing is masked, so whatever asks for 0777 or 0666 gets it. Only modes
    // the code sets itself can give the result expected below.
    const mode_t before = ::umask(0);
    fs::remove_all(root() / "versions");
    fs::remove(root() / "current");
    fs::create_directories(root() / "fresh");
    const fs::path fresh = root() / "fresh" / "halvorin";
    // Outcomes are kept in variables and asserted after the umask is put back. An ASSERT here
    // would return early and leave the whole test process with a umask of 0.
    const bool written = static_cast<bool>(write_install_state(fresh, InstallState{}));
    // The chain stops at the first step that fails. The steps that return nothing are joined to
    // `true` with a comma so they can stand in it.
    const bool placed = static_cast<bool>(make_install_folders(fresh / "versions" / "0.3.4" / "bin")) &&
                        (std::ofstream(fresh / "versions/0.3.4/bin/halvorin-shell") << probe_script("0.3.4")) &&
                        (fs::permissions(fresh / "versions/0.3.4/bin/halvorin-shell", fs::perms(0755)), true) &&
                        (fs::create_symlink("versions/0.3.4", fresh / "current"), true);
    auto installed = install_release(fresh, "0.3.5", tar_gz(release("0.3.5", "0.3.5")));
    ::umask(before);
    ASSERT_TRUE(written && placed);
    ASSERT_TRUE(installed) << installed.error();
    auto mode = [](const fs::path& path) { return static_cast<int>(fs::status(path).permissions()); };
    EXPECT_EQ(mode(fresh), 0755);
    EXPECT_EQ(mode(fresh / "install-state.json"), 0644);
    // The archive has an entry for bin but none for share or share/halvorin, so the modes of those
    // two folders come from the unpacking code.
    for (const auto& entry : fs::recursive_directory_iterator(fresh / "versions" / "0.3.5")) {
        // The condition is the whole `||`: folders, and files directly in a bin folder, are 0755,
        // and other files 0644.
        const int wanted = entry.is_directory() || entry.path().parent_path().filename() == "bin" ? 0755 : 0644;
        EXPECT_EQ(mode(entry.path()), wanted) << entry.path();
    }
    EXPECT_EQ(mode(fresh / "versions"), 0755);
}

TEST_F(InstallTest, ATreeOthersCanWriteIsClosedBeforeItIsTrusted) {
    const fs::path program = root() / "versions/0.3.4/bin/halvorin-shell";
    // Adds write permission for group and others to the root, the folders on the way and the
    // program, all of which belong to the install.
    for (const fs::path& opened : {root(), root() / "versions", root() / "versions/0.3.4", program}) {
        fs::permissions(opened, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
    }
    // The call succeeds and as a side effect takes those write bits away; the checks below look at
    // the modes it left.
    ASSERT_TRUE(find_install_tree(program, root()));
    auto mode = [](const fs::path& path) { return static_cast<int>(fs::symlink_status(path).permissions()); };
    // 022 masks the write bits of group and others.
    EXPECT_EQ(mode(root()) & 022, 0);
    EXPECT_EQ(mode(root() / "versions") & 022, 0);
    EXPECT_EQ(mode(root() / "versions/0.3.4") & 022, 0);
    EXPECT_EQ(mode(program), 0700);  // the owner's bits are kept as they were
}

// The folders between the home folder and the tree are the person's own:
// one that others can write refuses updates and is left as it is. A walk of
// the tree that cannot read a part of it fails.
TEST(InstallTreeOutside, ThePersonsOwnFoldersAreRefusedNeverChangedAndAFailedWalkFails) {
    // The temporary folder plays the home folder here, so .local and .local/lib lie between it and
    // the tree.
    app_host::testing::TempDir home;
    const fs::path root = home.path() / ".local/lib/halvorin";
    const fs::path program = root / "versions/0.3.4/bin/halvorin-shell";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms(0755));
    fs::create_symlink("versions/0.3.4", root / "current");
    auto mode = [](const fs::path& path) { return static_cast<int>(fs::symlink_status(path).permissions()); };
    const char* before = std::getenv("HOME");
    const std::string kept = before ? before : "";
    ::setenv("HOME", home.path().c_str(), 1);
    struct Case {
        const char* folder;
        int mode;
    };
    // 0777 lets everyone write and 0775 only the group; either is enough for a refusal.
    for (const Case& c : {Case{".local", 0777}, Case{".local/lib", 0775}}) {
        const fs::path folder = home.path() / c.folder;
        fs::permissions(folder, fs::perms(c.mode));
        auto refused = find_install_tree(program, root);
        EXPECT_EQ(refused ? "" : refused.error(), folder.string() + " can be written by others") << c.folder;
        EXPECT_EQ(mode(folder), c.mode) << c.folder;
        // Closed again before the next round, so just one folder is open to others at a time and
        // the message can name only that one.
        fs::permissions(folder, fs::perms(0755));
    }
    EXPECT_TRUE(find_install_tree(program, root));

    // A folder nested deeper than a path may name: not even root can read it.
    const std::string long_name(200, 'n');
    // chain[0] is the tree's root, and each later descriptor is a folder inside the one before it.
    // Twenty-four names of 200 letters with their slashes come to 24 x 201 = 4'824 bytes, more
    // than the 4'096 of Linux's path limit. Each folder is therefore made and opened relative to
    // its parent's descriptor.
    std::vector<int> chain{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    while (chain.size() < 25 && chain.back() >= 0) {
        ::mkdirat(chain.back(), long_name.c_str(), 0755);
        // A failed open adds -1, which ends the loop early and leaves the chain shorter than 25 or
        // with -1 at its end.
        chain.push_back(::openat(chain.back(), long_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // The result is kept and judged only after HOME is restored and the deep folders are gone,
    // because a fatal assertion here would skip both.
    auto failed = find_install_tree(program, root);
    ::setenv("HOME", kept.c_str(), 1);
    // Removed from the deepest up, through the open folders: no path names them.
    for (std::size_t i = chain.size(); i-- > 1;) {
        // The index runs from the last folder down to 1, and each folder is removed through its
        // parent's descriptor, which is still open at that point. chain[0] belongs to the tree
        // itself and is only closed.
        if (chain[i] >= 0) ::close(chain[i]);
        ::unlinkat(chain[i - 1], long_name.c_str(), AT_REMOVEDIR);
    }
    ::close(chain[0]);
    ASSERT_EQ(chain.size(), 25u);
    ASSERT_FALSE(failed);
    // The walk has to report the system's error. Passing over what it cannot read would leave a
    // part of the tree unchecked.
    EXPECT_NE(failed.error().find("File name too long"), std::string::npos) << failed.error();
}

TEST_F(InstallTest, AFinishedStartOfTheCurrentVersionDropsAPendingOneNeverSwitchedTo) {
    // An install killed after it recorded 0.3.5 but before `current` moved.
    ASSERT_TRUE(write_install_state(root(), InstallState{"0.3.5", 0, {}}));
    // The folder is there as if the new version had been placed, while `current` still names
    // 0.3.4.
    fs::create_directories(root() / "versions/0.3.5/bin");
    // An empty result means the calling program goes on starting; a path would name the program to
    // start in its place.
    EXPECT_FALSE(note_boot(root(), "0.3.4"));
    // Confirming 0.3.4 clears the pending 0.3.5 and deletes its folder: neither `current` nor
    // `previous` names it, and nothing would ever start it.
    confirm_boot(root(), "0.3.4");
    EXPECT_EQ(read_install_state(root()), InstallState{});
    EXPECT_EQ(version_folders(), std::vector<std::string>{"0.3.4"});
}

TEST_F(InstallTest, AStartOfAVersionBeingLeftGoesBackAtOnce) {
    ASSERT_TRUE(install_release(root(), "0.3.5", tar_gz(release("0.3.5", "0.3.5"))));
    // Going back was killed after it recorded the version as rolled back.
    ASSERT_TRUE(write_install_state(root(), InstallState{"0.3.5", 0, {"0.3.5"}}));
    ::testing::internal::CaptureStderr();
    // Going back normally takes three unfinished starts. Here the count is 0, yet the first start
    // already goes back, because the pending version is also listed as rolled back.
    auto instead = note_boot(root(), "0.3.5");
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(instead);
    EXPECT_EQ(current(), "versions/0.3.4");
    // The pending mark is gone, which completes the interrupted step, and the rolled-back entry
    // stays, so 0.3.5 is not offered again.
    EXPECT_EQ(read_install_state(root()), (InstallState{std::nullopt, 0, {"0.3.5"}}));
}

TEST(StartOutcome, ACrashOrAnyFailureFailsAStartButTheMachinesOwnEndsDoNot) {
    struct Case {
        const char* name;
        // A wait status as waitpid gives it. A bare signal number means death by that signal, and
        // W_EXITCODE(code, 0) puts an exit code in the next byte: code 101 is 101 x 256 = 25'856.
        int status;
        bool failed;
    };
    const Case cases[] = {
        {"aborted", SIGABRT, true},
        {"segmentation fault", SIGSEGV, true},
        {"bus error", SIGBUS, true},
        {"configuration panic", W_EXITCODE(101, 0), true},
        {"version refused, before the instance", W_EXITCODE(1, 0), true},
        {"a library missing at load", W_EXITCODE(127, 0), true},
        {"no display", W_EXITCODE(kNoDisplayExitCode, 0), false},
        {"the single-instance channel could not be set up", W_EXITCODE(kNoChannelExitCode, 0), false},
        {"a running instance did not take the launch", W_EXITCODE(kInstanceBusyExitCode, 0), false},
        {"clean exit or a launch handed over", W_EXITCODE(0, 0), false},
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGKILL", SIGKILL, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_failed_start(c.status), c.failed) << c.name;
}

TEST_F(InstallTest, HostileOrWrongReleasesLeaveCurrentAndNoStaging) {
    struct Case {
        const char* name;
        std::string archive;
    };
    // Each of these archives is a good release with one bad entry added, so nothing but that entry
    // can be the reason for the refusal.
    std::vector<Entry> dotdot = release("0.3.5", "0.3.5");
    dotdot.push_back(file("../escaped", "x"));
    std::vector<Entry> absolute = release("0.3.5", "0.3.5");
    absolute.push_back(file("/tmp/halvorin-escaped", "x"));
    std::vector<Entry> link = release("0.3.5", "0.3.5");
    link.push_back(special("share/evil", AE_IFLNK, "/etc/passwd"));
    std::vector<Entry> device = release("0.3.5", "0.3.5");
    device.push_back(special("dev", AE_IFIFO));
    // The gzip trailer is 8 bytes, a checksum and then the unpacked length. Dropping the last 4
    // leaves the data and the checksum whole and takes away the length, so the damage shows only
    // at the very end of reading.
    const std::string whole = tar_gz(release("0.3.5", "0.3.5"));
    const Case cases[] = {
        {"dot-dot", tar_gz(dotdot)},
        {"absolute", tar_gz(absolute)},
        {"symlink", tar_gz(link)},
        {"fifo", tar_gz(device)},
        {"probe says another version", tar_gz(release("0.3.5", "0.3.6"))},
        {"version file says another", tar_gz(release("0.3.6", "0.3.5"))},
        {"not an archive", "plain bytes"},
        {"gzip trailer cut short", whole.substr(0, whole.size() - 4)},
    };
    for (const auto& c : cases) {
        auto installed = install_release(root(), "0.3.5", c.archive);
        EXPECT_FALSE(installed) << c.name;
        EXPECT_EQ(current(), "versions/0.3.4") << c.name;
        // The failed release must leave nothing under versions/, neither its own folder nor a
        // half-filled one.
        EXPECT_EQ(version_folders(), std::vector<std::string>{"0.3.4"}) << c.name;
        EXPECT_FALSE(fs::exists(root().parent_path() / "escaped")) << c.name;
    }
    EXPECT_FALSE(fs::exists("/tmp/halvorin-escaped"));
}

TEST_F(InstallTest, UnpackingStopsAtItsLimit) {
    app_host::testing::TempDir staging;
    // The limit counts unpacked bytes, not the archive's size: 2'000 equal letters compress to far
    // less than that.
    auto archive = tar_gz({file("big", std::string(2000, 'x'))});
    EXPECT_TRUE(unpack_release(archive, staging.path() / "", 2000));
    // A second folder keeps the first run's unpacked file out of the way.
    app_host::testing::TempDir other;
    // The file has 2'000 bytes, so a limit of 2'000 lets it through and 1'999 does not: the limit
    // itself is still allowed.
    auto over = unpack_release(archive, other.path(), 1999);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "the release unpacks to more than its limit");
}

TEST_F(InstallTest, ThreeUnfinishedStartsGoBackAndTheVersionIsNeverOfferedAgain) {
    ASSERT_TRUE(install_release(root(), "0.3.5", tar_gz(release("0.3.5", "0.3.5"))));
    // Each call records a start, and no confirm_boot follows, so all three count as unfinished.
    // They still run 0.3.5; it is the fourth that goes back.
    for (int start = 1; start <= 3; ++start) EXPECT_FALSE(note_boot(root(), "0.3.5")) << start;
    ::testing::internal::CaptureStderr();
    auto instead = note_boot(root(), "0.3.5");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "updater: 0.3.5 did not start; going back to 0.3.4\n");
    ASSERT_TRUE(instead);
    // The path goes through `current`, which by now leads to 0.3.4, so the caller starts the old
    // version by the stable path.
    EXPECT_EQ(*instead, root() / "current/bin/halvorin-shell");
    EXPECT_EQ(current(), "versions/0.3.4");
    auto state = read_install_state(root());
    EXPECT_EQ(state.rolled_back, std::vector<std::string>{"0.3.5"});
    // The recorded list goes straight into the reader of the endpoint's answer: 0.3.5 is greater
    // than the running 0.3.4 and would be offered if it were not on that list.
    auto offered = read_endpoint_answer(
        R"({"version":"0.3.5","platforms":{"linux-x86_64":{"url":"https://d/h","signature":"s"}}})", {0, 3, 4},
        state.rolled_back);
    ASSERT_TRUE(offered);
    EXPECT_FALSE(*offered);
}

TEST_F(InstallTest, AFinishedStartConfirmsAndPrunesOldCopies) {
    // An older copy that neither link will name. Confirming keeps the current and the previous
    // version and removes this one.
    fs::create_directories(root() / "versions/0.3.2/bin");
    ASSERT_TRUE(install_release(root(), "0.3.5", tar_gz(release("0.3.5", "0.3.5"))));
    EXPECT_FALSE(note_boot(root(), "0.3.5"));
    confirm_boot(root(), "0.3.5");
    EXPECT_EQ(read_install_state(root()).pending, std::nullopt);
    EXPECT_EQ(version_folders(), (std::vector<std::string>{"0.3.4", "0.3.5"}));
    // Five starts without a confirmation are more than the three a pending version gets. Nothing
    // is pending any more, so they are not held against 0.3.5.
    for (int start = 0; start < 5; ++start) EXPECT_FALSE(note_boot(root(), "0.3.5"));
}

TEST(Probe, ACopyMustAnswerAndEndWithinItsLimit) {
    struct Case {
        const char* name;
        const char* after_answer;  // shell commands once the version is printed
        // The two cases that must run out of time use 300 ms, so the test does not sit through the
        // full limit.
        std::chrono::milliseconds limit;
        const char* error;         // empty: the probe passes
        // Separates faults of the release, such as a bad exit code or a crash, from what the
        // machine may have caused, such as a termination signal or a slow answer. Only the first
        // kind can rule a version out for good.
        bool by_the_release;       // no later try can change it
    };
    // `exec sleep` turns the script's own process into the sleeper, so ending that process leaves
    // no sleeper behind. The last case closes its output first: the end of the output must not be
    // taken for the end of the program.
    const Case cases[] = {
        {"answers and ends", "exit 0", kProbeTimeout, "", false},
        {"fails", "exit 1", kProbeTimeout, "the new copy failed its probe: exit code 1", true},
        {"a library missing (the loader's code)", "exit 127", kProbeTimeout,
         "the new copy failed its probe: exit code 127 (a library of bin/halvorin-shell-gui or bin/halvorin-shell is "
         "missing)",
         true},
        {"crashes", "kill -SEGV $$", kProbeTimeout, "the new copy failed its probe: signal Segmentation fault", true},
        {"is stopped", "kill -TERM $$", kProbeTimeout, "the new copy failed its probe: signal Terminated", false},
        {"keeps running", "exec sleep 30", 300ms, "the new copy did not answer its probe in time", false},
        {"closes its output and keeps running", "exec >&-; exec sleep 30", 300ms,
         "the new copy did not answer its probe in time", false},
    };
    app_host::testing::TempDir dir;
    for (const auto& c : cases) {
        const fs::path program = dir.path() / "shell";
        fs::remove(program);
        // Every case prints the right version first, so whatever fails is decided by how the
        // program ends.
        std::ofstream(program) << "#!/bin/sh\necho 0.3.5\n" << c.after_answer << "\n";
        fs::permissions(program, fs::perms::owner_all);
        auto probed = probe_version(program, "0.3.5", c.limit);
        EXPECT_EQ(probed ? "" : probed.error().text, c.error) << c.name;
        // error() is read only when the probe failed; a probe that passed counts as false here.
        EXPECT_EQ(!probed && probed.error().by_the_release, c.by_the_release) << c.name;
    }
}

// ---- the endpoint and the download ----

TEST(LinuxUpdater, TheEndpointIsReadWithinItsRules) {
    const std::string offer =
        R"({"version":"0.3.5","platforms":{"linux-x86_64":{"url":"https://d.example/h.tar.gz","signature":"s"}}})";
    // Spaces after the object are still valid JSON, so this answer has the largest size allowed
    // and stays readable. The over-limit page adds a single space, which makes size the only
    // difference between the two.
    const std::string at_limit = offer + std::string(kMaxEndpointAnswerBytes - offer.size(), ' ');
    httplib::Server server;
    server.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(offer, "application/json");
    });
    server.Get("/at-limit", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(at_limit, "application/json");
    });
    server.Get("/over-limit", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(at_limit + " ", "application/json");
    });
    server.Get("/busy", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    // Leads to a page with a good offer. If the redirect were followed, the case would find 0.3.5
    // instead of its expected error.
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/latest.json"); });
    // Binding before the thread starts gives the port at once; the loop below then waits until the
    // server accepts requests.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    const std::string site = "http://127.0.0.1:" + std::to_string(port);

    app_host::testing::TempDir root;
    struct Case {
        const char* name;
        std::string endpoint;
        std::vector<std::string> rolled_back;
        const char* offered;  // empty: nothing
        const char* error;    // empty: no error
    };
    const Case cases[] = {
        {"a newer release", site + "/latest.json", {}, "0.3.5", ""},
        {"exactly at the size limit", site + "/at-limit", {}, "0.3.5", ""},
        {"gone back from before", site + "/latest.json", {"0.3.5"}, "", ""},
        {"over the size limit", site + "/over-limit", {}, "", "the update endpoint's answer is too large"},
        {"a failed status", site + "/busy", {}, "", "the update endpoint answered 503"},
        {"a redirect is not followed", site + "/moved", {}, "", "the update endpoint answered 302"},
    };
    for (const auto& c : cases) {
        InstallState state;
        state.rolled_back = c.rolled_back;
        // The updater gets only the root folder, so it has to read the rolled-back list from the
        // state stored there.
        ASSERT_TRUE(write_install_state(root.path(), state));
        LinuxUpdaterSettings settings;
        settings.root = root.path();
        settings.running_version = "0.3.4";
        settings.endpoint = c.endpoint;
        settings.user_agent = "Halvorin/0.3.4 (macos)";
        auto found = make_linux_self_updater(settings)->check();
        EXPECT_EQ(found ? "" : found.error(), c.error) << c.name;
        // Both layers are tested before the version is read: first that there was no error, then
        // that there was an offer.
        EXPECT_EQ(found && *found ? (*found)->version : "", c.offered) << c.name;
    }
    server.stop();
    serving.join();
}

// Everything that can fail is tried before the person is asked: the download
// is verified, unpacked into a staging folder, its version file read and its
// shell probed; a signed release that is not the version offered is refused
// for good.
TEST_F(InstallTest, TheDownloadIsVerifiedAndReadiedBeforeTheQuestion) {
    // The archives by request path. The server sends them and the offers are signed from the same
    // bytes, so a signature made by `offer` fits what is downloaded.
    std::map<std::string, std::string> served = {
        {"/good.tar.gz", tar_gz(release("0.3.5", "0.3.5"))},
        {"/names-another.tar.gz", tar_gz(release("0.3.6", "0.3.5"))},
        {"/answers-another.tar.gz", tar_gz(release("0.3.5", "0.3.7"))},
        {"/damaged.tar.gz", tar_gz(release("0.3.5", "0.3.5")).substr(0, 40)},
    };
    httplib::Server server;
    server.Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(served.at(req.path), "application/gzip");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    auto ours = test::make_signing_key(7);
    auto theirs = test::make_signing_key(9);
    LinuxUpdaterSettings settings;
    settings.root = root();
    settings.key = ours.public_key;
    settings.user_agent = "Halvorin/0.3.4 (macos)";
    auto updater = make_linux_self_updater(settings);
    const std::string site = "http://127.0.0.1:" + std::to_string(port);
    auto offer = [&](std::string version, std::string path) {
        // Signs the bytes as served, the damaged archive included. That one therefore passes the
        // signature check and is refused only when it is unpacked.
        return AvailableUpdate{std::move(version), site + path, test::sign_minisign(ours, served.at(path))};
    };
    auto rolled_back = [&] { return read_install_state(root()).rolled_back; };

    // Readied, not switched to: "Later" drops it, "Restart now" places it.
    auto later = updater->download(offer("0.3.5", "/good.tar.gz"));
    ASSERT_TRUE(later) << later.error();
    // What download returns is the path of the unpacked folder, not the archive's bytes; install
    // and discard take that same path.
    EXPECT_TRUE(fs::exists(fs::path(*later) / "bin" / "halvorin-shell"));
    EXPECT_EQ(current(), "versions/0.3.4");
    updater->discard(*later);
    EXPECT_EQ(version_folders(), (std::vector<std::string>{"0.3.4"}));

    const std::string& good = served.at("/good.tar.gz");
    // A signature from another key, one over other bytes, and one in the legacy form made with the
    // right key over the right bytes. All three get the same message.
    for (const std::string& signature : {test::sign_minisign(theirs, good), test::sign_minisign(ours, good + "x"),
                                         test::sign_minisign(ours, good, {.legacy = true})}) {
        auto refused = updater->download({"0.3.5", site + "/good.tar.gz", signature});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the update's signature does not verify");
    }
    struct Case {
        const char* path;
        const char* error;
        bool never_again;
    };
    const Case cases[] = {
        {"/damaged.tar.gz", "the release archive is damaged", false},
        {"/names-another.tar.gz", "the release does not name version 0.3.5", true},
        {"/answers-another.tar.gz", "the new copy reports another version: 0.3.7", true},
    };
    for (const auto& c : cases) {
        // Starts from an empty state, so that a refusal recorded by the case before cannot pass
        // for this one's.
        ASSERT_TRUE(write_install_state(root(), {}));
        auto refused = updater->download(offer("0.3.5", c.path));
        ASSERT_FALSE(refused) << c.path;
        EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
        // The damaged archive records nothing, so a later check may fetch it again. The other two
        // are whole and signed but not the version offered, and no new download could change that.
        EXPECT_EQ(rolled_back(), c.never_again ? std::vector<std::string>{"0.3.5"} : std::vector<std::string>{})
            << c.path;
    }
    // Nothing is left of the refused ones, the downloads included.
    EXPECT_EQ(version_folders(), (std::vector<std::string>{"0.3.4"}));

    // The last case left 0.3.5 on the rolled-back list; it is cleared before the good release is
    // tried once more.
    ASSERT_TRUE(write_install_state(root(), {}));
    auto readied = updater->download(offer("0.3.5", "/good.tar.gz"));
    ASSERT_TRUE(readied) << readied.error();
    // Places the folder that was readied above; the archive is not unpacked a second time.
    ASSERT_TRUE(updater->install(offer("0.3.5", "/good.tar.gz"), *readied));
    EXPECT_EQ(current(), "versions/0.3.5");
    EXPECT_EQ(version_folders(), (std::vector<std::string>{"0.3.4", "0.3.5"}));
    server.stop();
    serving.join();
}

// ---- whole checks against an update site ----

// The update site over loopback HTTPS, on the host an installed copy asks, and
// an installed tree running 0.3.4 whose restarts a page keeps.
struct UpdateSiteTest : TaskTest {
    static constexpr std::string_view kHost = "downloads.halvorin.test";
    struct Served {
        std::string body;
        bool cut = false;  // the answer breaks off halfway through
    };
    app_host::testing::TempDir tree;
    std::optional<framework::testing::TestCertificates> certificates =
        framework::testing::TestCertificates::make({std::string(kHost)});
    // Guards the endpoint's answer and the files: the server reads them while it answers, and the
    // test replaces them between checks.
    std::mutex mutex;
    std::string endpoint_answer;
    std::map<std::string, Served> files;  // by path
    std::unique_ptr<app_host::testing::RawTlsServer> server;
    test::SigningKey key = test::make_signing_key(7);
    std::shared_ptr<std::atomic<int>> restarts = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        // The base fixture starts the app and registers the dialogs, which whole checks need as
        // well.
        TaskTest::SetUp();
        ASSERT_TRUE(certificates);
        fs::create_directories(tree.path() / "versions/0.3.4/bin");
        std::ofstream(tree.path() / "versions/0.3.4/bin/halvorin-shell") << probe_script("0.3.4");
        fs::permissions(tree.path() / "versions/0.3.4/bin/halvorin-shell", fs::perms::owner_all);
        fs::create_symlink("versions/0.3.4", tree.path() / "current");
        server = std::make_unique<app_host::testing::RawTlsServer>(
            *certificates, [this](const app_host::testing::RawRequest& request) { return serve(request); });
        // Sends connections for the host's port 443 to the local server's port and names the test
        // authority's certificate, so the updater can use its normal https address and the
        // certificate matches the host name.
        app_host::set_http_test_routing(app_host::HttpTestRouting{
            {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server->port())}, certificates->ca_pem().string()});
    }
    // The routing is set through a free function and does not end with the fixture, so it is
    // cleared here before another test makes requests.
    void TearDown() override { app_host::set_http_test_routing(std::nullopt); }

    app_host::testing::RawAnswer serve(const app_host::testing::RawRequest& request) {
        // A request line reads "GET /path HTTP/1.1"; the path is what stands between its first and
        // its last space.
        const auto path_start = request.request_line.find(' ') + 1;
        const std::string path = request.request_line.substr(path_start, request.request_line.rfind(' ') - path_start);
        std::lock_guard lock(mutex);
        if (path == "/updates/latest.json") return {app_host::testing::http_answer(200, endpoint_answer, "OK"), false};
        auto found = files.find(path);
        if (found == files.end()) return {app_host::testing::http_answer(404, "", "Not Found"), false};
        std::string answer = app_host::testing::http_answer(200, found->second.body, "OK");
        // Takes half of the body off the end and leaves the headers as they were. With a body of
        // 101 bytes, 101 / 2 = 50 are dropped and 51 are sent.
        if (found->second.cut) answer.resize(answer.size() - found->second.body.size() / 2);
        return {answer, false};
    }
    // Publishes a release: its file, and an endpoint answer that names and signs it. The signature
    // covers the whole archive even when the answer will be cut, so a cut download fails as a
    // broken transfer.
    void offer(const std::string& version, const std::string& archive, bool cut = false) {
        const std::string path = "/files/halvorin-shell-" + version + ".tar.gz";
        json::Json platform = {{"url", "https://" + std::string(kHost) + path},
                               {"signature", test::sign_minisign(key, archive)}};
        json::Json body = {{"version", version}, {"platforms", {{std::string(kReleasePlatform), platform}}}};
        std::lock_guard lock(mutex);
        // The file and the answer change under one lock, so no request sees an answer that names a
        // file not yet there.
        files[path] = Served{archive, cut};
        endpoint_answer = json::dump_compact(body);
    }
    std::size_t downloads_of(const std::string& version) const {
        const std::string line = "GET /files/halvorin-shell-" + version + ".tar.gz HTTP/1.1";
        std::size_t n = 0;
        // Counts requests over the server's whole life. A test with several rounds compares with
        // the count taken before its round.
        for (const auto& request : server->requests()) n += request.request_line == line ? 1 : 0;
        return n;
    }
    // Runs one whole check with a new updater, so only the tree on disk carries anything from one
    // check to the next. The running version stays 0.3.4 even after an install, as in a program
    // that has not restarted yet.
    Result<void, std::string> check_once() {
        LinuxUpdaterSettings settings;
        settings.root = tree.path();
        settings.running_version = "0.3.4";
        settings.endpoint = "https://" + std::string(kHost) + "/updates/latest.json";
        settings.key = key.public_key;
        settings.user_agent = "Halvorin/0.3.4 (macos)";
        // Takes the place of a real restart: it counts the attempt and returns a reason, which
        // makes the check end with an error.
        settings.restart = [restarts = restarts](const fs::path&) {
            ++*restarts;
            return std::string("a page was kept open");
        };
        return run_update_check(*test->app, [settings]() -> Result<std::unique_ptr<SelfUpdater>, std::string> {
            return make_linux_self_updater(settings);
        });
    }
    std::string link(std::string_view name) const { return fs::read_symlink(tree.path() / name).string(); }
};

// A signed release that can never work is refused once and recorded, so the
// next check neither downloads it nor asks; a download cut short is tried again.
TEST_F(UpdateSiteTest, ReleasesThatCanNeverWorkAreNotDownloadedAgain) {
    std::vector<Entry> no_library = release("0.3.5", "0.3.5");
    // Index 1 is the shell's entry. The script plays a loader that cannot find a library: it
    // writes the message and ends with code 127.
    no_library[1].body = "#!/bin/sh\necho 'libmissing.so: cannot open shared object file' >&2\nexit 127\n";
    std::vector<Entry> dot_dot = release("0.3.5", "0.3.5");
    dot_dot.push_back(file("../escaped", "x"));
    std::vector<Entry> symbolic_link = release("0.3.5", "0.3.5");
    symbolic_link.push_back(special("share/evil", AE_IFLNK, "../../../../etc"));
    std::vector<Entry> hard_link = release("0.3.5", "0.3.5");
    // A regular file entry with a link target is a hard link, so it has to be found by its target;
    // its type does not give it away.
    hard_link.push_back({"share/evil", "", AE_IFREG, "../../etc/passwd", 0644});
    struct Case {
        const char* name;
        std::string archive;
        const char* error;
    };
    const Case cases[] = {
        {"a library missing", tar_gz(no_library),
         "the new copy failed its probe: exit code 127 (a library of bin/halvorin-shell-gui or bin/halvorin-shell is "
         "missing)"},
        {"a path leading out", tar_gz(dot_dot), "the release archive holds a path outside it: ../escaped"},
        {"a symbolic link", tar_gz(symbolic_link),
         "the release archive holds something other than files and folders: share/evil"},
        {"a hard link leading out", tar_gz(hard_link), "the release archive holds a link: share/evil"},
    };
    // If a question did come up, this button would agree to it, and the release would be installed
    // and change `current`.
    dialogs->button = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(write_install_state(tree.path(), {}));
        offer("0.3.5", c.archive);
        const std::size_t before = downloads_of("0.3.5");
        ::testing::internal::CaptureStderr();
        // The first check downloads, refuses and records the version; the second sees the record,
        // prints a line and ends without an error. That makes one download for two checks.
        auto first = check_once();
        auto second = check_once();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(first ? "" : first.error(), c.error) << c.name;
        EXPECT_TRUE(second) << c.name;
        EXPECT_EQ(downloads_of("0.3.5") - before, 1u) << c.name;
        EXPECT_EQ(read_install_state(tree.path()).rolled_back, std::vector<std::string>{"0.3.5"}) << c.name;
        EXPECT_NE(printed.find("updater: 0.3.5 was gone back from or refused before and is not offered again\n"),
                  std::string::npos)
            << c.name << printed;
        EXPECT_EQ(link("current"), "versions/0.3.4") << c.name;
    }
    // The real updater writes nothing to this list, so an entry could only come from a dialog.
    EXPECT_TRUE(seen->list().empty());  // never asked

    // A download cut short says so, records nothing and is tried again.
    ASSERT_TRUE(write_install_state(tree.path(), {}));
    const std::string good = tar_gz(release("0.3.5", "0.3.5"));
    offer("0.3.5", good, true);
    const std::size_t before = downloads_of("0.3.5");
    for (int check = 0; check < 2; ++check) {
        auto cut = check_once();
        ASSERT_FALSE(cut);
        // The count is what arrived: the size less the dropped half, with the same rounding the
        // server uses.
        EXPECT_EQ(cut.error(), "the update's download broke off after " + std::to_string(good.size() - good.size() / 2) +
                                   " bytes: Transferred a partial file");
    }
    // Both checks download, since a broken transfer says nothing about the release itself.
    EXPECT_EQ(downloads_of("0.3.5") - before, 2u);
    EXPECT_TRUE(read_install_state(tree.path()).rolled_back.empty());
}

// "Restart now" installs the release; a page keeps the restart (Stay). The
// release is then installed and pending while 0.3.4 runs: the next checks
// offer only the restart, and a newer release keeps `previous` at 0.3.4.
TEST_F(UpdateSiteTest, AKeptRestartLeavesOnlyTheRestartToOffer) {
    const std::string asked =
        "dialog Update Halvorin | Halvorin 0.3.5 is ready to install. It takes a few seconds; your apps reopen "
        "where you left them. | Restart now/Later";
    auto asked_times = [&] {
        auto calls = seen->list();
        return std::count(calls.begin(), calls.end(), asked);
    };
    offer("0.3.5", tar_gz(release("0.3.5", "0.3.5")));
    dialogs->button = 0;
    ::testing::internal::CaptureStderr();
    // False although the install worked: the restart came back with a reason, and that is the
    // check's error.
    EXPECT_FALSE(check_once());
    EXPECT_EQ(link("current"), "versions/0.3.5");
    EXPECT_EQ(link("previous"), "versions/0.3.4");
    EXPECT_EQ(read_install_state(tree.path()).pending, "0.3.5");

    EXPECT_FALSE(check_once());  // asked again, restarted again
    dialogs->button = 1;
    // This time no restart is tried, so the check ends without an error and the installed release
    // stays in place.
    EXPECT_TRUE(check_once());  // "Later" leaves it installed
    ::testing::internal::GetCapturedStderr();
    // Three checks asked three times, and two of them were answered with "Restart now". The
    // release was downloaded once only, so the later checks found it already installed.
    EXPECT_EQ(asked_times(), 3);
    EXPECT_EQ(restarts->load(), 2);
    EXPECT_EQ(downloads_of("0.3.5"), 1u);
    for (const auto& call : seen->list()) EXPECT_EQ(call.find("could not be installed"), std::string::npos) << call;
    EXPECT_EQ(link("current"), "versions/0.3.5");
    EXPECT_EQ(read_install_state(tree.path()).pending, "0.3.5");

    // A newer release: `previous` stays the version that ran, never 0.3.5.
    offer("0.3.6", tar_gz(release("0.3.6", "0.3.6")));
    dialogs->button = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(check_once());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(restarts->load(), 3);
    EXPECT_EQ(link("current"), "versions/0.3.6");
    // Taking the old target of `current` here would name 0.3.5, which has never run. If 0.3.6 then
    // failed to start, going back would lead to an untried version.
    EXPECT_EQ(link("previous"), "versions/0.3.4");
    EXPECT_EQ(read_install_state(tree.path()).pending, "0.3.6");
}

}  // namespace
}  // namespace halvorin::app
