// The page bridge's round trip from an app page (post → halvorin-bridge →
// handle_bridge_request → listener) beside an echo on a private scheme of the
// framework and a bare WebKitGTK echo on the same web view, taken in turn in
// one run. Pages are served on their real origin by the loopback test network.
// Needs a display:
//   xvfb-run -a dbus-run-session -- build/plugins/app-host/app_host_bench

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bare_echo.hpp"
#include "halvorin/app_host/bridge_endpoint.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/testing/sites.hpp"
#include "in_turn.hpp"

namespace {

using namespace halvorin;
using namespace halvorin::framework;

// Round trips per batch. One timed call covers a whole batch, so the benchmark divides by
// iterations times this: 25 iterations are 500 trips, and a total of 100 ms is then 200 µs a trip.
constexpr int kBatch = 20;

// Sequential round trips timed inside the page; the time goes to bench-report.
constexpr const char* kPage = R"(<html><body><script>
var message = '[1,"a1","notify.ask","state"]';
function viaBridge() {
  return new Promise(function (done) {
    var stop = window.__HALVORIN_BRIDGE__.listen(function (reply) { stop(); done(reply); });
    window.__HALVORIN_BRIDGE__.post(message);
  });
}
function echoFrom(url) {
  return function () {
    return fetch(url, {method: 'POST', mode: 'cors', credentials: 'omit', cache: 'no-store',
      referrerPolicy: 'no-referrer', headers: {'content-type': 'text/plain;charset=UTF-8'}, body: message})
      .then(function (r) { return r.text(); });
  };
}
var sides = {bridge: viaBridge, echo: echoFrom('bench-echo://localhost/'), bare: echoFrom('bare-echo://localhost/')};
window.runBatch = async function (kind, n) {
  var once = sides[kind];
  var t0 = performance.now();
  var last = '';
  for (var i = 0; i < n; i++) last = await once();
  var ms = performance.now() - t0;
  fetch('bench-report://localhost/', {method: 'POST', body: ms + ' ' + last});
};
fetch('bench-report://localhost/', {method: 'POST', body: 'ready'});
</script></body></html>)";

// A mailbox for one report, filled by the bench-report handler and emptied by the measuring
// thread. A second put before a take would overwrite the first; that does not arise as long as
// each batch is started only after the last report was taken.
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
        // The predicate is checked under the lock before waiting, so a report that came early is
        // found at once and a spurious wake-up is ignored. After 30 seconds without one the run is
        // aborted, as there is nothing left to measure.
        if (!arrived.wait_for(lock, std::chrono::seconds(30), [this] { return text.has_value(); })) {
            std::fprintf(stderr, "no report from the page\n");
            std::abort();
        }
        std::string value = std::move(*text);
        // Moving the string out leaves the optional engaged; without the reset the next take would
        // return at once with a leftover value.
        text.reset();
        return value;
    }
};

Reports g_reports;
// Filled in main before the measuring thread starts, which then uses it to reach the window and
// the state.
std::optional<App> g_app;

// The page fetches these schemes from another origin, so it may read the answer only if the header
// allows its origin. The request's own origin is sent back, or "*" when it has none.
SchemeResponse cors_answer(const SchemeRequest& request, std::string body) {
    return SchemeResponse{200,
                          {{"Access-Control-Allow-Origin", request.header("Origin").value_or("*")},
                           {"Content-Type", "text/plain; charset=utf-8"}},
                          std::move(body)};
}

// One batch; gives its milliseconds as the page measured them.
double run_batch(const std::string& kind) {
    auto& state = g_app->state().get<app_host::AppHostState>();
    {
        // The bench sends more than a page may within one rate window.
        std::lock_guard lock(state.bridge_windows.mutex);
        // Relies on the "maps" entry being there already. The lock is released at the end of this
        // block, before the batch starts, so it is not held while the page's requests are handled.
        state.bridge_windows.value.at("maps").rate_count = 0;
    }
    auto window = g_app->window("maps");
    // eval only starts the batch; its result comes back later through bench-report, which is why
    // take follows.
    if (!window || !window->eval("runBatch('" + kind + "'," + std::to_string(kBatch) + ")")) std::abort();
    std::string report = g_reports.take();
    // The bridge answers with a reply object, while both echoes must return the message unchanged.
    // The page reports only the last answer of a batch, so that is the one compared.
    const std::string expected = kind == "bridge" ? R"({"id":"a1","ok":true,"result":{"state":"pending"},"v":1})"
                                                  : R"([1,"a1","notify.ask","state"])";  // echoed
    // A report is the milliseconds, one space and the answer. In "12.5 [1,...]" the first space is
    // at index 4, so the answer starts at index 5 and stod below reads 12.5. Later spaces belong
    // to the answer.
    if (report.substr(report.find(' ') + 1) != expected) {
        std::fprintf(stderr, "unexpected answer: %s\n", report.c_str());
        std::abort();
    }
    return std::stod(report.substr(0, report.find(' ')));
}

bench::RatioBook g_ratios;

void BM_BridgeOverBareInTurn(benchmark::State& state) {
    // The order here fixes the indexes used below: 0 is the bare echo, 1 the framework's scheme
    // echo, 2 the bridge.
    auto times = bench::take_in_turn(state, {[] { return run_batch("bare"); }, [] { return run_batch("echo"); },
                                             [] { return run_batch("bridge"); }});
    g_ratios.record(state, "bridge / bare WebKit echo", times.ratio(2, 0));
    g_ratios.record(state, "scheme echo / bare WebKit echo", times.ratio(1, 0));
    g_ratios.record(state, "bridge / scheme echo", times.ratio(2, 1));
    const double trips = static_cast<double>(state.iterations() * kBatch);
    state.counters["bridge_us"] = times.total(2) * 1000 / trips;
    state.counters["echo_us"] = times.total(1) * 1000 / trips;
    state.counters["bare_us"] = times.total(0) * 1000 / trips;
}

BENCHMARK(BM_BridgeOverBareInTurn)->Apply(bench::in_turn<25>);

AppHostConfig bench_config() {
    AppHostConfig config;
    // Has to agree with the test site started in main, whose host is the slug "maps" in front of
    // this domain.
    config.apps_domain = "apps.halvorin.example";
    config.service_domain = "halvorin.example";
    config.version = {0, 3, 4};
    return config;
}

}  // namespace

// The order matters: the environment is set before the backend exists, the test sites start before
// the backend that is given their network, and the window opens during the builder's setup, once
// the schemes are registered.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

    std::string failure;
    auto sites = testing::TestSites::start({"maps.apps.halvorin.example"}, &failure);
    if (!sites) {
        std::fprintf(stderr, "test network: %s\n", failure.c_str());
        return 1;
    }
    sites->server->server().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kPage, "text/html; charset=utf-8");
    });
    gtk::GtkOptions options;
    options.test_network = sites->network();
    auto backend = gtk::GtkBackend::create(options);
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().text.c_str());
        return 1;
    }
    // Registered straight on the web context, past the framework, and before the backend is moved
    // into the builder below.
    bench::register_bare_echo((*backend)->web_context(), "bare-echo");

    // The process id keeps runs at the same time out of each other's data.
    const auto data_dir = std::filesystem::temp_directory_path() / ("halvorin-bench-" + std::to_string(::getpid()));
    AppConfig config;
    config.identifier = "halvorin-bench";
    config.paths.data_dir = data_dir;
    Builder builder(config);
    Plugin bench;
    bench.name = "bench";
    bench.schemes.push_back({"bench-echo", [](App&, const SchemeRequest& r) { return cors_answer(r, r.body); }});
    bench.schemes.push_back({"bench-report", [](App&, const SchemeRequest& r) {
                                 g_reports.put(r.body);
                                 return cors_answer(r, "");
                             }});
    builder.plugin(std::move(bench));
    Plugin host;
    host.name = "app-host";
    host.setup = [](App& app) {
        app_host::SetupOptions setup;
        // Stands in for the macOS installation: it installs nothing and returns an empty optional.
        setup.hooks.install_push_glue = [](const App&, const std::shared_ptr<app_host::MacPush>&) {
            return std::optional<std::string>();
        };
        return app_host::setup_app_host(app, bench_config(), setup);
    };
    host.schemes.push_back(app_host::bridge_scheme_registration());
    builder.plugin(std::move(host));
    builder.setup([](App& app) -> framework::Result<void> {
        // The catalogue is filled by hand before the window opens. Its one entry is the app the
        // window shows, with the device:notify.ask that the page's message calls for.
        auto& state = app.state().get<app_host::AppHostState>();
        {
            std::lock_guard lock(state.catalog.mutex);
            state.catalog.value = CatalogCache{R"({"entries":[{"slug":"maps","name":"Maps","device":["device:notify.ask"]}]})",
                                               std::nullopt, 0, 60, 0};
        }
        app.state().manage(app_host::load_reminders(std::nullopt, system_clock()));
        auto opened = app_host::open_app_window(app, "maps", std::nullopt);
        if (!opened) return framework::error(app_host::describe_host_error(opened.error()));
        return {};
    });
    auto built = builder.build(std::move(*backend));
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().text.c_str());
        return 1;
    }
    // Must be set before the thread below starts, since run_batch reads it.
    g_app = *built;

    // The loop runs on this thread; the measurements on another.
    std::thread([] {
        // The page sends "ready" as the last step of its script, so runBatch is defined by the
        // time this returns.
        if (g_reports.take() != "ready") std::abort();
        for (const char* kind : {"bare", "echo", "bridge"}) run_batch(kind);  // warm every path
        benchmark::RunSpecifiedBenchmarks();
        g_ratios.print();
        // Ends run_return on the main thread, which then cleans up. The ratios are printed first,
        // because the process may end soon after.
        g_app->exit(0);
    }).detach();
    int code = g_app->run_return();
    benchmark::Shutdown();
    std::error_code ignored;
    // A failure to remove the directory is ignored and does not change the exit code.
    std::filesystem::remove_all(data_dir, ignored);
    return code;
}
