#pragma once
// A stand-in for the product's web service, for development and tests only: the
// web, API and downloads hosts and the sample apps' origins, served over HTTPS on
// 127.0.0.1 with a CA made afresh by each process, behind a tunnel that reaches
// nothing else. One person, "Sample Person", signs in without a password.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/gtk/backend.hpp"

namespace halvorin::sample {

using Now = std::function<std::chrono::system_clock::time_point()>;

// The launcher update the downloads host publishes under /launcher/, made with
// the publishing tool from the built launcher with one visible change: a line
// naming the update's sequence. Each kind has a sequence of its own above the
// built-in launcher's.
enum class LauncherRelease {
    update,     // the launcher with the line
    no_ready,   // a page with the line that never confirms that it started
    other_key,  // the update, signed by a key the shell does not trust
    bad_hash,   // the update, with one file whose bytes differ from its SHA-256
    expired,    // the update, expired a day before now
    revoke,     // a manifest withdrawing every installed update
};

struct SampleLauncherUpdates {
    // The launcher key pair (made here when missing, so later starts of the same
    // profile trust the same key) and the published files.
    std::filesystem::path folder;
    LauncherRelease release = LauncherRelease::update;
    // The built launcher; none: the one of this build.
    std::optional<std::filesystem::path> launcher;
};

// A third-party web app served as one more catalogue app, for tests and for
// trying the shell with real apps: its own pages come from `folder` (index.html
// at "/"), and files of npm packages are mapped onto its site.
struct SampleTestApp {
    std::string slug;  // served on https://<slug>.<apps domain>
    std::string name;
    std::string description;
    std::string theme_colour;  // "#rrggbb"
    std::filesystem::path folder;
    std::map<std::string, std::filesystem::path> mapped;  // URL path ("/xterm.js") → file
    // Another origin's host ("<name>.<apps domain>": another origin of the same
    // site, as another app's widget would be) serving the folder's "frames/"
    // files, for the app's frames of another origin; empty: none.
    std::string frame_host;
};

// The test apps under `folder`, one per subfolder, each described by its
// "app.json": {"name", "description", "themeColor", "files": {URL path:
// path under `node_modules`}, "frameOrigin" (optional: a name, served as
// <name>.<apps domain>)}. Nothing, with `failure` set, when a description
// is unreadable or names a file that is missing.
std::optional<std::vector<SampleTestApp>> load_sample_test_apps(const std::filesystem::path& folder,
                                                                const std::filesystem::path& node_modules,
                                                                std::string* failure = nullptr);
// The same for this source tree's test apps (sample/test-apps), with the npm
// packages scripts/setup installs.
std::optional<std::vector<SampleTestApp>> source_tree_test_apps(std::string* failure = nullptr);

struct SampleServiceOptions {
    // Where the CA and the server certificate are made (a folder that does not
    // exist yet, removed when the service stops); none: a temporary folder.
    std::optional<std::filesystem::path> ca_folder;
    // One line per request and per refused tunnel connection; none: standard error.
    std::function<void(const std::string& line)> log;
    // The wall clock (sign-in time, reminder time, session expiry); none: the system's.
    Now now;
    // Publishes a launcher update; none: the downloads host has none.
    std::optional<SampleLauncherUpdates> launcher_updates;
    // Where the sessions, refresh tokens, tool sessions and pins are kept, so a
    // restart keeps the person signed in; none: in memory only. A missing or
    // damaged file starts empty, with one log line.
    std::optional<std::filesystem::path> state_file;
    // Third-party apps listed after the sample apps and served on their own
    // origins; none by default.
    std::vector<SampleTestApp> test_apps;
};

// What a shell needs to take the published launcher updates: the trusted key
// (standard base64 of its minisign public-key file), the base URL, and the
// sequence of what is published.
struct SampleLauncherKeys {
    std::string keys;
    std::string base_url;
    std::uint64_t sequence = 0;
};

// The hosts the service answers for, from the build's settings.
struct SampleHosts {
    std::string web;        // halvorin.example
    std::string api;        // api.halvorin.example
    std::string downloads;  // downloads.halvorin.example
    std::vector<std::string> apps;  // notes., timer. and maps.<apps domain>
    std::vector<std::string> frames;  // the test apps' sites for frames of another origin

    std::vector<std::string> all() const;
};
SampleHosts sample_hosts();

// The catalogue body GET /v1/catalog answers: the sample apps, then the test apps.
std::string sample_catalog(const std::vector<SampleTestApp>& test_apps = {});

// The sample person.
inline constexpr const char* kSampleName = "Sample Person";
inline constexpr const char* kSampleUserId = "5a3c1e2f-0b7d-4c8e-9f10-2a3b4c5d6e7f";
std::string sample_email();  // sample@<service domain>

class SampleService {
public:
    // Makes the certificates, starts the server and the tunnel and adds the
    // routes; nothing (with `failure` set) when a step fails.
    static std::unique_ptr<SampleService> start(SampleServiceOptions options = {}, std::string* failure = nullptr);
    ~SampleService();
    SampleService(const SampleService&) = delete;
    SampleService& operator=(const SampleService&) = delete;

    int port() const;                         // the HTTPS server on 127.0.0.1
    int tunnel_port() const;                  // the CONNECT proxy on 127.0.0.1
    std::filesystem::path ca_file() const;    // the CA that signed the server certificate
    framework::gtk::TestNetwork web_network() const;  // web views: the tunnel and the certificate
    // curl CONNECT_TO entries sending every host's port 443 to the server.
    std::vector<std::string> connect_to() const;
    // Nothing unless the options asked for launcher updates.
    std::optional<SampleLauncherKeys> launcher_keys() const;

    // Development and tests only. Ends every session, refresh token and tool
    // session at once, as the service does when the person signs out everywhere.
    void revoke_all_sessions();
    // Development and tests only. False: the server stops listening, so the
    // shell and web views find it unreachable; true: it listens again on the
    // same port with the same certificate (false when it cannot).
    bool set_reachable(bool reachable);
    // Development and tests only. True: each request to delete the account
    // waits, unanswered, until this is false again, when each is answered as
    // usual (the account deleted), or until the service stops (nothing deleted).
    void hold_deletions(bool held);
    // How many such requests wait now.
    int held_deletions() const;
    // Development and tests only. True: a test app's request for "/held" waits,
    // unanswered, until this is false again (a page that asks for it
    // synchronously is busy meanwhile) or until the service stops.
    void hold_pages(bool held);
    // How many such requests wait now.
    int held_pages() const;

private:
    SampleService() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvorin::sample
