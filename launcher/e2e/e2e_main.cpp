// The launcher end to end: the real shell with its embedded launcher pages,
// against the local sample service, in a private profile, under Xvfb. One flow
// per process, whose steps may each run the shell anew on the same profile
// (a person quitting and starting it again, the service restarting with it):
//
//   launcher_e2e start|signin|broker|missed|csp|restart|offline|appearance|access|deletion|speech
//
// A step drives the pages with scripts (eval_with_result) from a thread of its
// own, prints what failed, and ends its process with 0 or 1.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/framework/services.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"
#include "fake_desktop.hpp"
#include "flow_support.hpp"
#include "text_files.hpp"
#include "update_flows.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using halvorin::framework::App;

namespace {

constexpr const char* kLauncher = "_launcher";
const std::string kText = "document.body ? document.body.innerText : ''";

using e2e::read_text;

using e2e::ServiceLog;

class Flow {
public:
    Flow(App app, fs::path data, std::shared_ptr<ServiceLog> log, halvorin::sample::SampleService& service,
         halvorin::sample::SampleOpener& opener, e2e::FakeSettingsPortal* portal)
        : app_(std::move(app)),
          data_(std::move(data)),
          log_(std::move(log)),
          service_(service),
          opener_(opener),
          portal_(portal) {}

    // The script's value as JSON; null when the window is missing or does not answer.
    json eval(const std::string& label, const std::string& script) {
        return e2e::eval_in(app_, label, script);
    }

    std::string text(const std::string& label) {
        auto value = eval(label, kText);
        return value.is_string() ? value.get<std::string>() : "";
    }

    bool wait_for(const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
        return halvorin::app::testing::wait_for(done, patience, 250ms);
    }

    bool shows(const std::string& label, const std::string& part, std::chrono::seconds patience = 60s) {
        return wait_for([&] { return text(label).find(part) != std::string::npos; }, patience);
    }

    void expect(bool ok, const std::string& what) {
        if (ok) return;
        std::printf("launcher e2e failed: %s\nthe launcher shows: %s\nthe service saw:\n%s", what.c_str(),
                    text(kLauncher).c_str(), log_->all().c_str());
        if (!orca_log().empty()) {
            const auto said = orca_lines();
            std::printf("Orca said last:\n");
            for (std::size_t i = said.size() > 30 ? said.size() - 30 : 0; i < said.size(); ++i) {
                std::printf("  %s\n", said[i].c_str());
            }
            const std::string log = read_text(orca_log());
            std::size_t floods = 0;
            for (auto at = log.find("DELUGE!"); at != std::string::npos; at = log.find("DELUGE!", at + 1)) ++floods;
            std::printf("Orca's event queue overflowed %zu times\n", floods);
        }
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

    bool has_window(const std::string& label) { return app_.window(label).has_value(); }

    std::string url_of(const std::string& label) { return e2e::url_of(app_, label); }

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
        expect(wait_for([&] {
                   return eval(kLauncher, "document.querySelector('[data-slug=\"maps\"] .label')?.textContent") ==
                          "MapsNeeds a newer version of Halvorin.";
               }),
               "Maps is marked, its name said once");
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
    // launcher asks again on its own, first 30 s after the failed fetch. The
    // offline line fits the narrowest window at 200 % text.
    void offline_keep() {
        // Apps stays unseen: no icon reaches the web views' cache.
        expect(wait_for([&] { return file("catalog-cache.json").find("\"etag\"") != std::string::npos; }),
               "catalog-cache.json is written");
        quit();
    }

    void offline_start() {
        tab("apps");
        expect(shows(kLauncher, "Notes") && shows(kLauncher, kOffline), "the kept list with the offline line");
        narrowest();
        const std::string clipped = overflowing();
        expect(clipped.empty(), "at 200 % in a 360 px window, the offline line and the list fit: " + clipped);
        expect(wait_for([&] {
                   return eval(kLauncher, "document.querySelector('[data-slug=\"notes\"] .icon.letter')?.textContent") ==
                          "N";
               }),
               "Notes has its letter icon");
        expect(eval(kLauncher, "document.querySelector('#offline-note button')?.textContent") == "Try again",
               "the offline line offers to try again");
        const auto asked = log_->count("/v1/catalog");
        expect(service_.set_reachable(true), "the service is back");
        // The list without the line: a launcher that does not answer shows no line either.
        expect(wait_for([&] {
                   const std::string shown = text(kLauncher);
                   return shown.find("Notes") != std::string::npos && shown.find(kOffline) == std::string::npos;
               }, 45s),
               "the offline line goes on its own");
        expect(log_->count("/v1/catalog") > asked, "the catalogue is fetched again");
        expect(wait_for([&] {
                   return eval(kLauncher, "document.querySelector('[data-slug=\"notes\"] img.icon')?.naturalWidth") == 192;
               }),
               "Notes shows its icon");
        pass();
    }


    // 8. Appearance: Light, Dark and System apply at once to the launcher and
    // an open app, in any order; in System a change of the desktop's scheme
    // (announced by its settings portal) reaches both; so does its text scale,
    // at which every launcher screen fits the launcher's least width.
    void appearance() {
        listed();
        open_notes();
        tab("settings");
        expect(in_scheme("light"), "the desktop states no preference: both windows are light");
        const std::vector<std::tuple<std::string, std::string, std::string>> steps = {
            {"dark", "", "dark"},
            {"system", "", "light"},
            {"", "dark", "dark"},
            {"light", "", "light"},
            {"system", "", "dark"},
            {"", "light", "light"},
            {"dark", "", "dark"},
        };
        for (const auto& [choice, desktop, scheme] : steps) {
            std::string what;
            if (!choice.empty()) {
                expect(click(kLauncher, "input[name=appearance][value=" + choice + "]"), "the " + choice + " choice");
                what = "after choosing " + choice;
            } else {
                portal_->change(desktop == "dark" ? e2e::FakeSettingsPortal::prefer_dark
                                                  : e2e::FakeSettingsPortal::prefer_light);
                what = "after the desktop turned " + desktop;
            }
            expect(in_scheme(scheme), what + ", both windows are " + scheme + " at once");
        }

        const json before = page_widths();
        e2e::set_text_scale(2.0);
        auto halved = [&] {
            const json after = page_widths();
            for (std::size_t i = 0; i < 2; ++i) {
                if (!before[i].is_number_integer() || !after[i].is_number_integer() ||
                    std::abs(after[i].get<int>() * 2 - before[i].get<int>()) > 2) {
                    return false;
                }
            }
            return true;
        };
        expect(wait_for(halved, 5s),
               "at 200 % text scale both pages are laid out at half their width in CSS pixels (" + before.dump() +
                   " before, " + page_widths().dump() + " after)");

        // The launcher at its least width: every screen fits it, signed out
        // and in, the sheet open.
        narrowest();
        std::vector<std::string> clipped;
        check_fit(clipped, "signed out");
        sign_in();
        check_fit(clipped, "signed in");
        std::string all;
        for (const auto& line : clipped) all += "\n  " + line;
        expect(clipped.empty(), "at 200 % in a 360 px window, what does not fit:" + all);
        pass();
    }

    // Sizes this shell's launcher window (xdotool: no window manager needed),
    // no narrower than the least width it asks of a window manager.
    bool launcher_width(int width) {
        const std::string resize =
            "id=$(xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
            " --name '^Halvorin$' | head -n 1) && [ -n \"$id\" ] && "
            "least=$(xprop -id \"$id\" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \\([0-9]*\\) by.*/\\1/p') && "
            "xdotool windowsize \"$id\" $(( ${least:-0} > " + std::to_string(width) + " ? least : " +
            std::to_string(width) + " )) 600 >/dev/null 2>&1";
        return std::system(resize.c_str()) == 0;
    }

    // The launcher window at its least width, 360 px (a little more where the
    // menu bar's larger text needs it), with the desktop's text at 200 %: the
    // page is about 180 CSS px wide.
    void narrowest() {
        e2e::set_text_scale(2.0);
        expect(launcher_width(360) && wait_for([&] {
                   const json width = eval(kLauncher, "innerWidth");
                   return width.is_number_integer() && width.get<int>() <= 190;
               }, 5s),
               "the launcher window narrows to 360 px (" + eval(kLauncher, "innerWidth").dump() + " CSS px wide)");
    }

    // What of the page as drawn reaches past the window's width or holds more
    // than it shows (a few, named by tag and class); empty when all fits.
    std::string overflowing() {
        settled();
        const json found = eval(
            kLauncher,
            "(()=>{const w=document.documentElement.clientWidth,out=[];"
            "if(document.documentElement.scrollWidth>w)out.push('the page scrolls sideways');"
            "for(const e of document.querySelectorAll('body *')){"
            "if(e.closest('.visually-hidden'))continue;"
            "const r=e.getBoundingClientRect();if(!r.width&&!r.height)continue;"
            "const name=e.tagName.toLowerCase()+(e.className?'.'+String(e.className).split(' ').join('.'):'');"
            "if(r.left<-0.5||r.right>w+0.5)out.push(name+' reaches '+Math.round(r.left)+'..'+Math.round(r.right));"
            "else if(e.clientWidth&&e.scrollWidth>e.clientWidth+1)out.push(name+' holds '+e.scrollWidth+' in '+e.clientWidth)}"
            "return [...new Set(out)].slice(0,4).join('; ')})()");
        return found.is_string() ? found.get<std::string>() : "no answer";
    }

    // Every screen, then the account sheet and (signed in) its delete
    // confirmation: no part of the page reaches past the window's width or
    // holds more than it shows; one line per screen that does.
    void check_fit(std::vector<std::string>& clipped, const std::string& who) {
        auto look = [&](const std::string& where) {
            const std::string found = overflowing();
            if (!found.empty()) clipped.push_back(who + ", " + where + ": " + found);
        };
        for (const char* screen : {"home", "apps", "tools", "games", "search", "settings"}) {
            tab(screen);
            look(screen);
        }
        if (who != "signed in") return;
        tab("home");
        open_account_sheet();
        look("account sheet");
        expect(wait_for([&] { return click(kLauncher, "#account-sheet .danger.delete"); }, 10s), "Delete account");
        expect(wait_for([&] { return eval(kLauncher, "!!document.querySelector('#account-sheet .confirm')") == true; }, 5s),
               "the delete confirmation");
        look("delete confirmation");
        expect(click(kLauncher, "#account-sheet .cancel") && click(kLauncher, "#account-sheet .close"), "the sheet closes");
    }

    // 9. The accessibility checker finds nothing on any screen, signed out and
    // in, light and dark, the account sheet open; Tab and Shift+Tab typed in
    // the sheet keep the focus inside it.
    void access() {
        const std::string checker = read_text(HALVORIN_AXE_SCRIPT);
        expect(!checker.empty(), std::string("the accessibility checker at ") + HALVORIN_AXE_SCRIPT +
                                     " (scripts/setup installs it)");
        listed();
        std::vector<std::string> found;
        auto check_every_screen = [&](const std::string& who) {
            for (const char* scheme : {"light", "dark"}) {
                tab("settings");
                expect(click(kLauncher, std::string("input[name=appearance][value=") + scheme + "]"), scheme);
                expect(wait_for([&] { return eval(kLauncher, "document.documentElement.dataset.scheme") == scheme; }, 5s),
                       std::string("the launcher turns ") + scheme);
                for (const char* screen : {"home", "apps", "tools", "games", "search", "settings"}) {
                    tab(screen);
                    settled();
                    add_violations(found, checker, who + ", " + scheme + ", " + screen);
                }
                if (who == "signed in") {
                    tab("home");
                    open_account_sheet();
                    add_violations(found, checker, who + ", " + scheme + ", account sheet");
                    expect(eval(kLauncher, "document.querySelector('#account-sheet .close').click(),true") == true,
                           "the sheet closes");
                }
            }
        };
        check_every_screen("signed out");
        sign_in();
        check_every_screen("signed in");
        std::string all;
        for (const auto& line : found) all += "\n  " + line;
        expect(found.empty(), "accessibility violations:" + all);

        expect(std::system("command -v xdotool >/dev/null") == 0, "xdotool types the keys (scripts/setup installs it)");
        tab("home");
        open_account_sheet();
        for (const char* key : {"Tab", "shift+Tab"}) {
            expect(typed_focus_stays_in_sheet(key), std::string(key) + " keeps the focus inside the account sheet");
        }
        pass();
    }

    // 10. Deleting the account with keys while the service holds its answer:
    // the try under way is shown and the sheet can be left; Cancel stops the
    // tries to come and says the one already sent may still delete; when the
    // service then deletes, the launcher says so, the sheet long closed. Each
    // state passes the accessibility checker.
    void deletion() {
        expect(std::system("command -v xdotool >/dev/null") == 0, "xdotool types the keys (scripts/setup installs it)");
        const std::string checker = read_text(HALVORIN_AXE_SCRIPT);
        expect(!checker.empty(), std::string("the accessibility checker at ") + HALVORIN_AXE_SCRIPT +
                                     " (scripts/setup installs it)");
        std::vector<std::string> found;
        sign_in();
        expect(wait_for([&] { return focus(".signin button.account"); }, 10s) && press("Return") &&
                   wait_for([&] { return sheet_open() && !focused(".signin button.account"); }, 10s),
               "Return on the account button opens the sheet");
        service_.hold_deletions(true);
        const std::string zone = "#account-sheet .danger-zone ";
        expect(focus(zone + ".delete") && press("Return") && wait_for([&] { return focused(zone + ".cancel"); }, 10s),
               "Delete account asks first, the focus on Cancel");
        expect(press("shift+Tab") && wait_for([&] { return focused(zone + ".confirm"); }, 10s), "Shift+Tab reaches Delete");
        expect(press("Return") && wait_for([&] { return service_.held_deletions() == 1; }, 30s),
               "the first try reaches the service, which holds it");
        const std::string trying = "Deleting your account: try 1 of 8…";
        expect(wait_for([&] { return progress_line() == trying; }, 10s),
               "the sheet says which try runs");
        add_violations(found, checker, "the sheet, a try under way");

        // The sheet can be left: the page says how the deletion stands.
        expect(press("Escape") && wait_for([&] { return !sheet_open(); }, 10s), "Escape closes the sheet meanwhile");
        expect(progress_line() == trying, "the page says which try runs");
        add_violations(found, checker, "the page, a try under way");
        // The focus is back on the account button: Return opens the sheet as it was.
        expect(press("Return") && wait_for([&] { return sheet_open(); }, 10s), "the sheet opens again");
        expect(progress_line() == trying &&
                   eval(kLauncher, "!!document.querySelector('" + zone + ".cancel')") == true,
               "reopened, the sheet still shows the deletion under way, with Cancel");

        const std::string stopping = "Stopped: Halvorin won't try again. The request it already sent may still delete "
                                     "your account. Waiting for the service's answer…";
        expect(focus(zone + ".cancel") && press("Return") &&
                   wait_for([&] { return progress_line() == stopping; }, 10s),
               "Cancel says that the request already sent may still delete the account");
        expect(eval(kLauncher, "document.querySelectorAll('" + zone + "button').length") == 0,
               "nothing to press in the zone while that answer is out");
        add_violations(found, checker, "the sheet, stopped with a try out");
        std::string all;
        for (const auto& line : found) all += "\n  " + line;
        expect(found.empty(), "accessibility violations:" + all);
        expect(press("Escape") && wait_for([&] { return !sheet_open(); }, 10s), "Escape closes the sheet");

        // The service now answers the request it held: it deleted the account,
        // and the launcher says so; no other try was ever sent.
        const std::string post = "POST https://" + std::string(halvorin::build::service_domain()) +
                                 "/api/shell/delete-account -> ";
        expect(log_->count(post) == 0, "the held request is not answered yet");
        service_.hold_deletions(false);
        expect(shows(kLauncher, "Your account was deleted.", 30s), "the launcher says the account was deleted");
        expect(log_->count(post) == 1 && log_->count(post + "200") == 1, "one try, which the service answered with 200");
        pass();
    }

    // The deletion's progress line, in the sheet or on the page; null when none.
    json progress_line() { return eval(kLauncher, "document.querySelector('#deletion-progress')?.textContent ?? null"); }

    bool sheet_open() { return eval(kLauncher, "!!document.querySelector('#account-sheet')") == true; }

    bool focused(const std::string& selector) {
        return eval(kLauncher, "!!document.activeElement?.matches(" + json(selector).dump() + ")") == true;
    }

    // 11. What a person hears from the screen reader Debian ships (Orca, run
    // by this flow on its own accessibility bus; it writes each utterance to
    // its log): every message of the launcher, typed for real, and where the
    // focus lands, heard as Orca says it. Three starts of the shell: signed
    // out and in, a deletion across its reload, an offline start.
    void speech_session() {
        listed();
        expect(orca_heard_since(0, "Screen reader on."), "Orca is running");
        // Signing in while the service is out of reach.
        expect(service_.set_reachable(false), "the service goes away");
        heard_after([&] { return focus(".signin button.primary") && press("Return"); },
                    "Halvorin couldn't reach the service to sign you in.");
        expect(eval(kLauncher, "document.querySelector('.signin button.primary').getAttribute('aria-disabled')") ==
                   nullptr,
               "Sign in takes a press again");
        // The service comes back only once the browser found the sign-in page
        // out of reach: a browser slower than the launcher would load it
        // after, and sign the person in by itself.
        expect(wait_for([&] { return opener_.sign_ins_ended() == 1; }, 30s),
               "the browser finds the sign-in page out of reach");
        expect(service_.set_reachable(true), "the service is back");
        tab("search");
        heard_after([&] { return focus(".query") && press("z z z"); }, "No apps match.");
        heard_after([&] { return press("BackSpace BackSpace BackSpace t i m"); }, "1 app matches.");

        // An app that cannot open here, twice: heard each time, its name once.
        tab("apps");
        const std::string maps = "[data-slug=\"maps\"] button.open";
        expect(wait_for([&] { return focus(maps); }, 10s), "Maps takes the focus");
        heard_after([&] { return press("Return"); }, "Maps needs a newer version of Halvorin.");
        const auto first = orca_count("Maps needs a newer version of Halvorin.");
        expect(wait_for([&] { return focus(maps); }, 10s), "Maps keeps the focus");
        heard_after([&] { return press("Return"); }, "Maps needs a newer version of Halvorin.");
        expect(orca_count("Maps needs a newer version of Halvorin.") > first, "the second press is answered again");
        expect(orca_count("Maps Maps") == 0, "no name is said twice");
        heard_after([&] { return focus("[data-slug=\"notes\"] button.shortcut") && press("Return"); },
                    "Notes was added to Applications.");

        // Signed in, the focus is on the account button, and Orca says so.
        tab("home");
        heard_after([&] { return focus(".signin button.primary") && press("Return"); },
                    "Signed in as Sample Person push button");
        expect(focused(".signin button.account"), "after signing in, the focus is on the account button");
        expect(orca_heard_since(0, "Start Halvorin when you log in, so reminders arrive on time?"),
               "Orca says the start-at-login offer");
        // The shell's menu takes the focus into the screen it shows; arrow
        // keys move the choice, and the focus is drawn where it went.
        send_tab("settings");
        expect(wait_for([&] {
                   return eval(kLauncher, "document.activeElement?.matches('input[name=appearance]:checked')") == true;
               }, 5s),
               "the shell's menu takes the focus into Settings");
        expect(press("Left") && wait_for([&] {
                   return eval(kLauncher, "(e=>e.matches('[value=dark]:checked')&&"
                                          "getComputedStyle(e).outlineStyle)(document.activeElement)") == "solid";
               }, 5s),
               "the Dark choice has the focus, drawn");
        expect(press("Right"), "back to System");
        tab("home");
        heard_after([&] { return focus(".offer button.primary") && press("Return"); },
                    "Halvorin will start when you log in.");

        // A pin that fails, twice: heard each time.
        tab("apps");
        expect(service_.set_reachable(false), "the service goes away");
        const std::string pin = "[data-slug=\"notes\"] button.pin";
        expect(wait_for([&] { return focus(pin); }, 10s), "Pin Notes takes the focus");
        heard_after([&] { return press("Return"); }, "pin Notes. Please try again.");
        const auto once = orca_count("pin Notes. Please try again.");
        expect(wait_for([&] { return focus(pin); }, 10s), "Pin Notes keeps the focus");
        heard_after([&] { return press("Return"); }, "pin Notes. Please try again.");
        expect(orca_count("pin Notes. Please try again.") > once, "the second failure is heard again");
        expect(service_.set_reachable(true), "the service is back");

        // Signing out from the sheet: said, and the focus on Sign in.
        tab("home");
        expect(focus(".signin button.account") && press("Return") && wait_for([&] { return sheet_open(); }, 10s),
               "Return on the account button opens the sheet");
        expect(focus("#account-sheet .buttons button:last-child"), "Sign out takes the focus");
        heard_after([&] { return press("Return"); }, "You're signed out.");
        expect(wait_for([&] { return focused(".signin button.primary"); }, 10s),
               "after signing out, the focus is on Sign in");
        expect(orca_heard_since(0, "Sign in push button"), "Orca says the focus is on Sign in");

        // The session ends at the service while the focus is on the account button.
        expect(focus(".signin button.primary") && press("Return") &&
                   wait_for([&] { return focused(".signin button.account"); }, 30s),
               "signed in again");
        service_.revoke_all_sessions();
        const auto before = orca_lines().size();
        // The reminders loop finds out at its next pass, which this asks for.
        heard_after([&] {
            eval(kLauncher, "dispatchEvent(new Event('halvorin:shell:route-changed')),true");
            return shows(kLauncher, kSessionEnded, 2s);
        }, kSessionEnded);
        expect(wait_for([&] { return focused(".signin button.primary"); }, 10s),
               "when the session ends, the focus is on Sign in");
        expect(orca_heard_since(before, "Sign in push button"), "Orca says the focus is on Sign in");
        quit();
    }

    // The deletion: stopped with a try out, then done, across the reload.
    void speech_deletion() {
        sign_in();
        expect(wait_for([&] { return focus(".signin button.account"); }, 10s) && press("Return") &&
                   wait_for([&] { return sheet_open(); }, 10s),
               "Return on the account button opens the sheet");
        service_.hold_deletions(true);
        const std::string zone = "#account-sheet .danger-zone ";
        expect(focus(zone + ".delete") && press("Return") && wait_for([&] { return focused(zone + ".cancel"); }, 10s),
               "Delete account asks first, the focus on Cancel");
        expect(orca_heard_since(0, "Delete your Halvorin account and everything in it?"), "Orca says the question");
        expect(press("shift+Tab") && wait_for([&] { return focused(zone + ".confirm"); }, 10s), "Shift+Tab reaches Delete");
        heard_after([&] { return press("Return"); }, "Deleting your account: try 1 of 8");
        expect(wait_for([&] { return service_.held_deletions() == 1; }, 30s), "the first try reaches the service");
        expect(focus(zone + ".cancel"), "Cancel takes the focus");
        heard_after([&] { return press("Return"); }, "The request it already sent may still delete your account.");
        expect(wait_for([&] { return focused("#account-sheet button.close"); }, 10s),
               "stopped with a try out, the focus is on Close, which carries the line");
        expect(orca_heard_since(0, "Close push button"), "Orca says the focus is on Close");
        expect(press("Escape") && wait_for([&] { return !sheet_open(); }, 10s), "Escape closes the sheet");
        const auto before = orca_lines().size();
        service_.hold_deletions(false);
        // The device is cleared and the page reloads: the result is heard on
        // the new page, the focus on the notice's Close.
        expect(orca_heard_since(before, "Your account was deleted."), "Orca says the account was deleted");
        expect(wait_for([&] { return focused(".banner.notice button"); }, 30s),
               "after the deletion, the focus is on the notice's Close");
        expect(orca_heard_since(before, "Close push button"), "Orca says the focus is on the notice's Close");
        expect(orca_count("Your account was deleted.") == 1, "the outcome is said once, with the focus");
        quit();
    }

    // Started with the service out of reach and nothing kept: said from the
    // first second; Try again says how it went, each time.
    void speech_offline_start() {
        expect(orca_heard_since(0, "Couldn't load the apps."), "Orca says the apps could not be loaded");
        const std::string again = ".problem button";
        expect(wait_for([&] { return focus(again); }, 10s), "Try again takes the focus");
        heard_after([&] { return press("Return"); }, "Halvorin still can't reach the service.");
        expect(service_.set_reachable(true), "the service is back");
        expect(wait_for([&] { return focus(again); }, 10s), "Try again keeps the focus");
        heard_after([&] { return press("Return"); }, "Halvorin reached the service. The apps are up to date.");
        for (const auto& line : orca_lines()) std::printf("orca: %s\n", line.c_str());
        pass();
    }

    // Orca's log, started by this flow's first process; its utterances.
    static fs::path orca_log() {
        const char* log = std::getenv("HALVORIN_E2E_ORCA_LOG");
        return log ? fs::path(log) : fs::path();
    }

    std::vector<std::string> orca_lines() {
        std::vector<std::string> said;
        std::istringstream lines(read_text(orca_log()));
        const std::string mark = "SPEECH OUTPUT: '";
        for (std::string line; std::getline(lines, line);) {
            auto at = line.find(mark);
            if (at == std::string::npos) continue;
            // The text, then its closing quote and the voice Orca used.
            auto text = line.substr(at + mark.size());
            if (auto voice = text.rfind("{'"); voice != std::string::npos) text.resize(voice);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\'')) text.pop_back();
            said.push_back(text);
        }
        return said;
    }

    std::size_t orca_count(const std::string& part) {
        const auto said = orca_lines();
        return static_cast<std::size_t>(std::count_if(said.begin(), said.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

    bool orca_heard_since(std::size_t from, const std::string& part, std::chrono::seconds patience = 45s) {
        return wait_for([&] {
            const auto said = orca_lines();
            return std::any_of(said.begin() + static_cast<std::ptrdiff_t>(std::min(from, said.size())), said.end(),
                               [&](const std::string& line) { return line.find(part) != std::string::npos; });
        }, patience);
    }

    // Does what the person does, and Orca says the message after it.
    void heard_after(const std::function<bool()>& act, const std::string& message) {
        const std::size_t before = orca_lines().size();
        expect(wait_for(act, 10s), "the step before \"" + message + "\"");
        if (orca_heard_since(before, message)) return;
        std::string said;
        const auto lines = orca_lines();
        for (std::size_t i = std::min(before, lines.size()); i < lines.size(); ++i) said += "\n  " + lines[i];
        expect(false, "Orca says \"" + message + "\"; it said:" + said);
    }

    bool focus(const std::string& selector) {
        return eval(kLauncher, "(()=>{const e=document.querySelector(" + json(selector).dump() +
                                   ");if(!e)return false;e.focus();return document.activeElement===e})()") == true;
    }

    // Real keys (xdotool) to this shell's launcher window.
    bool press(const std::string& keys) {
        const std::string typing = "xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
                                   " --name '^Halvorin$' windowfocus --sync key --delay 20 " + keys +
                                   " >/dev/null 2>&1";
        return std::system(typing.c_str()) == 0;
    }

    void open_notes() {
        tab("apps");
        expect(wait_for([&] { return click(kLauncher, "[data-slug=\"notes\"] button.open"); }), "Notes can be clicked");
        expect(wait_for([&] { return has_window("notes") && !text("notes").empty(); }), "the Notes window opens");
    }

    // The scheme the launcher drew, the one the Notes page is given, and the
    // launcher window's own chrome, within a moment.
    bool in_scheme(const std::string& scheme) {
        const std::string system = "matchMedia('(prefers-color-scheme: dark)').matches?'dark':'light'";
        return wait_for(
            [&] {
                return eval(kLauncher, "document.documentElement.dataset.scheme+' '+(" + system + ")") ==
                           (scheme + " " + scheme) &&
                       eval("notes", system) == scheme && e2e::chrome_scheme("Halvorin") == scheme;
            },
            // Seconds only on a machine loaded by other tests; in use it is the next frame.
            15s);
    }

    json page_widths() { return json::array({eval(kLauncher, "innerWidth"), eval("notes", "innerWidth")}); }

    // Waits until the screen has drawn what it loads (no busy marks, two frames).
    void settled() {
        eval(kLauncher, "window.__frames=0;requestAnimationFrame(()=>requestAnimationFrame(()=>window.__frames=2)),true");
        wait_for([&] { return eval(kLauncher, "window.__frames") == 2; }, 5s);
    }

    void open_account_sheet() {
        expect(wait_for([&] {
                   return eval(kLauncher,
                               "(()=>{const b=[...document.querySelectorAll('button')].find(b=>"
                               "b.getAttribute('aria-haspopup')==='dialog'||/^Signed in as/.test(b.textContent));"
                               "if(!b)return false;b.click();return true})()") == true;
               }),
               "the account button");
        expect(wait_for([&] {
                   return eval(kLauncher, "!!document.querySelector('#account-sheet')&&"
                                          "document.querySelector('#account-sheet').contains(document.activeElement)") ==
                          true;
               }, 5s),
               "the account sheet opens with the focus inside");
    }

    // Runs the checker on the launcher as it is; adds the serious and critical
    // violations and those of the named rules, one line each. One finding is
    // expected: the viewport line that shell mode fixes, which a desktop web
    // view does not apply (the appearance flow sees the desktop's text scale
    // reach the page); any other viewport line is a finding.
    void add_violations(std::vector<std::string>& found, const std::string& checker, const std::string& where) {
        if (eval(kLauncher, "typeof axe") != "object") eval(kLauncher, checker + "\n;true");
        const std::string fixed_viewport =
            "width=device-width, initial-scale=1, minimum-scale=1, maximum-scale=1, user-scalable=no, "
            "viewport-fit=cover, interactive-widget=resizes-content";
        eval(kLauncher,
             "window.__checked=null;axe.run(document,{resultTypes:['violations']}).then(r=>{"
             "const fixed=document.querySelector('meta[name=viewport]')?.content===" + json(fixed_viewport).dump() + ";"
             "window.__checked=r.violations.filter(v=>!(v.id==='meta-viewport'&&fixed)).filter(v=>"
             "v.impact==='serious'||v.impact==='critical'||"
             "['color-contrast','meta-viewport','label'].includes(v.id)||v.id.startsWith('aria-'))"
             ".map(v=>v.id+' ('+v.impact+'): '+v.nodes.slice(0,4).map(n=>n.target.join(' ')).join(' | '))},"
             "e=>{window.__checked=['the checker failed: '+e]}),true");
        json checked;
        expect(wait_for([&] { return (checked = eval(kLauncher, "window.__checked")).is_array(); }, 30s),
               "the checker's answer on " + where);
        for (const auto& line : checked) found.push_back(where + ": " + line.get<std::string>());
    }

    // The element that has the focus: its place among the sheet's controls, or
    // -1 outside the sheet.
    int focus_in_sheet() {
        auto place = eval(kLauncher,
                          "(()=>{const s=document.querySelector('#account-sheet');if(!s)return -1;"
                          "const a=document.activeElement;if(a===s)return 999;if(!s.contains(a))return -1;"
                          "return [...s.querySelectorAll('button,[href],input,select,textarea,[tabindex]')].indexOf(a)})()");
        return place.is_number_integer() ? place.get<int>() : -1;
    }

    // Types the key (xdotool, to this shell's launcher window: other programs
    // under test may show theirs) once more than the sheet has controls, so
    // the focus goes round; every press lands inside.
    bool typed_focus_stays_in_sheet(const std::string& key) {
        auto count = eval(kLauncher,
                          "document.querySelectorAll('#account-sheet button:not([disabled]),#account-sheet [href]').length");
        if (!count.is_number_integer() || count.get<int>() < 2) return false;
        std::set<int> visited;
        for (int press = 0; press <= count.get<int>(); ++press) {
            int before = focus_in_sheet();
            if (before < 0) return false;
            // Another window may take the display's focus meanwhile: a press that
            // moved nothing is typed again.
            bool moved = false;
            for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
                const std::string typing =
                    "xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
                    " --name '^Halvorin$' windowfocus --sync key --delay 0 " + key +
                    " >/dev/null 2>&1";
                moved = std::system(typing.c_str()) == 0 && wait_for([&] { return focus_in_sheet() != before; }, 1s);
            }
            int after = focus_in_sheet();
            if (!moved || after < 0) {
                std::printf("%s: the focus went from control %d to %d\n", key.c_str(), before, after);
                return false;
            }
            visited.insert(after);
        }
        return static_cast<int>(visited.size()) >= count.get<int>();
    }

private:
    static constexpr const char* kSessionEnded = "You were signed out because your session ended.";
    static constexpr const char* kOffline = "Halvorin can't reach the service right now.";

    App app_;
    fs::path data_;
    std::shared_ptr<ServiceLog> log_;
    halvorin::sample::SampleService& service_;
    halvorin::sample::SampleOpener& opener_;  // the browser sign-in pages open in
    e2e::FakeSettingsPortal* portal_;  // the desktop's settings, for the flows that change them
};

// One run of the shell: the flow's thread drives it.
struct Step {
    void (Flow::*run)();
    bool service_away = false;  // the service is unreachable when the shell starts
    bool desktop = false;       // the desktop's settings portal is on the session bus
    bool forget_catalog = false;  // the catalogue kept by the last start is gone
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

    // Before the shell, as a desktop's portal is there before its programs.
    std::shared_ptr<e2e::FakeSettingsPortal> portal;
    if (step.desktop) {
        portal = e2e::FakeSettingsPortal::start(e2e::FakeSettingsPortal::no_preference);
        if (!portal) {
            std::printf("launcher e2e failed: the settings portal could not take its name on the session bus\n");
            std::_Exit(1);
        }
    }

    auto opener = std::make_shared<halvorin::sample::SampleOpener>();
    halvorin::app::RunOptions options = e2e::shell_options(*service, opener, program);
    const fs::path data = profile / "data" / std::string(halvorin::build::application_id());
    if (step.forget_catalog) {
        std::error_code gone;
        fs::remove(data / "catalog-cache.json", gone);
    }
    options.on_started = [opener, step, data, log, service, portal](App& app,
                                                                      halvorin::framework::gtk::GtkBackend&) {
        opener->attach(app);
        std::thread([app, step, data, log, service, opener, portal] {
            Flow driver(app, data, log, *service, *opener, portal.get());
            (driver.*step.run)();
        }).detach();
        e2e::fail_after(app, std::chrono::seconds(150), "launcher e2e");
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

// Orca, the screen reader Debian ships, on this flow's accessibility bus, with
// settings of its own and no speech server: it writes what it says to its log,
// whose path the steps find in the environment. Orca buffers that file unless
// it is a terminal, so it writes to one, which `script` copies line by line.
// Orca will not start while any process of the same user is named orca (it
// asks pgrep): the person's own screen reader, or another run's flow. This
// one is alone on buses of its own, so its pgrep finds no other Orca.
bool start_orca(const fs::path& profile, pid_t& reader) {
    const fs::path settings = profile / "orca";
    const fs::path log = profile / "orca.log";
    const fs::path tools = profile / "orca-tools";
    std::error_code ec;
    fs::create_directories(settings, ec);
    fs::create_directories(tools, ec);
    const fs::path pgrep = tools / "pgrep";
    const std::string no_other_orca = "#!/bin/sh\ncase \" $* \" in *' -x orca '*) exit 1 ;; esac\n"
                                      "exec /usr/bin/pgrep \"$@\"\n";
    if (!halvorin::app::testing::write_text(pgrep, no_other_orca)) return false;
    fs::permissions(pgrep, fs::perms::owner_all, ec);
    ::setenv("HALVORIN_E2E_ORCA_LOG", log.c_str(), 1);
    std::string command =
        "PATH='" + tools.string() + "':\"$PATH\" exec orca -u '" + settings.string() + "' --debug-file /dev/tty";
    std::vector<char*> args = {const_cast<char*>("script"), const_cast<char*>("-q"), const_cast<char*>("-f"),
                               const_cast<char*>("-c"), command.data(), const_cast<char*>(log.c_str()), nullptr};
    // `script` also copies the terminal to its own output: that stays out of
    // the flow's, which a failure must still be read from (ctest keeps only
    // the start of a long output).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const bool started = ::posix_spawnp(&reader, "script", &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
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
        {"offline", {{&Flow::offline_keep}, {&Flow::offline_start, true}}},
        {"appearance", {{&Flow::appearance, false, true}}},
        {"access", {{&Flow::access}}},
        {"deletion", {{&Flow::deletion}}},
        {"speech", {{&Flow::speech_session}, {&Flow::speech_deletion}, {&Flow::speech_offline_start, true, false, true}}}};
    // launcher_e2e FLOW, or (for its own steps) launcher_e2e FLOW STEP PROFILE
    const bool update_flow = argc >= 2 && is_update_flow(argv[1]);
    if (!update_flow && ((argc != 2 && argc != 4) || !flows.count(argv[1]))) {
        std::fprintf(stderr,
                     "usage: %s start|signin|broker|missed|csp|restart|offline|appearance|access|deletion|speech|"
                     "update-install|update-unconfirmed|update-refused\n",
                     argv[0]);
        return 2;
    }
    const std::string flow = argv[1];
    // The screen reader's flow has the accessibility bus; the others go without.
    if (!e2e::ready_display(flow == "speech")) return 0;
    // The stand-in portal, and the accessibility bus with its screen reader, get a
    // session bus of their own, so that no other program under test meets them.
    if ((flow == "appearance" || flow == "speech") && argc == 2 && !std::getenv("HALVORIN_E2E_OWN_BUS")) {
        ::setenv("HALVORIN_E2E_OWN_BUS", "1", 1);
        // A desktop that forces its theme, whose dark preference GTK then
        // ignores: the shell's windows follow the appearance all the same.
        if (flow == "appearance") ::setenv("GTK_THEME", "Adwaita", 1);
        std::error_code ec;
        std::string self = fs::read_symlink("/proc/self/exe", ec).string();
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self.data(),
                                   argv[1], nullptr};
        std::fflush(nullptr);
        ::execvp("dbus-run-session", args.data());
        std::printf("launcher e2e failed: dbus-run-session could not be started\n");
        return 1;
    }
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
    pid_t reader = 0;
    if (flow == "speech" && !start_orca(profile, reader)) {
        std::printf("launcher e2e failed: Orca could not be started (scripts/setup installs it)\n");
        return 1;
    }
    int code = run_steps(profile, argv[1], steps.size(), argv[0]);
    if (reader > 0) {
        // Orca goes with its terminal.
        ::kill(reader, SIGTERM);
        ::waitpid(reader, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(profile, ec);
    return code;
}
