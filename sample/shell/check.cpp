/*
 * Walks through the launcher and Notes windows and ends the app with code 0 on a pass or 1 on a
 * failure. start_check chains the steps: wait for the launcher's list, report the cache and
 * picture the launcher, click Notes, wait for its reply, picture it, then try a picture of the
 * screen. Each step starts the next through callbacks, so start_check returns without the outcome.
 * The steps share a single Check, whose one deadline allows one wait at a time.
 */
#include "check.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/framework/gtk/snapshot.hpp"
#include "halvorin/framework/window.hpp"

namespace halvorin::sample {

namespace {

using namespace std::chrono_literals;
using framework::App;
using framework::Result;

// At 250 ms a poll, 30 s leave room for about 120 tries. The failure text in poll spells out the
// 30 s, so change both together.
constexpr auto kPoll = 250ms;
constexpr auto kPatience = 30s;
constexpr auto kSettle = 1s;
constexpr std::uint32_t kAccent = 0x2f5bff;
const char* const kLauncher = "_launcher";

// The launcher's text and how many icons it shows, read from the page once its
// Apps tab is chosen (Home lists only pins and recommendations) and every
// image has loaded or failed, so the snapshot shows the icons.
constexpr const char* kLauncherText = R"JS((() => {
  if (!document.body) return null;
  const tab = [...document.querySelectorAll('button, a, [role="tab"]')]
    .find((e) => e.innerText && e.innerText.trim() === 'Apps');
  if (tab && !tab.matches('[aria-selected="true"], .active, [aria-current]')) tab.click();
  const images = [...document.images];
  if (images.some((i) => !i.complete)) return null;
  return { text: document.body.innerText, icons: images.filter((i) => i.naturalWidth > 0).length };
})())JS";

// Clicks the Notes entry: the button inside the element marked with its slug,
// else the innermost clickable element whose text begins with "Notes".
constexpr const char* kClickNotes = R"JS((() => {
  const marked = document.querySelector('[data-slug="notes"]');
  const inside = marked && (marked.matches('button, a') ? marked : marked.querySelector('button, a'));
  const clickable = [...document.querySelectorAll('button, a, [role="button"]')]
    .filter((e) => e.innerText && e.innerText.trim().startsWith('Notes'));
  const target = inside || clickable[clickable.length - 1];
  if (!target) return false;
  target.click();
  return true;
})())JS";

constexpr const char* kNotesReply = "(document.getElementById('reply') || {}).textContent || ''";

// Callbacks keep this object's address, so it must not move or end while one is pending. The
// backend is held by reference and has to outlive it.
struct Check {
    App app;
    framework::gtk::GtkBackend& backend;
    CheckSettings settings;
    // Set once per wait by wait_for, not by poll, so retries don't extend it.
    std::chrono::steady_clock::time_point deadline;

    Check(App a, framework::gtk::GtkBackend& b, CheckSettings s) : app(std::move(a)), backend(b), settings(std::move(s)) {}

    // Callers start no further step after this. The flush comes before the exit request so that
    // the reason is written out first.
    void fail(const std::string& reason) {
        // The screen as it was, for whoever looks into the failure.
        auto screen = settings.screenshots / "screen.png";
        if (framework::gtk::save_screen(screen)) std::printf("check: saved %s\n", screen.c_str());
        std::printf("check failed: %s\n", reason.c_str());
        std::fflush(stdout);
        app.exit(1);
    }

    // Asks `script` of a window every 250 ms until `done` takes the answer (true)
    // or 30 s have passed, then runs `then`.
    void wait_for(std::string label, std::string script, std::function<bool(const std::string&)> done,
                  std::string what, std::function<void()> then) {
        deadline = std::chrono::steady_clock::now() + kPatience;
        poll(std::move(label), std::move(script), std::move(done), std::move(what), std::move(then));
    }

    // Makes one attempt. A window that does not exist yet, a script that can't be started, a
    // failed evaluation and an answer that done rejects all lead to the same retry. The lambdas
    // copy the arguments because they may run after this call has returned.
    void poll(std::string label, std::string script, std::function<bool(const std::string&)> done, std::string what,
              std::function<void()> then) {
        auto again = [=, this] {
            // Tested only before a retry: an answer that arrives after the deadline still counts
            // if done accepts it.
            if (std::chrono::steady_clock::now() > deadline) return fail("no " + what + " within 30 s");
            app.runtime().after(kPoll, [=, this] {
                app.post([=, this] { poll(label, script, done, what, then); });
            });
        };
        if (!backend.has_window(label)) return again();
        auto window = app.window(label);
        if (!window) return again();
        auto asked = window->eval_with_result(script, [=](Result<std::string> answer) {
            if (answer && done(*answer)) return then();
            again();
        });
        if (!asked) again();
    }

    void snapshot(const std::string& label, const std::string& file, std::function<void(framework::gtk::Snapshot)> then) {
        auto png = settings.screenshots / file;
        framework::gtk::snapshot_web_view(backend, label, png, [this, png, then](Result<framework::gtk::Snapshot> shot) {
            if (!shot) return fail(shot.error().text);
            std::printf("check: saved %s (%dx%d, %zu colours)\n", png.c_str(), shot->width, shot->height,
                        shot->colours.size());
            then(std::move(*shot));
        });
    }
};

// Decodes a script result that is a JSON string: "{\"ok\":true}" becomes {"ok":true}. A search of
// the raw answer for "ok":true would fail on the backslashes. Anything but a JSON string gives an
// empty text.
std::string text_of(const std::string& answer) {
    auto parsed = json::parse_strict(answer);
    return parsed && parsed->is_string() ? parsed->get<std::string>() : std::string();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void listed_apps(const std::string& text, std::size_t icons) {
    std::string seen;
    for (const char* name : {"Notes", "Timer", "Convert", "Maps"}) {
        if (contains(text, name)) seen += seen.empty() ? name : std::string(", ") + name;
    }
    std::printf("check: the launcher lists %s, with %zu icons\n", seen.c_str(), icons);
}

// The kept catalogue, as the shell wrote it.
void report_cache(const CheckSettings& settings) {
    auto path = settings.data_dir / "catalog-cache.json";
    auto cache = read_small_file(settings.data_dir, "catalog-cache.json", 4 * 1024 * 1024);
    if (!cache) return (void)std::printf("check: no %s yet\n", path.c_str());
    auto record = json::parse_strict(*cache);
    if (!record || !record->is_object() || !(*record)["body"].is_string()) return;
    // The body is JSON kept as a string inside the JSON record, so it takes a second parse before
    // the entries can be counted. An unexpected shape ends the report silently and does not fail
    // the check.
    auto body = json::parse_strict((*record)["body"].get<std::string>());
    if (!body || !body->is_object() || !(*body)["entries"].is_array()) return;
    std::printf("check: %s holds %zu entries\n", path.c_str(), (*body)["entries"].size());
}

}  // namespace

// The lambdas are defined last step first, because each copies the one that follows it; read them
// from the bottom up for the order in which they run.
void start_check(App& app, framework::gtk::GtkBackend& backend, CheckSettings settings) {
    std::error_code ec;
    std::filesystem::create_directories(settings.screenshots, ec);
    // One check per process; it lives until the process ends.
    static std::shared_ptr<Check> check;
    // The lambdas below refer to this object, so start_check may be called only once: a second
    // call would replace the Check while earlier callbacks still point to it.
    check = std::make_shared<Check>(app, backend, std::move(settings));
    Check& c = *check;

    // The screen as a whole is for the eye only: a Wayland compositor may keep
    // it from every client, and each window's own picture is already checked.
    auto finish = [&c] {
        auto screen = c.settings.screenshots / "screen.png";
        if (auto saved = framework::gtk::save_screen(screen); saved) {
            std::printf("check: saved %s\n", screen.c_str());
        } else {
            std::printf("check: no picture of the screen: %s\n", saved.error().text.c_str());
        }
        std::printf("check: passed\n");
        std::fflush(stdout);
        c.app.exit(0);
    };
    auto notes_answered = [&c, finish] {
        c.snapshot("notes", "notes.png", [&c, finish](framework::gtk::Snapshot shot) {
            if (shot.colours.size() < 3) return c.fail("the Notes window is blank");
            // The snapshot is drawn apart from the window: with accelerated
            // compositing the window's first frames reach the screen a few
            // hundred milliseconds later.
            c.app.runtime().after(kSettle, [&c, finish] { c.app.post(finish); });
        });
    };
    auto open_notes = [&c, notes_answered] {
        auto launcher = c.app.window(kLauncher);
        if (!launcher) return c.fail("the launcher window is gone");
        auto clicked = launcher->eval_with_result(kClickNotes, [&c, notes_answered](Result<std::string> r) {
            // No retry here, since this step runs only after the launcher's text has shown Notes.
            if (!r || *r != "true") return c.fail("the launcher has no Notes entry to click");
            std::printf("check: clicked Notes\n");
            c.wait_for(
                "notes", kNotesReply,
                [](const std::string& answer) {
                    auto text = text_of(answer);
                    // The match is on exact text: a reply written with a space, as in "ok": true,
                    // would be turned down and polled again.
                    if (!contains(text, "\"ok\":true") || !contains(text, "\"id\":\"a1\"")) return false;
                    std::printf("check: Notes shows the bridge's reply %s\n", text.c_str());
                    return true;
                },
                "window \"notes\" with the bridge's reply", notes_answered);
        });
        if (!clicked) c.fail(clicked.error().text);
    };
    auto listed = [&c, open_notes] {
        report_cache(c.settings);
        c.snapshot(kLauncher, "launcher.png", [&c, open_notes](framework::gtk::Snapshot shot) {
            // Eight colours still fail, nine pass; the accent must then be among them as an exact
            // value, not a near shade.
            if (shot.colours.size() <= 8) return c.fail("the launcher shows too few colours");
            if (!shot.colours.count(kAccent)) return c.fail("the launcher does not show the accent #2f5bff");
            open_notes();
        });
    };
    c.wait_for(
        kLauncher, kLauncherText,
        [](const std::string& answer) {
            auto seen = json::parse_strict(answer);
            // The script gives null until the page body exists and its images are done; that is no
            // object, so the launcher is asked again.
            if (!seen || !seen->is_object() || !(*seen)["text"].is_string() || !(*seen)["icons"].is_number_unsigned())
                return false;
            auto text = (*seen)["text"].get<std::string>();
            if (!contains(text, "Notes") || !contains(text, "Timer")) return false;
            // Reached only by the accepted answer, so the list is printed once and not at every
            // poll.
            listed_apps(text, (*seen)["icons"].get<std::size_t>());
            return true;
        },
        "launcher listing Notes and Timer", listed);
}

}  // namespace halvorin::sample
