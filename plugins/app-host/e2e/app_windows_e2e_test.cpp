// App windows in real WebKitGTK web views under Xvfb, their pages served on
// their real https origins by the loopback test network. Each TEST is a ctest
// (and a process) of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_shell.hpp"
#include "halvorin/app_host/page_scripts.hpp"
#include "halvorin/app_host/user_agent.hpp"
#include "halvorin/core/broker.hpp"

namespace halvorin::app_host {
namespace {

using namespace e2e;

// The expected string is built in C++ from the same inputs the shell uses for the maps window, so
// the page's view and the shell's own builders are compared character for character.
TEST_F(AppWindowE2E, ThePageSeesTheFrozenDescriptorTheShellBuilt) {
    // The script walks the descriptor recursively for frozen objects, then tries a plain
    // assignment and a defineProperty on the global. The catch blocks matter: a refused write may
    // throw, and the report must still be sent. The bridge has to exist while staying out of
    // Object.keys(window).
    shell.pages["maps.apps.halvorin.example/"] = page(
        "var d=window.__HALVORIN_SHELL__;"
        "var deep=function f(o){return Object.isFrozen(o)&&Object.getOwnPropertyNames(o).every(function(k){"
        "var v=o[k];return !(v&&typeof v==='object')||f(v)})};"
        "try{window.__HALVORIN_SHELL__=1}catch(e){}"
        "var kept=window.__HALVORIN_SHELL__===d;"
        "var redefined=true;try{Object.defineProperty(window,'__HALVORIN_SHELL__',{value:2})}catch(e){redefined=false}"
        "var bridge=typeof window.__HALVORIN_BRIDGE__==='object'&&Object.keys(window).indexOf('__HALVORIN_BRIDGE__')<0;" +
        report_js("JSON.stringify(d)+'|'+deep(d)+'|'+kept+'|'+redefined+'|'+bridge+'|'+navigator.userAgent"));
    harness.on_report = [](App& app, const std::string&) { app.exit(0); };
    ASSERT_EQ(run_with_maps(), 0);

    // The permission list matches the device entry for maps in kCatalog, and the account is scoped
    // to the app, so the page gets an id derived for maps rather than "acct-one" itself.
    auto descriptor = shell_descriptor(testing::test_config(), {"device:notify.ask"},
                                       page_account(std::string_view("acct-one"), "maps"));
    ASSERT_TRUE(descriptor);
    auto agent = *web_view_user_agent(testing::test_config());
    ASSERT_EQ(harness.reports.size(), 1u);
    // The flags read in order: deeply frozen, kept after the assignment, redefined (must be
    // false), bridge present but not enumerable.
    EXPECT_EQ(harness.reports[0], json::dump_compact(*descriptor) + "|true|true|false|true|" + agent);
}

// A full round trip: the page posts a string, the scheme handler answers, and the listener reports
// the reply. The listener is registered before the post so that it is in place when the reply
// comes, and the error caught from post(5) travels in the same report.
TEST_F(AppWindowE2E, ABridgePostGetsItsReplyThroughTheRealScheme) {
    shell.pages["maps.apps.halvorin.example/"] = page(
        "var b=window.__HALVORIN_BRIDGE__;var thrown='';"
        "try{b.post(5)}catch(e){thrown=e.constructor.name+':'+e.message}"
        "b.listen(function(t){" + report_js("t+'|'+thrown") + "});"
        "b.post('[1,\"a1\",\"notify.ask\",\"state\"]');");
    harness.on_report = [](App& app, const std::string&) { app.exit(0); };
    ASSERT_EQ(run_with_maps(), 0);
    ASSERT_EQ(harness.reports.size(), 1u);
    EXPECT_EQ(harness.reports[0],
              R"({"id":"a1","ok":true,"result":{"state":"pending"},"v":1}|TypeError:the bridge carries strings)");
    // Exactly one answer is recorded, so post(5) threw inside the page and sent no request to the
    // handler.
    EXPECT_EQ(shell.bridge_answers, std::vector<std::string>{"200 " + kMapsOrigin});
}

// The frame skips the bridge object and fetches the scheme directly. The maps page has an empty
// script, so the single report can only come from the frame.
TEST_F(AppWindowE2E, APostFromAnotherOriginIsForbidden) {
    // A frame of another app inside the maps window posts to the bridge itself.
    shell.pages["maps.apps.halvorin.example/"] =
        page("", "<iframe src='" + kNotesOrigin + "/frame'></iframe>");
    // A POST with a text/plain body is a simple request under CORS, so it goes out without a
    // preflight. The two handlers of the first then tell a readable answer ("answered" and the
    // status) from a rejected fetch.
    shell.pages["notes.apps.halvorin.example/frame"] = page(
        "fetch('halvorin-bridge://localhost/',{method:'POST',mode:'cors',credentials:'omit',"
        "headers:{'content-type':'text/plain;charset=UTF-8'},body:'[1,\"a1\",\"notify.ask\",\"state\"]'})"
        ".then(function(r){return 'answered '+r.status},function(){return 'refused'})"
        ".then(function(t){" + report_js("t") + "})");
    harness.on_report = [](App& app, const std::string&) { app.exit(0); };
    ASSERT_EQ(run_with_maps(), 0);
    EXPECT_EQ(harness.reports, std::vector<std::string>{"refused"});
    // The request did reach the handler, which answered 403 to the origin of the frame, not that
    // of the window around it. The page saw only a failed fetch.
    EXPECT_EQ(shell.bridge_answers, std::vector<std::string>{"403 " + kNotesOrigin});
}

// The click must leave the maps window on its start page while the address, query included, goes
// to the opener.
TEST_F(AppWindowE2E, ALinkToAnotherSiteGoesToTheOpenerAndTheWindowStays) {
    shell.pages["maps.apps.halvorin.example/"] =
        page("document.getElementById('away').click();" + report_js("'clicked'"),
             "<a id='away' href='https://elsewhere.example/page?x=1'>away</a>");
    std::string url_after;
    harness.on_report = [this, &url_after](App& app, const std::string&) {
        // The page's report and the handover to the opener are separate events that may come in
        // either order, so the test polls the opener before it looks at the window.
        once(app, [this] { return !shell.opener->opened().empty(); }, [app, &url_after] {
            auto window = app.window("maps");
            // A missing window or a failed url() becomes text in url_after, so the prefix check
            // below fails with that text as its message.
            auto url = window ? window->url() : framework::Result<std::string>(framework::error("gone"));
            url_after = url ? *url : url.error().text;
            app.exit(0);
        });
    };
    ASSERT_EQ(run_with_maps(), 0);
    EXPECT_EQ(shell.opener->opened(), std::vector<std::string>{"https://elsewhere.example/page?x=1"});
    EXPECT_TRUE(url_after.starts_with(kMapsOrigin + "/?from=shell")) << url_after;
}

TEST_F(AppWindowE2E, AScriptLoadThatRedirectsToAnotherSiteIsHandedToTheOpenerBeforeTheHopIsSent) {
    // The sessionStorage mark lets the script leave for /go only once, so a second load of the
    // start page in this window would not set off the redirect again.
    shell.pages["maps.apps.halvorin.example/"] =
        page("if(!sessionStorage.gone){sessionStorage.gone='1';location.href='/go'}" + report_js("'ready'"));
    shell.redirects["maps.apps.halvorin.example/go"] = "https://elsewhere.example/away";
    std::string url_after;
    harness.on_report = [this, &url_after](App& app, const std::string&) {
        // Once handed over, a moment more in which a hop sent after all would
        // reach the tunnel.
        once(app, [this] { return !shell.opener->opened().empty(); }, [app, &url_after] {
            app.runtime().after(std::chrono::milliseconds(500), [app, &url_after] {
                auto window = app.window("maps");
                auto url = window ? window->url() : framework::Result<std::string>(framework::error("gone"));
                url_after = url ? *url : url.error().text;
                app.exit(0);
            });
        });
    };
    ASSERT_EQ(run_with_maps(), 0);
    // The opener gets the target of the redirect, not the /go address the script asked for.
    EXPECT_EQ(shell.opener->opened(), std::vector<std::string>{"https://elsewhere.example/away"});
    auto refused = shell.sites->tunnel->refused();
    // An https load through the tunnel begins with a CONNECT line for its host. None for
    // elsewhere.example means the web view did not even try to reach it.
    EXPECT_EQ(std::count(refused.begin(), refused.end(), "CONNECT elsewhere.example:443 HTTP/1.1"), 0);
    EXPECT_TRUE(url_after.starts_with(kMapsOrigin + "/")) << url_after;
}

// Covers both ways of asking for a new window: window.open from a script and links with
// target=_blank, each to another site and to the app's own origin.
TEST_F(AppWindowE2E, WindowOpenOpensNoWindow) {
    shell.pages["maps.apps.halvorin.example/"] = page(report_js("'ready'"),
        "<a id='other' target='_blank' href='https://elsewhere.example/linked'>other</a>"
        "<a id='own' target='_blank' href='" + kMapsOrigin + "/second'>own</a>");
    shell.pages["maps.apps.halvorin.example/second"] = page(report_js("location.href"));
    std::vector<std::string> labels;
    // Three reports drive the test: "ready" starts the actions, "opened:" is passed over because
    // the link clicks have yet to take effect, and the address sent by /second ends the run.
    harness.on_report = [&labels](App& app, const std::string& text) {
        if (text == "ready") {
            // As the person would: a script's window.open, then links that ask for
            // a new window, to another site and to the app itself.
            (void)app.window("maps")->eval(
                "var opened=[window.open('https://elsewhere.example/popup'),window.open('" + kMapsOrigin +
                "/third')];" + report_js("'opened:'+opened.join(',')") +
                "document.getElementById('other').click();document.getElementById('own').click();");
            return;
        }
        if (text.starts_with("opened:")) return;
        // Read only after the second page has loaded, when an extra window would already be
        // listed.
        labels = app.window_labels();
        app.exit(0);
    };
    ASSERT_EQ(run_with_maps(), 0);
    // window.open gives nothing; the app's own page opened in the same window and
    // the other site went to the browser.
    EXPECT_EQ(harness.reports, (std::vector<std::string>{"ready", "opened:,", kMapsOrigin + "/second"}));
    EXPECT_EQ(labels, std::vector<std::string>{"maps"});
    // Only the clicked link is handed over. The /popup address given to window.open must not
    // appear here.
    EXPECT_EQ(shell.opener->opened(), std::vector<std::string>{"https://elsewhere.example/linked"});
}

// One window label is opened three times, for the first account, the second, then the first again.
// Each page load sends one report, and each report triggers the next switch until the list is
// empty.
TEST_F(AppWindowE2E, EachAccountKeepsItsOwnPageStorage) {
    // The app's page library records the first account it sees; the page then
    // reads and writes one name.
    shell.pages["maps.apps.halvorin.example/"] = page(
        "var now=window.__HALVORIN_SHELL__.account.slice(0,16);"
        "if(!localStorage.getItem('halvorin:account:first'))localStorage.setItem('halvorin:account:first',now);"
        "var seen=localStorage.getItem('note');localStorage.setItem('note','from '+now);" +
        report_js("now+'|'+seen+'|'+localStorage.length+'|'+Object.keys(localStorage).sort().join(',')"));
    // Cut to 16 characters like the slice(0,16) in the page, so both sides compare the same
    // prefix.
    const std::string one = scoped_account_id(std::string_view("acct-one"), "maps")->substr(0, 16);
    const std::string two = scoped_account_id(std::string_view("acct-two"), "maps")->substr(0, 16);
    // After each page: the next account, then the window again.
    std::vector<AccountSlot> next = {AccountSlot::account("acct-two"), AccountSlot::account("acct-one")};
    harness.on_report = [&next](App& app, const std::string&) {
        if (next.empty()) {
            app.exit(0);
            return;
        }
        // Copied out before the erase, since the posted task runs after this element is gone.
        AccountSlot account = next.front();
        next.erase(next.begin());
        // As the account switch does: close the app's window, then open it again.
        app.post([app, account] {
            auto& state = app.state().get<AppHostState>();
            (void)close_app_window(app, "maps");
            {
                // The lock covers only the assignment and is released before the window is opened,
                // which has to see the new account.
                std::lock_guard lock(state.account.mutex);
                state.account.value = account;
            }
            // Exit code 3 makes the ASSERT_EQ on run_with_maps fail at once, where a silent
            // failure would wait for a report that cannot come.
            if (!open_app_window(app, "maps", std::nullopt)) app.exit(3);
        });
    };
    // Another window keeps the application running while the app's window is away.
    ASSERT_EQ(run_with_maps([](App& app) {
                  framework::WindowDesc keep;
                  keep.label = "_launcher";
                  keep.url = "about:blank";
                  keep.visible = false;
                  (void)app.create_window(keep);
              }),
              0);
    // The second field is the note found on arrival. It is null for the second account, although
    // the first had already written one, and on the return to the first it is that account's own
    // "from" text, so the visit in between did not overwrite it.
    EXPECT_EQ(harness.reports, (std::vector<std::string>{one + "|null|2|halvorin:account:first,note", two + "|null|1|note",
                                                         one + "|from " + one + "|1|note"}));
}

}  // namespace
}  // namespace halvorin::app_host
