// Launcher commands beside their baselines, taken in turn in one run:
// - a page's list_apps call through dispatch_command beside a bare framework
//   command handler answering "[]" (both over the real command channel) and a
//   bare WebKitGTK echo of "[]" on the same web view;
// - shell_fetch of a 1 MiB answer from the loopback server beside the HTTP
//   client alone.
// Needs a display:
//   xvfb-run -a dbus-run-session -- build/plugins/app-host/app_host_commands_bench

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bare_echo.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/http.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/testing/sites.hpp"
#include "in_turn.hpp"

namespace {

using namespace halvorin;
using namespace halvorin::framework;

// Calls per batch. The page times the batch as a whole, which keeps the cost of eval and of the
// report out of the figure.
constexpr int kBatch = 20;
// The size of the served body, 1,048,576 bytes. Both fetch functions check their answer against
// it, so a short or failed transfer cannot pass as a fast one.
constexpr std::size_t kFetchBytes = 1024 * 1024;

// Sequential calls timed inside the page; the time goes to bench-report.
constexpr const char* kPage = R"(<html><body><script>
var invoke = window.__HALVORIN_IPC__.invoke;
function bareEcho() {
  return fetch('bare-echo://localhost/', {method: 'POST', mode: 'cors', credentials: 'omit', cache: 'no-store',
    headers: {'Content-Type': 'text/plain;charset=UTF-8'}, body: '[]'}).then(function (r) { return r.text(); });
}
window.runBatch = async function (plugin, n) {
  var once = plugin === 'bare' ? bareEcho : function () {
    return invoke('plugin:' + plugin + '|list_apps', {}).then(JSON.stringify);
  };
  var t0 = performance.now();
  var last = '';
  for (var i = 0; i < n; i++) last = await once();
  var ms = performance.now() - t0;
  fetch('bench-report://localhost/', {method: 'POST', body: ms + ' ' + last});
};
fetch('bench-report://localhost/', {method: 'POST', body: 'ready'});
</script></body></html>)";

// Passes one page report at a time from the scheme handler to the measuring thread. It holds a
// single value and no queue, so every report has to be taken before the next batch starts.
struct Reports {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::string> text;

    void put(std::string value) {
        std::lock_guard lock(mutex);
        text = std::move(value);
        arrived.notify_all();
    }
    std::string take() {
        std::unique_lock lock(mutex);
        // A report put before this call satisfies the predicate at once, so no wake-up is missed.
        // The time limit turns a page that never answers into an abort instead of a hang.
        if (!arrived.wait_for(lock, std::chrono::seconds(30), [this] { return text.has_value(); })) {
            std::fprintf(stderr, "no report from the page\n");
            std::abort();
        }
        std::string value = std::move(*text);
        // The moved-from optional still counts as holding a value, so it has to be emptied or the
        // next take would not wait.
        text.reset();
        return value;
    }
};

Reports g_reports;
std::optional<App> g_app;
// Global so that the loopback server keeps running while the measuring thread fetches from it.
std::unique_ptr<testing::TestSites> g_sites;

// One batch of page calls; gives its milliseconds as the page measured them.
double run_batch(const std::string& plugin) {
    // The name picks the path inside the page: "bare" fetches the WebKit echo, while any other
    // name becomes the plugin part of a list_apps call, as in "plugin:bench|list_apps".
    auto window = g_app->window("_launcher");
    if (!window || !window->eval("runBatch('" + plugin + "'," + std::to_string(kBatch) + ")")) std::abort();
    std::string report = g_reports.take();
    // All three paths must give the same two characters, so they carry equal answers and differ
    // only in the route. A good report looks like "8.4 []"; for app-host this means that its list
    // has to be empty.
    if (report.substr(report.find(' ') + 1) != "[]") {
        std::fprintf(stderr, "unexpected answer: %s\n", report.c_str());
        std::abort();
    }
    return std::stod(report.substr(0, report.find(' ')));
}

bench::RatioBook g_ratios;

void BM_ListAppsOverBareInTurn(benchmark::State& state) {
    // Index 0 is the bare echo, 1 the bare command handler, 2 the app-host dispatcher; the ratios
    // and counters below depend on this order.
    auto times = bench::take_in_turn(state, {[] { return run_batch("bare"); }, [] { return run_batch("bench"); },
                                             [] { return run_batch("app-host"); }});
    g_ratios.record(state, "list_apps / bare WebKit echo", times.ratio(2, 0));
    g_ratios.record(state, "list_apps / bare command handler", times.ratio(2, 1));
    g_ratios.record(state, "bare command handler / bare WebKit echo", times.ratio(1, 0));
    const double calls = static_cast<double>(state.iterations() * kBatch);
    // Totals are in milliseconds, hence the factor of 1000 for microseconds a call: 50 ms over 500
    // calls is 100 µs.
    state.counters["dispatch_us"] = times.total(2) * 1000 / calls;
    state.counters["handler_us"] = times.total(1) * 1000 / calls;
    state.counters["bare_us"] = times.total(0) * 1000 / calls;
}

const std::string kFetchUrl = "https://api.halvorin.example/mib";

// shell_fetch through the dispatcher, answered on the blocking pool.
double fetch_through_shell() {
    // Shared with the responder's callback, so the promise lives for as long as either side may
    // still use it.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::size_t>>>();
    auto done = answer->get_future();
    CommandCall call{"app-host", "shell_fetch", "_launcher",
                     R"({"req":{"url":")" + kFetchUrl + R"(","method":"GET","headers":[]}})",
                     Responder([answer](bool ok, std::string json) { answer->set_value({ok, json.size()}); })};
    auto t0 = std::chrono::steady_clock::now();
    if (!app_host::dispatch_command(*g_app, call)) std::abort();
    auto [ok, size] = done.get();
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The size is that of the whole JSON answer, which wraps the body in further text, so it is
    // checked as a lower bound. The client below sees the bare body and can ask for the exact
    // size.
    if (!ok || size < kFetchBytes) std::abort();
    return ms;
}

double fetch_with_client() {
    // Built before the clock starts, so only the request itself is timed.
    app_host::HttpClient client({"Halvorin/0.3.4 (macos)", std::chrono::seconds(30), 8'388'608});
    auto t0 = std::chrono::steady_clock::now();
    auto answer = client.send({"GET", kFetchUrl, {}, {}});
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!answer || answer->body.size() != kFetchBytes) std::abort();
    return ms;
}

void BM_ShellFetchOverClientInTurn(benchmark::State& state) {
    // The client is index 0 and the shell index 1. Each turn is one fetch, so the totals are
    // divided by the iterations alone and stay in milliseconds.
    auto times = bench::take_in_turn(state, {fetch_with_client, fetch_through_shell});
    g_ratios.record(state, "shell_fetch / HTTP client", times.ratio(1, 0));
    const double n = static_cast<double>(state.iterations());
    state.counters["shell_ms"] = times.total(1) / n;
    state.counters["client_ms"] = times.total(0) / n;
}

BENCHMARK(BM_ListAppsOverBareInTurn)->Apply(bench::in_turn<25>);
BENCHMARK(BM_ShellFetchOverClientInTurn)->Apply(bench::in_turn<10>)->Unit(benchmark::kMillisecond);

// The page reads these answers from another origin, which the browser engine allows only with this
// header.
SchemeResponse cors_answer(const SchemeRequest& request, std::string body) {
    return SchemeResponse{200,
                          {{"Access-Control-Allow-Origin", request.header("Origin").value_or("*")},
                           {"Content-Type", "text/plain; charset=utf-8"}},
                          std::move(body)};
}

}  // namespace

// The test server and the HTTP routing are set up before anything can fetch, and the page, its
// policy and its grants are in the config before the builder takes it.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

    std::string failure;
    g_sites = testing::TestSites::start({"api.halvorin.example"}, &failure);
    if (!g_sites) {
        std::fprintf(stderr, "test network: %s\n", failure.c_str());
        return 1;
    }
    // The body is one letter repeated, with nothing in it that JSON would have to escape, so it
    // does not grow when shell_fetch wraps it.
    g_sites->server->server().Get("/mib", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(kFetchBytes, 'a'), "application/json");
    });
    app_host::set_http_test_routing(app_host::HttpTestRouting{
        {"api.halvorin.example:443:127.0.0.1:" + std::to_string(g_sites->server->port())},
        g_sites->certificates.ca_pem().string()});
    // Default options are enough here: the page comes from the asset provider and not from the
    // test network.
    auto backend = gtk::GtkBackend::create({});
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().text.c_str());
        return 1;
    }
    // Has to happen while this function still holds the backend, which build takes over later.
    bench::register_bare_echo((*backend)->web_context(), "bare-echo");

    const auto data_dir = std::filesystem::temp_directory_path() / ("halvorin-bench-" + std::to_string(::getpid()));
    AppConfig config;
    config.identifier = "halvorin-bench";
    config.paths.data_dir = data_dir;
    config.assets.provider =
        std::make_shared<MapAssetProvider>(std::map<std::string, std::string>{{"/index.html", kPage}});
    // The page's script is inline, hence 'unsafe-inline'. connect-src names each scheme the page
    // talks to: the command channel, the report and the bare echo. Leaving one out would block
    // those requests.
    config.assets.csp = {{"default-src", "'self'"},
                         {"script-src", "'self' 'unsafe-inline'"},
                         {"connect-src", "halvorin-ipc: bench-report: bare-echo:"}};
    // Both plugins get the same command for the same window label. The label has to match the
    // window created in setup.
    config.capabilities.grant_commands("app-host", {"list_apps"}, "_launcher");
    config.capabilities.grant_commands("bench", {"list_apps"}, "_launcher");
    Builder builder(config);
    Plugin bench;
    bench.name = "bench";
    bench.schemes.push_back({"bench-report", [](App&, const SchemeRequest& r) {
                                 g_reports.put(r.body);
                                 return cors_answer(r, "");
                             }});
    // The baseline for the dispatcher: it answers at once on the calling thread, without looking
    // at the command's name or arguments.
    bench.on_command = [](App&, CommandCall& call) {
        call.responder.resolve("[]");
        return true;
    };
    builder.plugin(std::move(bench));
    Plugin host;
    host.name = "app-host";
    host.setup = [](App& app) {
        app_host::SetupOptions setup;
        // Replaces the macOS installation with a hook that does nothing and returns an empty
        // optional.
        setup.hooks.install_push_glue = [](const App&, const std::shared_ptr<app_host::MacPush>&) {
            return std::optional<std::string>();
        };
        AppHostConfig host_config;
        host_config.apps_domain = "apps.halvorin.example";
        host_config.service_domain = "halvorin.example";
        host_config.version = {0, 3, 4};
        return app_host::setup_app_host(app, host_config, setup);
    };
    // The same function fetch_through_shell calls directly, so page calls and direct calls run
    // through one dispatcher.
    host.on_command = app_host::dispatch_command;
    builder.plugin(std::move(host));
    builder.setup([](App& app) -> framework::Result<void> {
        WindowDesc launcher;
        // run_batch looks the window up by this label, and shell_fetch names it as its caller.
        launcher.label = "_launcher";
        launcher.url = "index.html";
        auto made = app.create_window(launcher);
        // Passing the error on lets the setup report the failure, so main does not wait for a page
        // that will never load.
        if (!made) return made.error();
        return {};
    });
    auto built = builder.build(std::move(*backend));
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().text.c_str());
        return 1;
    }
    g_app = *built;

    // The loop runs on this thread; the measurements on another.
    std::thread([] {
        // The first report has to be taken here; left in the mailbox, it would be read as the
        // result of the first batch.
        if (g_reports.take() != "ready") std::abort();
        for (const char* side : {"bare", "bench", "app-host"}) run_batch(side);  // warm every path
        // Each fetch path runs once untimed as well, so costs that arise only on first use stay
        // out of the results.
        fetch_with_client();
        fetch_through_shell();
        benchmark::RunSpecifiedBenchmarks();
        g_ratios.print();
        // Makes run_return below return, so that main can remove the data directory.
        g_app->exit(0);
    }).detach();
    int code = g_app->run_return();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);
    return code;
}
