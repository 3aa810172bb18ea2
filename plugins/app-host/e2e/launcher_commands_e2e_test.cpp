// The launcher's commands from a real launcher page under Xvfb: the page calls
// the app-host plugin through the framework's command channel, and the fetch
// proxy reaches the service's API origin on the loopback test server.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app_support.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/http.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/framework/testing/sites.hpp"
#include "harness.hpp"

namespace halvorin::app_host {
namespace {

using framework::App;
using framework::Builder;
using framework::gtk::testing_support::GtkTest;
using framework::gtk::testing_support::report_js;
using framework::testing::TestSites;

// Each call's outcome as "ok:<json>" or "err:<json>", then whether the page
// reads as dark once the shell was asked for the dark appearance.
const std::string kLauncherScript = R"(
var invoke = window.__HALVORIN_IPC__.invoke;
function call(command, args) {
  return invoke('plugin:app-host|' + command, args).then(
    function (v) { return 'ok:' + JSON.stringify(v); }, function (e) { return 'err:' + JSON.stringify(e); });
}
function dark() { return matchMedia('(prefers-color-scheme: dark)').matches; }
function waitForDark(tries) {
  return new Promise(function (done) {
    (function poll(n) { if (dark() || n === 0) done(dark()); else setTimeout(function () { poll(n - 1); }, 50); })(tries);
  });
}
var out = ['dark before:' + dark()];
call('list_apps', {})
  .then(function (r) { out.push(r); return call('catalog_keep', {answer: {status: 200, body: '{"entries":[]}'}}); })
  .then(function (r) { out.push(r); return call('catalog_cached', {}); })
  .then(function (r) { out.push(r); return call('set_appearance', {mode: 'Dark'}); })
  .then(function (r) { out.push(r); return call('set_appearance', {mode: 'dark'}); })
  .then(function (r) { out.push(r); return waitForDark(100); })
  .then(function (d) { out.push('dark after:' + d);
    return call('shell_fetch', {req: {url: 'https://api.halvorin.example/hello', method: 'GET', headers: []}}); })
  .then(function (r) { out.push(r); )" + report_js("out.join('\\n')") + R"( });
)";

// Runs a loopback server that answers for the service's API host, and points the shell's own HTTP
// client at it. That routing is set through a free function and so outlives the fixture, which is
// why it is undone in TearDown.
struct LauncherCommandsE2E : GtkTest {
    testing::TempDir dir;
    std::unique_ptr<TestSites> sites;

    void SetUp() override {
        GtkTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be checked
        // here before a server is started for a test that won't run.
        if (IsSkipped()) return;
        std::string failure;
        sites = TestSites::start({"api.halvorin.example"}, &failure);
        // A fatal assertion returns from SetUp, so the lines below never dereference a null sites
        // pointer, and googletest then leaves out the test body.
        ASSERT_TRUE(sites) << failure;
        sites->server->server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello", "text/plain");
        });
        // The shell's own client reaches the same server directly.
        set_http_test_routing(HttpTestRouting{
            {"api.halvorin.example:443:127.0.0.1:" + std::to_string(sites->server->port())},
            sites->certificates.ca_pem().string()});
    }
    // googletest calls this even after a failed or skipped SetUp. Without the reset, a later test
    // in the same process would still be routed to a port whose server has gone.
    void TearDown() override { set_http_test_routing(std::nullopt); }
};

TEST_F(LauncherCommandsE2E, TheLauncherPageDrivesTheShell) {
    framework::AppConfig config;
    config.identifier = "halvorin-e2e";
    config.paths.data_dir = dir.path();
    config.assets.provider = std::make_shared<framework::MapAssetProvider>(std::map<std::string, std::string>{
        {"/index.html", "<html><body><script>" + kLauncherScript + "</script></body></html>"}});
    // The page's script is inline, so script-src needs 'unsafe-inline'. connect-src names no https
    // origin: the page never contacts the API itself, as shell_fetch hands the request to the
    // shell.
    config.assets.csp = {{"default-src", "'self'"},
                         {"script-src", "'self' 'unsafe-inline'"},
                         {"connect-src", "halvorin-ipc: halvorin-test:"}};
    // The commands are granted to one window label, so the window created in the setup step below
    // has to carry the same label.
    config.capabilities.grant_commands("app-host", {kLauncherCommands.begin(), kLauncherCommands.end()},
                                       kLauncherLabel);
    Builder builder(config);
    builder.plugin(harness.plugin());
    framework::Plugin plugin;
    plugin.name = "app-host";
    plugin.setup = [](App& app) {
        return setup_app_host(app, testing::test_config(), SetupOptions{system_clock(), testing::quiet_hooks()});
    };
    plugin.on_command = dispatch_command;
    builder.plugin(std::move(plugin));
    // A window that can't be created fails the setup with its error, rather than leaving a run
    // that waits for a report no page will send.
    builder.setup([](App& app) -> framework::Result<void> {
        framework::WindowDesc launcher;
        launcher.label = std::string(kLauncherLabel);
        launcher.url = "index.html";
        auto made = app.create_window(launcher);
        if (!made) return made.error();
        return {};
    });
    // The page reports once, at the end of its promise chain, so the first report can end the run.
    // The exit code given here is the one run returns below.
    harness.on_report = [](App& app, const std::string&) { app.exit(0); };
    ASSERT_EQ(run(std::move(builder), {}), 0);

    ASSERT_EQ(harness.reports.size(), 1u);
    // The outcomes in call order. The kept catalogue body comes back as a JSON string, hence the
    // second layer of escaped quotes. Appearance names are case-sensitive: "Dark" is refused with
    // an error, while "dark" answers null and turns the media query true. The text stops inside
    // the headers array, because what follows depends on the server.
    const std::string expected_start =
        "dark before:false\n"
        "ok:[]\n"
        "ok:{\"changed\":true,\"dropped\":0}\n"
        "ok:\"{\\\"entries\\\":[]}\"\n"
        "err:\"unknown appearance: Dark\"\n"
        "ok:null\n"
        "dark after:true\n"
        "ok:{\"status\":200,\"headers\":[";
    const std::string& report = harness.reports[0];
    // substr shortens its count when the report is too short, so a chain that broke off early
    // fails the comparison and prints the whole report instead of throwing.
    EXPECT_EQ(report.substr(0, expected_start.size()), expected_start) << report;
    // Together with the prefix check this covers both ends of the shell_fetch answer and leaves
    // just the header list open.
    EXPECT_TRUE(report.ends_with("],\"body\":\"hello\"}")) << report;
}

}  // namespace
}  // namespace halvorin::app_host
