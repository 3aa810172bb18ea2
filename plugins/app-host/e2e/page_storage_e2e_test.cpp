// A signed-in app page's localStorage, kept per account by the account script,
// in real WebKitGTK: what pages and libraries do with it gives what it gives on
// a real Storage, and storage events reach the other windows of the origin
// under the names their account knows.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app_shell.hpp"
#include "halvorin/app_host/page_scripts.hpp"
#include "halvorin/core/json.hpp"

namespace halvorin::app_host {
namespace {

using namespace e2e;

// Loads once more after naming another account as the origin's first, so this
// account's names carry a prefix in the real storage; then runs `script`.
std::string as_second_account(const std::string& script) {
    return "if(!localStorage.getItem('halvorin:account:first')){"
           "localStorage.setItem('halvorin:account:first','someone-else-000');location.reload()}else{" +
           script + "}";
}

// The same steps on a storage, each giving a text (or the error it threw).
constexpr const char* kProbe = R"JS(
function probe(s){
  var t=function(f){try{return String(f())}catch(e){return 'throws '+e.name}};
  var sorted=function(list){return list.sort().join(',')};
  var out=[];
  s.clear();
  s.setItem('a','1');s.b=2;s['c d']='3';
  out.push(t(function(){return Storage.prototype.getItem.call(s,'a')}));
  out.push(t(function(){return sorted(Object.keys(s))}));
  out.push(t(function(){return s.length}));
  out.push(t(function(){var k=[];for(var i=0;i<s.length;i++)k.push(s.key(i));return sorted(k)+'|'+s.key(9)}));
  out.push(t(function(){var k=[];for(var n in s)k.push(n);return sorted(k)}));
  out.push(t(function(){var o=JSON.parse(JSON.stringify(s));
    return sorted(Object.keys(o).map(function(k){return k+'='+o[k]}))}));
  out.push(t(function(){return ['a' in s,'zz' in s,'getItem' in s,s.hasOwnProperty('a'),
    s.hasOwnProperty('getItem'),Object.getOwnPropertyNames(s).length].join()}));
  out.push(t(function(){return [s.b,typeof s.b,s.zz,s['c d']].join('|')}));
  out.push(t(function(){s.length=5;s.getItem='x';
    return [Storage.prototype.getItem.call(s,'length'),typeof s.getItem,s.length,sorted(Object.getOwnPropertyNames(s))].join('|')}));
  out.push(t(function(){var k=[];for(var n in s)k.push(n);return [s.hasOwnProperty('getItem'),
    JSON.stringify(Object.getOwnPropertyDescriptor(s,'getItem')),sorted(k),sorted(Object.keys(JSON.parse(JSON.stringify(s))))].join('|')}));
  out.push(t(function(){delete s.b;delete s.getItem;delete s.zz;
    return [s.getItem('b'),s.getItem('getItem'),typeof s.getItem,s.length].join('|')}));
  out.push(t(function(){Object.defineProperty(s,'d',{value:'4'});return s.getItem('d')}));
  out.push(t(function(){Object.defineProperty(s,'e',{get:function(){return 1}});return s.getItem('e')}));
  out.push(t(function(){Storage.prototype.setItem.call(s,'f',5);Storage.prototype.removeItem.call(s,'a');
    return [s.f,s.a,Object.getOwnPropertyDescriptor(Storage.prototype,'length').get.call(s)].join('|')}));
  out.push(t(function(){return JSON.stringify(Object.getOwnPropertyDescriptor(s,'f'))}));
  out.push(t(function(){return s.getItem()}));
  out.push(t(function(){return s.setItem('x')}));
  out.push(t(function(){return s.getItem(Symbol())}));
  out.push(t(function(){var k=Symbol('k');s[k]=1;return [s[k],k in s,Object.getOwnPropertyNames(s).length].join()}));
  out.push(t(function(){return [Object.prototype.toString.call(s),s instanceof Storage,
    Object.getPrototypeOf(s)===Storage.prototype,Object.isExtensible(s)].join()}));
  out.push(t(function(){Storage.prototype.clear.call(s);return s.length+'|'+Object.keys(s).length}));
  return out;
}
)JS";

TEST_F(AppWindowE2E, ASignedInPagesStorageBehavesAsARealStorage) {
    // sessionStorage is the page's real Storage to compare with; a frame of the
    // same origin sees the real localStorage, where this account's names are
    // kept apart.
    shell.pages["maps.apps.halvorin.example/"] = page(
        kProbe + as_second_account(
            "addEventListener('load',function(){try{"
            "var now=window.__HALVORIN_SHELL__.account.slice(0,16);"
            "var session=probe(sessionStorage),local=probe(localStorage);"
            "localStorage.setItem('kept','mine');"
            "var real=document.querySelector('iframe').contentWindow.localStorage;"
            "var apart=[real.getItem('kept'),real.getItem('halvorin@'+now+':kept'),localStorage.getItem('kept')];" +
            report_js("JSON.stringify({session:session,local:local,apart:apart})") + "}catch(e){" +
            report_js("'failed: '+e") + "}})"),
        "<iframe src='/frame'></iframe>");
    shell.pages["maps.apps.halvorin.example/frame"] = "<html><body>frame</body></html>";
    harness.on_report = [](App& app, const std::string&) { app.exit(0); };
    ASSERT_EQ(run_with_maps(), 0);
    ASSERT_EQ(harness.reports.size(), 1u);
    auto got = json::parse_strict(harness.reports[0]);
    ASSERT_TRUE(got) << harness.reports[0];
    const auto session = (*got)["session"].get<std::vector<std::string>>();
    const auto local = (*got)["local"].get<std::vector<std::string>>();
    ASSERT_EQ(local.size(), session.size());
    for (std::size_t i = 0; i < session.size(); ++i) EXPECT_EQ(local[i], session[i]) << "step " << i;
    // The steps did what a storage does (not merely the same on both).
    EXPECT_EQ(session[0], "1");
    EXPECT_EQ(session[1], "a,b,c d");
    EXPECT_EQ(session[2], "3");
    EXPECT_EQ(session.back(), "0|0");
    EXPECT_EQ((*got)["apart"], json::Json::parse(R"([null,"mine","mine"])"));
}

TEST_F(AppWindowE2E, StorageEventsReachTheOriginsOtherWindowsOfTheSameAccountOnly) {
    // The app's window belongs to the origin's first account (its names carry
    // no prefix). Three more windows on the origin listen: one of the same
    // account, two of another, one of which writes too. Each reports every
    // event it hears, then the shared end mark.
    shell.pages["maps.apps.halvorin.example/"] = page(
        "if(!localStorage.getItem('halvorin:account:first')){localStorage.setItem('halvorin:account:first',"
        "window.__HALVORIN_SHELL__.account.slice(0,16));location.reload()}else{" + report_js("'ready'") + "}");
    shell.pages["maps.apps.halvorin.example/listen"] = page(
        "var me=location.hash.slice(1);addEventListener('storage',function(e){"
        "if(e.key==='halvorin:account:end'){" + report_js("me+':end'") + "return}"
        // The shared names (the account last seen) are every account's.
        "if(e.key.indexOf('halvorin:account')===0)return;" +
        report_js("me+':'+e.key+'='+e.newValue+'/'+e.oldValue+'/'+(e.storageArea===localStorage)+'/'+e.isTrusted") +
        "});" + report_js("'listening'"));
    const auto listener = [](const std::string& name, const char* account) {
        framework::WindowDesc window;
        window.label = name;
        window.url = kMapsOrigin + "/listen#" + name;
        window.init_script = account_script(page_account(std::string_view(account), "maps"), "maps");
        return window;
    };
    std::map<std::string, std::vector<std::string>> heard;  // listener → events, in order
    int listening = 0;
    int ended = 0;
    harness.on_report = [&](App& app, const std::string& text) {
        if (text == "ready") {
            (void)app.create_window(listener("same", "acct-one"));
            (void)app.create_window(listener("other", "acct-two"));
            (void)app.create_window(listener("other-too", "acct-two"));
            return;
        }
        if (text == "listening") {
            if (++listening == 3) {
                (void)app.window("maps")->eval(
                    "localStorage.setItem('note','hello');localStorage.setItem('note','again');"
                    "localStorage.removeItem('note')");
            }
            return;
        }
        const auto colon = text.find(':');
        const std::string who = text.substr(0, colon);
        const std::string what = text.substr(colon + 1);
        if (what == "end") {
            if (++ended == 3) app.exit(0);
            return;
        }
        heard[who].push_back(what);
        // One writer after the other, each once its change was heard.
        if (who == "same" && heard[who].size() == 3) {
            (void)app.window("other")->eval("localStorage.setItem('theirs','x')");
        } else if (who == "other-too" && what.find("theirs=") != std::string::npos) {
            (void)app.window("maps")->eval("localStorage.setItem('halvorin:account:end','1')");
        }
    };
    ASSERT_EQ(run_with_maps(), 0);
    EXPECT_EQ(heard["same"], (std::vector<std::string>{"note=hello/null/true/true", "note=again/hello/true/true",
                                                       "note=null/again/true/true"}));
    EXPECT_EQ(heard["other"], std::vector<std::string>{});
    EXPECT_EQ(heard["other-too"], std::vector<std::string>{"theirs=x/null/true/true"});
}

}  // namespace
}  // namespace halvorin::app_host
