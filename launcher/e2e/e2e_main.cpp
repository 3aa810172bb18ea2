// The launcher end to end: the real shell with its embedded launcher pages,
// against the local sample service, in a private profile, under Xvfb. One flow
// per process, whose steps may each run the shell anew on the same profile
// (a person quitting and starting it again, the service restarting with it):
//
//   launcher_e2e start|signin|broker|missed|csp|restart|offline
//
// A step drives the pages with scripts (eval_with_result) from a thread of its
// own, prints what failed, and ends its process with 0 or 1.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/framework/services.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"
#include "flow_support.hpp"
#include "update_flows.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using halvorin::framework::App;

namespace {

constexpr const char* kLauncher = "_launcher";
const std::string kText = "document.body ? document.body.innerText : ''";

using e2e::read_text;

// Every request the service saw, one line each.
struct ServiceLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::string all() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& line : lines) out += "  " + line + "\n";
        return out;
    }
    bool has(const std::string& part) { return count(part) > 0; }
    std::size_t count(const std::string& part) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
};

class Flow {
public:
    Flow(App app, fs::path data, std::shared_ptr<ServiceLog> log, halvorin::sample::SampleService& service)
        : app_(std::move(app)), data_(std::move(data)), log_(std::move(log)), service_(service) {}

    // The script's value as JSON; null when the window is missing or does not answer.
    json eval(const std::string& label, const std::string& script) {
        return e2e::eval_in(app_, label, script);
    }

    std::string text(const std::string& label) {
        auto value = eval(label, kText);
        return value.is_string() ? value.get<std::string>() : "";
    }

    bool wait_for(const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(250ms);
        }
        return done();
    }

    bool shows(const std::string& label, const std::string& part, std::chrono::seconds patience = 60s) {
        return wait_for([&] { return text(label).find(part) != std::string::npos; }, patience);
    }

    void expect(bool ok, const std::string& what) {
        if (ok) return;
        std::printf("launcher e2e failed: %s\nthe launcher shows: %s\nthe service saw:\n%s", what.c_str(),
                    text(kLauncher).c_str(), log_->all().c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }

    void pass() {
        std::printf("launcher e2e passed\n");
        std::fflush(stdout);
        std::_Exit(0);
    }

    // The end of a step that the next one builds on: the person quits, so the
    // web views keep what the pages stored.
    void quit() {
        std::printf("launcher e2e step passed\n");
        std::fflush(stdout);
        app_.exit(0);
    }

    bool has_window(const std::string& label) {
        for (const auto& l : app_.window_labels()) {
            if (l == label) return true;
        }
        return false;
    }

    std::string url_of(const std::string& label) {
        auto window = app_.window(label);
        if (!window) return "";
        auto url = window->url();
        return url ? *url : "";
    }

    void send_tab(const std::string& detail) {
        eval(kLauncher, "dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:" + json(detail).dump() +
                            "})),true");
    }

    json current_tab() { return eval(kLauncher, "document.querySelector('[aria-current=page]')?.dataset.tab"); }

    // Sends the tab event until the page takes it (its listener may not be there yet).
    void tab(const std::string& name) {
        expect(wait_for([&] {
                   send_tab(name);
                   return current_tab() == name;
               }),
               "the " + name + " tab");
    }

    bool click(const std::string& label, const std::string& selector) {
        auto clicked = eval(label, "(()=>{const e=document.querySelector(" + json(selector).dump() +
                                       ");if(!e)return false;e.click();return true})()");
        return clicked == true;
    }

    std::string file(const std::string& name) { return read_text(data_ / name); }

    // The catalogue is listed under Apps (Home holds only the person's own lists).
    void listed() {
        tab("apps");
        expect(shows(kLauncher, "Notes") && shows(kLauncher, "Timer"), "the launcher lists Notes and Timer");
        tab("home");
    }

    void sign_in() {
        listed();
        expect(wait_for([&] { return click(kLauncher, ".signin button.primary"); }), "the Sign in button");
        expect(shows(kLauncher, "Signed in as Sample Person"), "signed in as the sample person");
    }

    // 1. Start: the catalogue kept in "catalog-cache.json", the list, an app window.
    void start() {
        listed();
        expect(wait_for([&] { return file("catalog-cache.json").find("\"etag\"") != std::string::npos; }),
               "catalog-cache.json is written");
        auto cache = json::parse(file("catalog-cache.json"), nullptr, false);
        auto body = json::parse(cache.value("body", std::string()), nullptr, false);
        expect(body.is_object() && body["entries"].size() == 4, "the cache holds the four sample entries");
        expect(log_->has("/v1/catalog?shell=0.3.4&platform=macos&store=direct"), "the catalogue query");
        tab("apps");
        expect(shows(kLauncher, "Maps needs a newer version of Halvorin."), "Maps is marked");
        expect(click(kLauncher, "[data-slug=\"notes\"] button.open"), "Notes can be clicked");
        expect(wait_for([&] { return has_window("notes"); }), "the Notes window opens");
        expect(shows("notes", "\"ok\":true"), "Notes hears back from the shell");
        pass();
    }

    // 2. A delivered sign-in callback: the account reaches the shell, the
    // reminders are handed over, start at login is offered once.
    void signin() {
        sign_in();
        expect(wait_for([&] { return file("app-account") == halvorin::sample::kSampleUserId; }),
               "app-account holds the signed-in account");
        expect(wait_for([&] { return file("reminders.json").find("timer") != std::string::npos; }),
               "reminders.json holds Timer's reminder");
        const std::string offer = "Start Halvorin when you log in, so reminders arrive on time?";
        expect(shows(kLauncher, offer), "the start-at-login offer");
        expect(click(kLauncher, ".offer button.quiet"), "Not now");
        expect(wait_for([&] { return text(kLauncher).find(offer) == std::string::npos; }), "the offer goes");
        // With the offer remembered, the handler decides without a command call,
        // so the page has settled by the next script.
        eval(kLauncher, "dispatchEvent(new Event('halvorin:shell:has-reminders')),true");
        expect(text(kLauncher).find(offer) == std::string::npos, "the offer comes only once");
        expect(eval(kLauncher, "localStorage.getItem('halvorin:shell:startup-offered:v1')") == "yes",
               "the offer is remembered");
        pass();
    }

    // 3. The broker lands an app at its callback; the tool window gets the session.
    void broker() {
        sign_in();
        tab("apps");
        expect(click(kLauncher, "[data-slug=\"notes\"] button.open"), "Notes can be clicked");
        expect(wait_for([&] { return has_window("notes") && !text("notes").empty(); }), "the Notes window opens");
        eval("notes",
             "location.href='https://" + std::string(halvorin::build::service_domain()) +
                 "/api/auth/oauth2/authorize?'+new URLSearchParams({response_type:'code',client_id:'notes',"
                 "redirect_uri:'https://notes." +
                 std::string(halvorin::build::apps_domain()) +
                 "/auth/callback',scope:'openid',state:'st-e2e',"
                 "code_challenge:'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',code_challenge_method:'S256'}),true");
        expect(wait_for([&] {
                   auto url = url_of("notes");
                   return url.find("/auth/callback?code=") != std::string::npos &&
                          url.find("state=st-e2e") != std::string::npos;
               }),
               "Notes lands at its callback with a code and its state");
        tab("tools");
        expect(wait_for([&] { return click(kLauncher, "[data-slug=\"convert\"] button.open"); }), "Convert");
        expect(wait_for([&] { return has_window("_tool-convert"); }), "the Convert tool window opens");
        expect(shows("_tool-convert", "Signed in as Sample Person"), "the tool page knows the person");
        pass();
    }

    // 4. A link to an app that cannot open here, and the tab events.
    void missed() {
        listed();
        app_.emit(std::string(halvorin::framework::kDeepLinkEvent), json::array({"halvorin://open/maps"}).dump());
        expect(shows(kLauncher, "Maps needs a newer version of Halvorin."), "the missed link is explained");
        tab("tools");
        expect(shows(kLauncher, "Convert"), "the tools list");
        // Such details are refused before anything is awaited, so the page has
        // settled by the next script.
        for (const auto& detail : {std::string("Settings"), "buy-pro:" + std::string(35, 'a')}) {
            send_tab(detail);
            expect(current_tab() == "tools", "\"" + detail + "\" changes nothing");
        }
        pass();
    }

    // 5. The page may not reach a foreign origin.
    void csp() {
        expect(wait_for([&] { return eval(kLauncher, "document.querySelectorAll('[data-tab]').length") == 6; }),
               "the launcher's frame");
        eval(kLauncher,
             "window.__blocked=[];document.addEventListener('securitypolicyviolation',"
             "e=>__blocked.push(e.effectiveDirective+' '+e.blockedURI));"
             "fetch('https://example.org/x').catch(()=>{}),true");
        expect(wait_for([&] {
                   auto blocked = eval(kLauncher, "__blocked.join('|')");
                   return blocked.is_string() &&
                          blocked.get<std::string>().find("connect-src https://example.org") != std::string::npos;
               }),
               "a connect-src violation for example.org");
        pass();
    }

    // 6. A restart keeps what the person chose: still signed in, and the saved
    // appearance reaches app windows. Then every session ends at the service:
    // the next loop pass signs the person out, saying why, and nothing keeps
    // asking with the dead token.
    void restart_choose() {
        sign_in();
        expect(wait_for([&] { return file("app-account") == halvorin::sample::kSampleUserId; }),
               "app-account holds the signed-in account");
        tab("settings");
        expect(wait_for([&] { return click(kLauncher, "input[name=appearance][value=dark]"); }), "the Dark choice");
        expect(wait_for([&] { return eval(kLauncher, "localStorage.getItem('halvorin:appearance')") == "dark"; }),
               "Dark is saved");
        quit();
    }

    void restart_kept() {
        expect(shows(kLauncher, "Signed in as Sample Person"), "still signed in after the restart");
        expect(wait_for([&] { return log_->has("/v1/me/apps -> 200"); }),
               "the restarted service takes the session it gave before");
        tab("apps");
        expect(wait_for([&] { return click(kLauncher, "[data-slug=\"notes\"] button.open"); }), "Notes");
        expect(wait_for([&] { return eval("notes", "matchMedia('(prefers-color-scheme: dark)').matches") == true; }),
               "the Notes page is dark");
        expect(!log_->has(" -> 401") && !log_->has("/api/auth/oauth2/"), "no refused request and no new sign-in");
        tab("home");

        service_.revoke_all_sessions();
        eval(kLauncher, "dispatchEvent(new Event('halvorin:shell:route-changed')),true");
        expect(shows(kLauncher, kSessionEnded), "Home says the person was signed out, and why");
        expect(text(kLauncher).find("Signed in as") == std::string::npos, "signed out");
        const auto refused = log_->count(" -> 401");
        eval(kLauncher, "dispatchEvent(new Event('halvorin:shell:route-changed')),true");
        // Nothing should follow, so the check waits a moment for what would.
        std::this_thread::sleep_for(2s);
        expect(log_->count(" -> 401") == refused, "no request keeps returning 401");
        expect(log_->count("/api/auth/oauth2/token -> 400") == 1, "one refused refresh");
        pass();
    }

    // 7. An offline start shows the kept catalogue with letter icons and says
    // so; when the service is back the list comes fresh without a click, and
    // without an `online` event, since the network never went away: the
    // launcher asks again on its own, first 30 s after the failed fetch.
    void offline_keep() {
        // Apps stays unseen: no icon reaches the web views' cache.
        expect(wait_for([&] { return file("catalog-cache.json").find("\"etag\"") != std::string::npos; }),
               "catalog-cache.json is written");
        quit();
    }

    void offline_start() {
        tab("apps");
        expect(shows(kLauncher, "Notes") && shows(kLauncher, kOffline), "the kept list with the offline line");
        expect(wait_for([&] {
                   return eval(kLauncher, "document.querySelector('[data-slug=\"notes\"] .icon.letter')?.textContent") ==
                          "N";
               }),
               "Notes has its letter icon");
        expect(eval(kLauncher, "document.querySelector('#offline-note button')?.textContent") == "Try again",
               "the offline line offers to try again");
        const auto asked = log_->count("/v1/catalog");
        expect(service_.set_reachable(true), "the service is back");
        expect(wait_for([&] { return text(kLauncher).find(kOffline) == std::string::npos; }, 45s),
               "the offline line goes on its own");
        expect(log_->count("/v1/catalog") > asked, "the catalogue is fetched again");
        expect(wait_for([&] {
                   return eval(kLauncher, "document.querySelector('[data-slug=\"notes\"] img.icon')?.naturalWidth") == 192;
               }),
               "Notes shows its icon");
        pass();
    }

private:
    static constexpr const char* kSessionEnded = "You were signed out because your session ended.";
    static constexpr const char* kOffline = "Halvorin can't reach the service right now.";

    App app_;
    fs::path data_;
    std::shared_ptr<ServiceLog> log_;
    halvorin::sample::SampleService& service_;
};

// One run of the shell: the flow's thread drives it.
struct Step {
    void (Flow::*run)();
    bool service_away = false;  // the service is unreachable when the shell starts
};

// The shell and the service for one step, in this process; never returns.
[[noreturn]] void run_step(const fs::path& profile, const Step& step, std::size_t number, const char* program) {
    auto log = std::make_shared<ServiceLog>();
    halvorin::sample::SampleServiceOptions service_options;
    service_options.ca_folder = profile / ("ca-" + std::to_string(number));
    service_options.state_file = profile / "service-sessions.json";
    service_options.log = [log](const std::string& line) { log->add(line); };
    std::string failure;
    // Shared with the flow's thread, which outlives this function's frame.
    std::shared_ptr<halvorin::sample::SampleService> service =
        halvorin::sample::SampleService::start(service_options, &failure);
    if (!service || (step.service_away && !service->set_reachable(false))) {
        std::printf("the sample service did not start: %s\n", failure.c_str());
        std::_Exit(1);
    }

    auto opener = std::make_shared<halvorin::sample::SampleOpener>();
    halvorin::app::RunOptions options;
    options.test_network = service->web_network();
    options.http_routing = halvorin::app_host::HttpTestRouting{service->connect_to(), service->ca_file().string()};
    options.opener = opener;
    options.args = std::vector<std::string>{program};
    const fs::path data = profile / "data" / std::string(halvorin::build::application_id());
    options.on_started = [opener, step, data, log, service](App& app, halvorin::framework::gtk::GtkBackend&) {
        opener->attach(app);
        std::thread([app, step, data, log, service] {
            Flow driver(app, data, log, *service);
            (driver.*step.run)();
        }).detach();
        // A flow that hangs still ends.
        app.runtime().after(std::chrono::seconds(150), [] {
            std::printf("launcher e2e failed: timed out\n");
            std::fflush(stdout);
            std::_Exit(1);
        });
    };
    halvorin::app::run_shell(std::move(options));
}

// Each step in a process of its own, as a person starts the program again
// (a new program, not a fork: the web engine's libraries hold locks of threads
// a fork would not copy).
int run_steps(const fs::path& profile, const std::string& flow, std::size_t steps, const char* program) {
    for (std::size_t i = 0; i < steps; ++i) {
        std::string number = std::to_string(i);
        std::vector<char*> args = {const_cast<char*>(program), const_cast<char*>(flow.c_str()), number.data(),
                                   const_cast<char*>(profile.c_str()), nullptr};
        pid_t child = 0;
        std::fflush(nullptr);
        if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) return 1;
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return 1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        if (WIFSIGNALED(status)) std::printf("launcher e2e failed: step %zu ended by signal %d\n", i, WTERMSIG(status));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::vector<Step>> flows = {
        {"start", {{&Flow::start}}},
        {"signin", {{&Flow::signin}}},
        {"broker", {{&Flow::broker}}},
        {"missed", {{&Flow::missed}}},
        {"csp", {{&Flow::csp}}},
        {"restart", {{&Flow::restart_choose}, {&Flow::restart_kept}}},
        {"offline", {{&Flow::offline_keep}, {&Flow::offline_start, true}}}};
    // launcher_e2e FLOW, or (for its own steps) launcher_e2e FLOW STEP PROFILE
    const bool update_flow = argc >= 2 && is_update_flow(argv[1]);
    if (!update_flow && ((argc != 2 && argc != 4) || !flows.count(argv[1]))) {
        std::fprintf(stderr,
                     "usage: %s start|signin|broker|missed|csp|restart|offline|"
                     "update-install|update-unconfirmed|update-refused\n",
                     argv[0]);
        return 2;
    }
    if (!std::getenv("DISPLAY")) {
        std::printf("no display: skipped\n");
        return 0;
    }
    // What WebKit needs to run as root under Xvfb; tests only.
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    if (update_flow) return run_update_flow(argc, argv);
    const auto& steps = flows.at(argv[1]);
    if (argc == 4) {
        const std::size_t number = std::strtoul(argv[2], nullptr, 10);
        if (number >= steps.size()) return 2;
        // A step that hangs before its shell's timer runs still ends.
        ::alarm(170);
        run_step(argv[3], steps[number], number, argv[0]);
    }
    auto profile = e2e::private_profile("halvorin-launcher-e2e");
    if (profile.empty()) return 1;
    int code = run_steps(profile, argv[1], steps.size(), argv[0]);
    std::error_code ec;
    fs::remove_all(profile, ec);
    return code;
}
