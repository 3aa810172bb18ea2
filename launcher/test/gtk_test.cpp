// The launcher pages in a real WebKitGTK window, served from the asset scheme
// under the shell's content-security policy, with the commands answered by a
// stand-in of the shell. Each TEST is a process of its own.

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "harness.hpp"

namespace halvorin::framework::gtk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::GtkTest;

// The commands granted to the "_launcher" window under "app-host". LauncherShell::answer has
// replies for a few of them; the others get null.
const char* const kCommands[] = {
    "ad_privacy", "announce", "app_account", "app_icon", "autostart_state", "catalog_cached", "catalog_keep",
    "clear_device", "close_app", "crash_clear", "crash_done", "crash_records", "finish_app_sign_in",
    "hide_app", "keep_icon", "launcher_ready", "list_apps", "list_grants", "notify_permission",
    "open_app", "open_dev_app", "open_external", "open_permission_settings", "open_sign_in", "open_tool",
    "pin_shortcut", "push_registered", "push_signed_in", "push_token", "reminders_replace",
    "reminders_status", "request_access", "set_ads", "set_app_title", "set_appearance", "set_autostart",
    "set_grant", "set_handoff", "set_theme_colors", "set_user_apps", "shell_fetch", "shell_info",
    "show_app", "show_rewarded_ad", "store_buy", "store_finish", "store_manage", "store_products",
    "store_unfinished", "system_access", "system_account", "take_app_sign_in", "take_auth_callback",
    "take_missed_link", "tool_session_state", "tool_sign_in", "tool_sign_out", "usage_clear",
    "usage_done", "usage_records"};

// Reads the whole built folder into memory, keyed by its path with a leading slash, such as
// "/index.html". generic_string keeps the separators as forward slashes.
std::map<std::string, std::string> launcher_files() {
    std::map<std::string, std::string> files;
    const fs::path dist = HALVORIN_LAUNCHER_DIST;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files["/" + item.path().lexically_relative(dist).generic_string()] = bytes.str();
    }
    return files;
}

// The shell's policy for its built-in pages.
std::map<std::string, std::string> shell_policy() {
    // With default-src at 'none', a kind of resource without a directive of its own is blocked.
    // connect-src does not list example.org, which the foreign fetch test relies on. Inline style
    // attributes are allowed, but inline style elements and inline scripts are not.
    return {{"base-uri", "'none'"},
            {"connect-src", "'self' halvorin-ipc: halvorin-ipc://localhost https://api.halvorin.example "
                            "https://beacon.halvorin.example"},
            {"default-src", "'none'"},
            {"font-src", "'self'"},
            {"form-action", "'none'"},
            {"frame-ancestors", "'none'"},
            {"frame-src", "'none'"},
            {"img-src", "'self' data: https://*.apps.halvorin.example"},
            {"manifest-src", "'self'"},
            {"object-src", "'none'"},
            {"script-src", "'self'"},
            {"style-src", "'self'"},
            {"style-src-attr", "'unsafe-inline'"},
            {"worker-src", "'self'"}};
}

// The three entries differ on purpose in the fields the tests look at. Convert is the one marked
// "web" and is absent from the names expected on the Apps tab; Maps has "opens" set to "update"
// and is the app named in the expected notice. The JSON library makes a braced list an object only
// when each element is a pair starting with a string, so the list of entries becomes an array.
const json kCatalog = {
    {"entries",
     {{{"slug", "notes"}, {"name", "Notes"}, {"icon", ""}, {"themeColor", "#2f5bff"}, {"installable", "standalone"}},
      {{"slug", "convert"}, {"name", "Convert"}, {"icon", ""}, {"themeColor", "#11aa55"}, {"installable", "web"}},
      {{"slug", "maps"},
       {"name", "Maps"},
       {"icon", ""},
       {"themeColor", "#3355ff"},
       {"installable", "standalone"},
       {"opens", "update"}}}}};

// Collects page errors and policy violations from the start of the document.
constexpr const char* kWatcher =
    "window.__seen=[];"
    "addEventListener('error',function(e){__seen.push('error:'+e.message)});"
    "addEventListener('unhandledrejection',function(e){__seen.push('rejection:'+e.reason)});"
    "document.addEventListener('securitypolicyviolation',function(e){"
    "__seen.push('csp:'+e.violatedDirective+':'+e.blockedURI)});";

// Takes one snapshot of the page as a JSON string. The "||{}" and "||null" parts turn a missing
// element into null instead of an exception, so it can also run before the page has rendered.
// "seen" is the list kWatcher fills.
constexpr const char* kState =
    "JSON.stringify({shell:document.documentElement.hasAttribute('data-shell'),"
    "tabs:document.querySelectorAll('[data-tab]').length,"
    "names:[...document.querySelectorAll('main .name')].map(function(n){return n.textContent}),"
    "notice:(document.querySelector('.notice p')||{}).textContent||null,"
    "tab:(document.querySelector('[aria-current=page]')||{}).textContent||null,"
    "seen:window.__seen})";

// Answers the pages' commands and keeps their names in order of arrival, so that tests can count
// calls or show that one was not made.
struct LauncherShell {
    std::vector<std::string> calls;
    bool missed_taken = false;

    json answer(const std::string& command, const json& args) {
        // Recorded before the command is looked at, so commands that only get null are counted
        // too.
        calls.push_back(command);
        if (command == "shell_info")
            return {{"platform", "macos"}, {"version", "0.3.4"}, {"store", "direct"}, {"fresh", false},
                    {"clearsDevice", true}, {"toolSession", true}, {"builder", false}, {"purchases", false}};
        if (command == "launcher_ready") return false;
        if (command == "list_apps") return json::array();
        if (command == "notify_permission") return "default";
        if (command == "tool_session_state") return {{"present", false}};
        if (command == "reminders_status")
            return {{"supported", true}, {"count", 0}, {"wantsRefresh", false}, {"next", nullptr}};
        if (command == "take_missed_link") {
            // The link is handed over once: the first call gets "maps", later ones get null.
            if (missed_taken) return nullptr;
            missed_taken = true;
            return "maps";
        }
        if (command == "shell_fetch") {
            auto url = args.at("req").at("url").get<std::string>();
            // Only the catalogue request with a query gets content; another URL gets a 404. The
            // body is text, as in an HTTP response, so the catalogue is dumped to a string inside
            // the reply.
            if (url.find("/v1/catalog?") != std::string::npos)
                return {{"status", 200}, {"headers", json::array()}, {"body", kCatalog.dump()}};
            return {{"status", 404}, {"headers", json::array()}, {"body", ""}};
        }
        return nullptr;
    }
};

// Runs the application inside a test. The shell's calls and the states seen stay in the fixture,
// so a test can examine them after run_launcher returns; states.back() is then the state that
// satisfied the step.
struct LauncherTest : GtkTest {
    LauncherShell shell;
    std::vector<json> states;

    // Runs the launcher; `step` sees each state (every 200 ms) and says when it is done.
    void run_launcher(std::function<bool(App&, const json&)> step) {
        AppConfig config;
        config.assets.provider = std::make_shared<MapAssetProvider>(launcher_files());
        config.assets.csp = shell_policy();
        std::vector<std::string> commands(std::begin(kCommands), std::end(kCommands));
        config.capabilities.grant_commands("app-host", commands, "_launcher");
        Builder builder(std::move(config));
        Plugin host;
        host.name = "app-host";
        host.on_command = [this](App&, CommandCall& call) {
            // With exceptions turned off, a malformed payload becomes a discarded value here. Only
            // shell_fetch reads the arguments.
            auto args = json::parse(call.payload, nullptr, false);
            // Replies travel as JSON text, so the string "default" is sent with its quotes.
            call.responder.resolve(shell.answer(call.command, args).dump());
            return true;
        };
        builder.plugin(std::move(host));
        builder.setup([this, step](App& a) -> Result<void> {
            auto desc = testing_support::window("_launcher", "index.html");
            desc.title = "Halvorin";
            desc.inner_size = {960, 700};
            // The watcher has to be in place before the page's own scripts, or early errors would
            // be missed.
            desc.init_script = kWatcher;
            auto made = a.create_window(desc);
            if (!made) return made.error();
            poll(a, step);
            return {};
        });
        // Blocks until poll calls exit(0), so locals that a test's step captures by reference stay
        // alive while it is used.
        ASSERT_EQ(run(std::move(builder)), 0);
    }

    // Looks at the page once and arranges the next look only after the answer has come, so two
    // evaluations never overlap. The callbacks run after this function has returned, which is why
    // they hold their own copies of the app and the step.
    void poll(App a, std::function<bool(App&, const json&)> step) {
        a.runtime().after(std::chrono::milliseconds(200), [this, a, step]() mutable {
            auto launcher = a.window("_launcher");
            if (!launcher) return;
            (void)launcher->eval_with_result(kState, [this, a, step](Result<std::string> text) mutable {
                if (text) {
                    auto outer = json::parse(*text, nullptr, false);
                    // The script's result is itself a string, so it arrives encoded twice: the
                    // first parse gives the text {"tabs":6}, the second the object. A result that
                    // is not a string is used as it is.
                    auto state = outer.is_string() ? json::parse(outer.get<std::string>(), nullptr, false) : outer;
                    states.push_back(state);
                    if (step(a, state)) {
                        a.exit(0);
                        return;
                    }
                }
                // Reached when the step wants more and also when the evaluation failed, so a
                // failed look is simply tried again.
                poll(a, step);
            });
        });
    }

    static void eval(App& a, const std::string& script) { (void)a.window("_launcher")->eval(script); }
};

TEST_F(LauncherTest, RendersInShellModeAndReportsReadyOnce) {
    // The ready report follows the first render by a poll, so it is waited for too.
    run_launcher([this](App&, const json& state) {
        // Six tabs show that the page has rendered; the notice is null until it appears, so the
        // run waits for it as well.
        return state.value("tabs", 0) == 6 && state.value("notice", json()).is_string() &&
               std::count(shell.calls.begin(), shell.calls.end(), "launcher_ready") >= 1;
    });
    const auto& last = states.back();
    EXPECT_TRUE(last["shell"].get<bool>());
    EXPECT_EQ(last["tab"], "Home");
    EXPECT_EQ(last["notice"], "Maps needs a newer version of Halvorin.");
    EXPECT_EQ(last["seen"], json::array());
    // The wait above asks for at least one report; this fails if a second came before the run
    // ended.
    EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "launcher_ready"), 1);
    EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "catalog_keep"), shell.calls.end());
    // These names are all in kCommands, so their absence means that the pages did not ask, not
    // that they lacked the grant.
    for (const char* never : {"close_app", "hide_app", "show_app", "open_dev_app", "open_permission_settings",
                              "set_app_title", "crash_records", "usage_records", "store_products", "set_ads"}) {
        EXPECT_EQ(std::find(shell.calls.begin(), shell.calls.end(), never), shell.calls.end()) << never;
    }
}

TEST_F(LauncherTest, TabEventsSwitchTheScreen) {
    // Each phase sends its events once and then waits for a later state to show the effect, since
    // a script's result is not visible in the state being handled.
    int phase = 0;
    run_launcher([&phase](App& a, const json& state) {
        if (phase == 0 && state.value("tabs", 0) == 6) {
            eval(a, "dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:'tools'}))");
            phase = 1;
        } else if (phase == 1 && state["tab"] == "Tools") {
            // "Settings" is sent first, in a spelling unlike the lower-case names around it. The
            // test requires that it causes no page error and does not keep the following "apps"
            // from taking effect.
            eval(a, "dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:'Settings'}));"
                    "dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:'apps'}))");
            phase = 2;
        } else if (phase == 2 && state["tab"] == "Apps" && !state.value("names", json::array()).empty()) {
            return true;  // the list is filled once the catalogue answer is in
        }
        return false;
    });
    EXPECT_EQ(states.back()["names"], json({"Notes", "Maps"}));
    EXPECT_EQ(states.back()["seen"], json::array());
}

TEST_F(LauncherTest, AFetchToAForeignOriginIsBlockedByThePolicy) {
    bool asked = false;
    run_launcher([&asked](App& a, const json& state) {
        if (!asked && state.value("tabs", 0) == 6) {
            // The catch absorbs the rejected fetch, which kWatcher would otherwise record as a
            // rejection besides the policy violation.
            eval(a, "fetch('https://example.org/x').catch(function(){})");
            asked = true;
        }
        for (const auto& seen : state.value("seen", json::array())) {
            // A match at position 0 is a prefix test on the watcher's "csp:directive:address"
            // form, so it holds whether the address includes the path or not. Reaching it is what
            // ends the run and passes the test.
            if (seen.get<std::string>().find("csp:connect-src:https://example.org") == 0) return true;
        }
        return false;
    });
}

}  // namespace
}  // namespace halvorin::framework::gtk
