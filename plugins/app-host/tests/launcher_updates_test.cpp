/*
 * Runs the launcher's page updates end to end against a loopback HTTP server: a signed manifest
 * and files named by their hash are published, a pass fetches, checks and stores them, and a later
 * start serves them. One LauncherUpdates object stands for one process, so a second start() in a
 * test plays a restart, and the folder on disk with its state.json is what links the runs. The
 * usual order is publish, update_launcher_once, then start() again, because a pass leaves the
 * pages of its own run alone. The fixture holds the signing key, the server, the folder and the
 * clock, and the tests bend these to bring about bad signatures, damaged files and expiry.
 */
#include "halvorin/app_host/launcher_updates.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "../../../core/tests/minisign_signer.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/framework/assets.hpp"
#include "halvorin/framework/runtime.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;
using json::OrderedJson;

// The fixed "now" in seconds. Manifest times are set relative to it, so the results do not depend
// on the machine's clock.
constexpr std::uint64_t kUpdatesNow = 1'800'000'000;
const std::string kIndexPage = "<!doctype html><script src=\"assets/app.js\"></script>";
const std::string kScript = "console.log('launcher');";
const std::string kStyle = "body{margin:0}";

// The digest is raw bytes and may contain zeros, so it is passed on with its size and not as a C
// string.
std::string sha_hex(std::string_view bytes) {
    const auto digest = sha256(bytes);
    return hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Binary mode keeps the bytes exact for comparison with what was published. A file that cannot be
// opened reads as an empty string.
std::string read_text_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "halvorin-updates-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so it needs the string's
        // own mutable buffer, and path is taken from it only afterwards.
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        fs::remove_all(path, ignored);
    }
};

// The published launcher files, served on loopback under "/launcher/".
class Publisher {
public:
    Publisher() {
        server_.Get(R"(/launcher/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(mutex_);
            const std::string name = req.matches[1];
            // Counted before the lookup, so a request answered with 404 counts too.
            ++requests_[name];
            auto it = files_.find(name);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // The port is known as soon as the bind returns, before the thread starts, so base() can
        // be used right after construction.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 500 times 2 ms, about one second, for the server to run, so that a test's
        // first request does not come too early.
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~Publisher() {
        // stop() makes listen_after_bind return, which lets the join finish. Without the join,
        // destroying a running std::thread would end the process.
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/launcher/"; }
    void put(const std::string& name, std::string bytes) {
        std::lock_guard hold(mutex_);
        files_[name] = std::move(bytes);
    }
    void remove(const std::string& name) {
        std::lock_guard hold(mutex_);
        files_.erase(name);
    }
    int requests(const std::string& name) {
        std::lock_guard hold(mutex_);
        // A name that was not requested gets a zero entry here, which leaves total_requests()
        // unchanged.
        return requests_[name];
    }
    int total_requests() {
        std::lock_guard hold(mutex_);
        int total = 0;
        for (const auto& [name, count] : requests_) total += count;
        return total;
    }

private:
    httplib::Server server_;
    // Guards files_ and requests_: the handler uses them on the server's threads while the test
    // changes and reads them on its own.
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> requests_;
    int port_ = 0;
    std::thread thread_;
};

// One manifest entry. Size and hash come from the bytes themselves, so an entry always fits the
// content it is built from.
OrderedJson entry_for(const std::string& path, const std::string& bytes) {
    return {{"path", path}, {"size", bytes.size()}, {"sha256", sha_hex(bytes)}};
}

// A manifest that the fixture's defaults accept: version 0.3.4 is the upper end of the shell
// range, the store is "direct", and the times span from an hour before kUpdatesNow to 30 days
// after it. The tests copy it and change single fields to get a refusal.
OrderedJson manifest_json(std::uint64_t sequence) {
    return {
        {"kind", "halvorin-launcher-update"},
        {"format", 1},
        {"sequence", sequence},
        {"issued", kUpdatesNow - 3600},
        {"expires", kUpdatesNow + 30 * 86'400},
        {"shell", {{"min", "0.3.0"}, {"max", "0.3.4"}}},
        {"stores", OrderedJson::array({"direct"})},
        {"revoke", false},
        // Two entries share one content, so one file is fetched for both.
        {"files", OrderedJson::array({entry_for("index.html", kIndexPage), entry_for("assets/app.js", kScript),
                                      entry_for("assets/copy.js", kScript), entry_for("assets/app.css", kStyle)})},
    };
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. Sorting is needed because directory order is unspecified.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct LauncherUpdatesTest : ::testing::Test {
    test::SigningKey key = test::make_signing_key(21);
    Publisher publisher;
    ScratchDir local;
    // Where the start-up step keeps its data below the local folder it is given. It is declared
    // after local because members are initialised in declaration order.
    fs::path folder = local.path / "launcher-updates";
    std::uint64_t now = kUpdatesNow;

    // embedded is the sequence of the built-in pages, and an update has to be above it to be used.
    // The default 5 lets manifests 10 and 11 through, while 10, 20 or 50 make the built-in pages
    // win over manifest 10.
    LauncherUpdateSettings settings(std::uint64_t embedded = 5) {
        return {{key.public_key}, "test-keys", publisher.base(), embedded, StoreChannel::direct};
    }

    // One process's launcher updates: its start-up step, without a thread.
    std::unique_ptr<LauncherUpdates> start(std::optional<LauncherUpdateSettings> with) {
        // The clock reads the fixture's now at each call, so a test can move time by assigning to
        // it. The empty callback starts no thread, and the tests run passes themselves with
        // update_launcher_once.
        auto updates = std::make_unique<LauncherUpdates>(std::move(with), [this] { return now; });
        start_launcher_updates(*updates, "0.3.4", local.path, [](LauncherUpdates&) {});
        return updates;
    }
    std::unique_ptr<LauncherUpdates> start() { return start(settings()); }

    // The signature covers the exact text that is served, so both come from one dump. Each call
    // puts back the correct manifest, signature and files, so a test that wants a wrong or missing
    // one has to change it after this call.
    void publish(const OrderedJson& manifest) {
        const std::string text = manifest.dump();
        publisher.put("manifest.json", text);
        publisher.put("manifest.json.sig", test::sign_minisign(key, text));
        publisher.put("f/" + sha_hex(kIndexPage), kIndexPage);
        publisher.put("f/" + sha_hex(kScript), kScript);
        publisher.put("f/" + sha_hex(kStyle), kStyle);
    }

    // Reads the state from disk, as a new process would. The key name has to be the one in
    // settings().
    State state() { return read_update_state(folder, "test-keys"); }
};

// ---- without settings ----

TEST_F(LauncherUpdatesTest, WithoutSettingsNothingHappens) {
    EXPECT_EQ(launcher_update_keys(), nullptr);
    bool thread_started = false;
    LauncherUpdates updates(std::nullopt);
    start_launcher_updates(updates, "0.3.4", local.path, [&](LauncherUpdates&) { thread_started = true; });
    EXPECT_FALSE(thread_started);
    EXPECT_EQ(updates.folder(), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(update_launcher_once(updates), std::nullopt);
    EXPECT_EQ(publisher.total_requests(), 0);
    EXPECT_FALSE(launcher_ready(updates));
    // Without an update in use the guard holds nothing back, so even a foreign page is let
    // through.
    EXPECT_TRUE(guard_launcher_navigation(updates, "_launcher", "https://halvorin.example/"));
}

TEST_F(LauncherUpdatesTest, UnusableVersionOrNoLocalFolderStopsTheStep) {
    // Too few parts, a number above 65535, letters and an empty text. Each leaves the folder unset
    // and the thread unstarted.
    for (const char* version : {"0.3", "70000.0.0", "a.b.c", ""}) {
        bool thread_started = false;
        LauncherUpdates updates(settings());
        start_launcher_updates(updates, version, local.path, [&](LauncherUpdates&) { thread_started = true; });
        EXPECT_FALSE(thread_started) << version;
        EXPECT_EQ(updates.folder(), nullptr) << version;
    }
    LauncherUpdates updates(settings());
    start_launcher_updates(updates, "0.3.4", std::nullopt, [](LauncherUpdates&) {});
    EXPECT_EQ(updates.folder(), nullptr);
}

TEST(PackageVersion, ThreeNumbersBelow65536) {
    // 65535 is the largest part accepted and 65536 the first refused. A "-beta.1+7" suffix is cut
    // off, but a fourth number or a space at either end makes the whole text invalid.
    EXPECT_EQ(package_version_triple("0.3.4"), (VersionTriple{0, 3, 4}));
    EXPECT_EQ(package_version_triple("65535.0.12"), (VersionTriple{65535, 0, 12}));
    EXPECT_EQ(package_version_triple("1.2.3-beta.1+7"), (VersionTriple{1, 2, 3}));
    for (const char* bad : {"65536.0.0", "1.2", "1.2.3.4", "1..3", "-1.2.3", "1.2.x", " 1.2.3", "1.2.3 "}) {
        EXPECT_EQ(package_version_triple(bad), std::nullopt) << bad;
    }
}

// ---- the update pass ----

TEST_F(LauncherUpdatesTest, InactiveSettingsRunTheThreadAndEveryPassIsOff) {
    publish(manifest_json(10));
    // Two ways to be inactive: no public keys at all, or a key together with the appstore channel.
    // The manifest published above would otherwise be installable.
    for (auto inactive : {LauncherUpdateSettings{{}, "none", publisher.base(), 5, StoreChannel::direct},
                          LauncherUpdateSettings{{key.public_key}, "k", publisher.base(), 5, StoreChannel::appstore}}) {
        LauncherUpdates updates(inactive, [] { return kUpdatesNow; });
        int thread_starts = 0;
        start_launcher_updates(updates, "0.3.4", local.path, [&](LauncherUpdates&) { ++thread_starts; });
        EXPECT_EQ(thread_starts, 1);
        EXPECT_EQ(updates.active(), nullptr);

        std::vector<std::chrono::seconds> sleeps;
        ::testing::internal::CaptureStderr();
        // The callback stands in for sleeping, and its false ends the loop. The run is 30 s, pass,
        // 21,600 s, pass, 21,600 s, stop: three sleeps around two passes, hence two "Off" lines.
        run_launcher_updates(updates, [&](std::chrono::seconds s) {
            sleeps.push_back(s);
            return sleeps.size() < 3;
        });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "launcher update: Off\nlauncher update: Off\n");
        const std::vector<std::chrono::seconds> want = {std::chrono::seconds(30), std::chrono::seconds(21'600),
                                                        std::chrono::seconds(21'600)};
        EXPECT_EQ(sleeps, want);
    }
}

TEST_F(LauncherUpdatesTest, PassesRunOnTheRunTimesBlockingPool) {
    publish(manifest_json(10));
    auto updates = start();
    framework::Runtime runtime;
    int passes = 0;
    // The first delay returns true without touching the counter, because || stops there. After the
    // first pass passes becomes 1 and the loop goes on; after the second it becomes 2 and the loop
    // ends.
    run_launcher_updates(
        *updates, [&](std::chrono::seconds s) { return s == kFirstUpdateDelay || ++passes < 2; }, &runtime);
    EXPECT_EQ(state().current, 10u);
}

TEST_F(LauncherUpdatesTest, GoodPassInstallsForTheNextStart) {
    auto updates = start();
    ASSERT_NE(updates->folder(), nullptr);
    publish(manifest_json(10));
    EXPECT_EQ(update_launcher_once(*updates), std::nullopt);

    const State s = state();
    EXPECT_EQ(s.current, 10u);
    EXPECT_EQ(s.highest, 10u);
    EXPECT_EQ(s.boots, 0u);
    // The folder's naming: "f-" plus the content hash for a file, "m-" plus the sequence for the
    // manifest and its signature. Four manifest entries give three files, since two share one
    // content.
    std::vector<std::string> want = {"f-" + sha_hex(kIndexPage), "f-" + sha_hex(kScript), "f-" + sha_hex(kStyle),
                                     "m-10.json", "m-10.sig", "state.json"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(folder), want);
    EXPECT_EQ(publisher.requests("f/" + sha_hex(kScript)), 1);
    // The manifest is stored byte for byte as published, which its signature depends on.
    EXPECT_EQ(read_text_file(folder / "m-10.json"), manifest_json(10).dump());
    // This run keeps the pages it started with.
    EXPECT_EQ(updates->active(), nullptr);

    // The same manifest again: nothing to do, nothing printed, no file traffic.
    const int before = publisher.total_requests();
    EXPECT_EQ(update_launcher_once(*updates), std::nullopt);
    // The two extra requests are the manifest and its signature.
    EXPECT_EQ(publisher.total_requests(), before + 2);
}

TEST_F(LauncherUpdatesTest, FailedFetchesAreTold) {
    auto updates = start();
    publish(manifest_json(10));
    publisher.remove("manifest.json.sig");
    EXPECT_EQ(update_launcher_once(*updates), "manifest.json.sig: 404");

    // 131,073 bytes is 128 KiB plus one. The signature is still missing at this point, yet the
    // manifest's error is the one told, so the manifest is fetched first.
    publisher.put("manifest.json", std::string(131'073, ' '));
    EXPECT_EQ(update_launcher_once(*updates), "manifest.json: too long");
    // Neither failed pass has created the folder.
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(LauncherUpdatesTest, ExpiredOrRefusedManifestsAreTold) {
    auto updates = start();
    OrderedJson expired = manifest_json(10);
    expired["issued"] = kUpdatesNow - 10 * 86'400;
    // The end lies 86,401 seconds before now, so the manifest counts as expired even with a whole
    // day of leeway.
    expired["expires"] = kUpdatesNow - 86'400 - 1;
    publish(expired);
    EXPECT_EQ(update_launcher_once(*updates), "Expired");

    publish(manifest_json(10));
    // A well-formed signature over the right text, but by a key that is not in the settings. It
    // replaces the good one that publish() has just put there.
    publisher.put("manifest.json.sig", test::sign_minisign(test::make_signing_key(99), manifest_json(10).dump()));
    EXPECT_EQ(update_launcher_once(*updates), "Signature");

    // Older than the built-in pages: quiet.
    auto newer_built_in = start(settings(20));
    publish(manifest_json(10));
    EXPECT_EQ(update_launcher_once(*newer_built_in), std::nullopt);
    EXPECT_FALSE(fs::exists(folder / "m-10.json"));
}

TEST_F(LauncherUpdatesTest, WrongDownloadIsRefusedAndOnlyMissingFilesAreFetchedAgain) {
    auto updates = start();
    publish(manifest_json(10));
    // The wrong content has the same length as kStyle, 14 bytes, so the size matches and only the
    // hash gives it away.
    publisher.put("f/" + sha_hex(kStyle), "body{margin:1}");
    EXPECT_EQ(update_launcher_once(*updates), "Hash");
    EXPECT_FALSE(fs::exists(folder / ("f-" + sha_hex(kStyle))));
    // state.json is missing after the failure, so a half-fetched update is not recorded as
    // installed.
    EXPECT_FALSE(fs::exists(folder / "state.json"));

    publisher.put("f/" + sha_hex(kStyle), kStyle);
    EXPECT_EQ(update_launcher_once(*updates), std::nullopt);
    // Counted over both passes: the page and the script were asked for once each, and only the
    // refused style sheet a second time.
    EXPECT_EQ(publisher.requests("f/" + sha_hex(kIndexPage)), 1);
    EXPECT_EQ(publisher.requests("f/" + sha_hex(kScript)), 1);
    EXPECT_EQ(publisher.requests("f/" + sha_hex(kStyle)), 2);
    EXPECT_EQ(state().current, 10u);
}

TEST_F(LauncherUpdatesTest, RevocationRetiresTheInstalledUpdate) {
    auto updates = start();
    publish(manifest_json(10));
    ASSERT_EQ(update_launcher_once(*updates), std::nullopt);

    // A revocation is a manifest of its own with a higher sequence and no files. It clears
    // current, raises highest to 11 and leaves only state.json in the folder.
    OrderedJson revoke = manifest_json(11);
    revoke["revoke"] = true;
    revoke["files"] = OrderedJson::array();
    publish(revoke);
    EXPECT_EQ(update_launcher_once(*updates), std::nullopt);
    const State s = state();
    EXPECT_EQ(s.current, std::nullopt);
    EXPECT_EQ(s.highest, 11u);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.json"});
}

TEST_F(LauncherUpdatesTest, FetchResolvesAgainstTheBaseAndKeepsExactLimit) {
    publisher.put("manifest.json", std::string(4096, 'x'));
    const HttpClientSettings client{"Halvorin/0.3.4 (macos)", std::chrono::seconds(10)};
    // The limit is inclusive: 4096 bytes pass a limit of 4096 and fail one of 4095.
    auto exact = fetch_limited(client, publisher.base(), "manifest.json", 4096);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), 4096u);
    auto over = fetch_limited(client, publisher.base(), "manifest.json", 4095);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "manifest.json: too long");

    // Without a final "/" the base names a file, and the name replaces it.
    std::string base = publisher.base();
    base.pop_back();
    // The base is now ".../launcher", so the name replaces that last part and has to bring
    // "launcher/" itself to reach the same file.
    auto beside = fetch_limited(client, base, "launcher/manifest.json", 4096);
    EXPECT_TRUE(beside);

    auto nowhere = fetch_limited(client, "http://127.0.0.1:1/", "manifest.json", 10);
    ASSERT_FALSE(nowhere);
    // The wording of a connection failure is left open, and only an empty text would be wrong.
    EXPECT_FALSE(nowhere.error().empty());
    EXPECT_EQ(fetch_limited(client, "not a url", "manifest.json", 10).error(), "invalid URL");
}

// ---- the start-up check ----

TEST_F(LauncherUpdatesTest, InstalledUpdateIsUsedThenFailsWithoutReadyConfirmation) {
    publish(manifest_json(10));
    // The temporary process installs the update and is gone at the end of this statement. Only the
    // files on disk carry over to the next start.
    ASSERT_EQ(update_launcher_once(*start()), std::nullopt);

    auto second = start();
    ASSERT_NE(second->active(), nullptr);
    EXPECT_EQ(second->active()->sequence, 10u);
    EXPECT_EQ(second->active()->files.at("index.html"), kIndexPage);
    // copy.js is served although only one file was stored for it and app.js.
    EXPECT_EQ(second->active()->files.at("assets/copy.js"), kScript);
    // Each start that uses the update raises boots, here to 1 and then 2. The next start finds 2
    // unconfirmed ones, lists sequence 10 as failed and removes its files.
    EXPECT_EQ(state().boots, 1u);

    auto third = start();
    ASSERT_NE(third->active(), nullptr);
    EXPECT_EQ(state().boots, 2u);

    // Two starts without the launcher saying it is ready: given up.
    auto fourth = start();
    EXPECT_EQ(fourth->active(), nullptr);
    const State s = state();
    EXPECT_EQ(s.failed, std::vector<std::uint64_t>{10});
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.json"});
}

TEST_F(LauncherUpdatesTest, ReadyConfirmationKeepsTheUpdate) {
    publish(manifest_json(10));
    ASSERT_EQ(update_launcher_once(*start()), std::nullopt);
    // Four runs are more than the two that an unconfirmed update gets. launcher_ready() sets boots
    // back to 0 each time, so every run starts counting at 1 again.
    for (int run = 0; run < 4; ++run) {
        auto updates = start();
        ASSERT_NE(updates->active(), nullptr) << run;
        EXPECT_EQ(state().boots, 1u);
        EXPECT_TRUE(launcher_ready(*updates));
        EXPECT_EQ(state().boots, 0u);
    }
}

TEST_F(LauncherUpdatesTest, ExpiredStoredManifestKeepsBuiltInPagesWithoutFailing) {
    publish(manifest_json(10));
    ASSERT_EQ(update_launcher_once(*start()), std::nullopt);
    // Day 40 is past the manifest's 30 days. The built-in pages are used, but the update stays
    // current and on disk and is not marked as failed, unlike one with a damaged or missing file.
    now = kUpdatesNow + 40 * 86'400;
    auto later = start();
    EXPECT_EQ(later->active(), nullptr);
    EXPECT_TRUE(state().failed.empty());
    EXPECT_EQ(state().current, 10u);
    EXPECT_TRUE(fs::exists(folder / "m-10.json"));
}

TEST_F(LauncherUpdatesTest, RemovedStoredFileFailsTheUpdate) {
    publish(manifest_json(10));
    ASSERT_EQ(update_launcher_once(*start()), std::nullopt);
    // One missing file is enough to give up the whole update: the start removes the remaining
    // files as well and records the sequence as failed.
    fs::remove(folder / ("f-" + sha_hex(kStyle)));
    EXPECT_EQ(start()->active(), nullptr);
    EXPECT_EQ(state().failed, std::vector<std::uint64_t>{10});
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.json"});
}

TEST_F(LauncherUpdatesTest, NewerBuiltInPagesRetireTheUpdateWithoutFailing) {
    publish(manifest_json(10));
    ASSERT_EQ(update_launcher_once(*start()), std::nullopt);
    // Built-in pages of the same sequence, 10, already replace the update. It is cleared from
    // current but not listed as failed, because nothing was wrong with it.
    EXPECT_EQ(start(settings(10))->active(), nullptr);
    const State s = state();
    EXPECT_EQ(s.current, std::nullopt);
    EXPECT_TRUE(s.failed.empty());
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"state.json"});
}

TEST_F(LauncherUpdatesTest, UpdateFolderIsSetOncePerProcess) {
    auto updates = std::make_unique<LauncherUpdates>(settings(), [] { return kUpdatesNow; });
    int thread_starts = 0;
    start_launcher_updates(*updates, "0.3.4", local.path, [&](LauncherUpdates&) { ++thread_starts; });
    // The second call has no effect: no further thread starts, and the folder stays the first one
    // although another path is given.
    start_launcher_updates(*updates, "0.3.4", local.path / "other", [&](LauncherUpdates&) { ++thread_starts; });
    EXPECT_EQ(thread_starts, 1);
    EXPECT_EQ(updates->folder()->path, folder);
    EXPECT_EQ(updates->folder()->version, (VersionTriple{0, 3, 4}));
}

// ---- while an update is in use ----

TEST_F(LauncherUpdatesTest, GuardKeepsTheLauncherOnItsOwnPages) {
    publish(manifest_json(10));
    ASSERT_EQ(update_launcher_once(*start()), std::nullopt);
    auto in_use = start();
    ASSERT_NE(in_use->active(), nullptr);
    // Starting with newer built-in pages retires the stored update on disk, so in_use has to be
    // started before this line.
    auto built_in = start(settings(50));
    ASSERT_EQ(built_in->active(), nullptr);

    struct Case {
        std::string label;
        std::string url;
        bool allowed;
    };
    // For the launcher, scheme and host must match exactly, with no port, user or password, while
    // path, query and fragment are free. about:blank is allowed only as that exact text. Windows
    // with other labels are not held back, even for a javascript: URL.
    const Case cases[] = {
        {"_launcher", "halvorin-asset://localhost/index.html", true},
        {"_launcher", "halvorin-asset://localhost/assets/app.js?x=1#top", true},
        {"_launcher", "about:blank", true},
        {"_launcher", "https://halvorin.example/", false},
        {"_launcher", "http://localhost/index.html", false},
        {"_launcher", "halvorin-asset://localhost:8080/index.html", false},
        {"_launcher", "halvorin-asset://me@localhost/index.html", false},
        {"_launcher", "halvorin-asset://:pw@localhost/index.html", false},
        {"_launcher", "halvorin-asset://other/index.html", false},
        {"_launcher", "halvorin-ipc://localhost/", false},
        {"_launcher", "about:blank#x", false},
        {"_launcher", "javascript:alert(1)", false},
        {"_launcher", "not a url", false},
        {"maps", "https://halvorin.example/", true},
        {"_tool-x", "javascript:alert(1)", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guard_launcher_navigation(*in_use, c.label, c.url), c.allowed) << c.label << " " << c.url;
        // The same URLs all pass when no update is in use, so the guard depends on the update and
        // not only on the label.
        EXPECT_TRUE(guard_launcher_navigation(*built_in, c.label, c.url)) << c.url;
    }
}

TEST_F(LauncherUpdatesTest, LauncherAssetsServeTheUpdateInUse) {
    auto built_in_files = std::make_shared<framework::MapAssetProvider>(
        std::map<std::string, std::string>{{"/index.html", "built-in"}, {"/only-built-in.js", "x"}});
    publish(manifest_json(10));
    ASSERT_EQ(update_launcher_once(*start()), std::nullopt);

    auto in_use = start();
    auto assets = launcher_assets(built_in_files, *in_use);
    EXPECT_EQ(assets->get("/index.html"), kIndexPage);
    EXPECT_EQ(assets->get("/assets/app.css"), kStyle);
    // While an update is in use there is no falling back to the built-in files, so pages of two
    // versions are not mixed.
    EXPECT_EQ(assets->get("/only-built-in.js"), std::nullopt);
    // Asset paths start with "/", while the manifest's paths do not, and a lookup without the
    // slash finds nothing.
    EXPECT_EQ(assets->get("index.html"), std::nullopt);

    // With no update in use the built-in provider's files are served.
    LauncherUpdates off(std::nullopt);
    auto plain = launcher_assets(built_in_files, off);
    EXPECT_EQ(plain->get("/index.html"), "built-in");
    EXPECT_EQ(plain->get("/only-built-in.js"), "x");
}

}  // namespace
}  // namespace halvorin::app_host
