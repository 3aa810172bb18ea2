// Page → private scheme → page round trips: through our framework layer, and
// side by side through a bare WebKitGTK custom-scheme echo in the same process,
// on a web view of its own and on the framework's web view (which tells the
// handler's cost from the web view's).
// Run under a display (xvfb-run -a dbus-run-session -- ./framework_bench).

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "halvorin/framework/app.hpp"
#include "bare_echo.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "in_turn.hpp"

namespace {

using namespace halvorin::framework;

// Passed to the page's script as `n` and used again to turn batch times into per-trip figures, so
// both uses must stay the same constant.
constexpr int kBatch = 20;
constexpr const char* kPage = "<html><body>bench</body></html>";
// Base URL given to the loaded HTML, so the page's origin is this https one and its fetches to the
// custom schemes are cross-origin. That is why the script asks for CORS mode and the echo handler
// sends an allow-origin header.
constexpr const char* kOrigin = "https://maps.apps.test/";

// One batch of sequential round trips, timed inside the page.
constexpr const char* kBatchScript =
    "const t0=performance.now();"
    "for(let i=0;i<n;i++){const r=await fetch(url,{method:'POST',mode:'cors',credentials:'omit',cache:'no-store',"
    "headers:{'content-type':'text/plain;charset=UTF-8'},body:'ping'+i});await r.text();}"
    "return performance.now()-t0;";

struct Subject {
    WebKitWebView* view = nullptr;
    std::string url;
};

std::unique_ptr<App> g_app;
Subject g_ours;
Subject g_bare;
// Shares its view with g_ours and differs only in URL, so comparing the two leaves the web view
// out of the difference.
Subject g_bare_on_ours;

// Runs the default main context by hand, since no main loop is running here. TRUE lets each turn
// sleep until an event comes instead of spinning.
void wait_loaded(WebKitWebView* view) {
    while (webkit_web_view_is_loading(view)) g_main_context_iteration(nullptr, TRUE);
}

// Called from inside run_batch's own loop. `data` points at a local of run_batch, which stays
// alive because that function returns only once the value is written. A rejected fetch makes the
// script's promise fail and arrives here as a null value; aborting then matters, as the waiting
// loop would otherwise never see a result.
void on_batch_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* out = static_cast<double*>(data);
    GError* failure = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &failure);
    if (value == nullptr) {
        std::fprintf(stderr, "batch failed: %s\n", failure ? failure->message : "?");
        std::abort();
    }
    *out = jsc_value_to_double(value);
    g_object_unref(value);
}

// Makes the asynchronous call synchronous: -1 marks "no answer yet", and an elapsed time from
// performance.now() is never negative, so the first written value ends the loop. The dictionary's
// keys become the variables `n` and `url` in the script.
double run_batch(const Subject& subject) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "n", g_variant_new_int32(kBatch));
    g_variant_builder_add(&args, "{sv}", "url", g_variant_new_string(subject.url.c_str()));
    double ms = -1;
    webkit_web_view_call_async_javascript_function(subject.view, kBatchScript, -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, on_batch_done, &ms);
    while (ms < 0) g_main_context_iteration(nullptr, TRUE);
    return ms;
}

void set_up() {
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto backend = gtk::GtkBackend::create();
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().text.c_str());
        std::exit(1);
    }
    // Taken before the unique_ptr is moved into the builder; the move hands over ownership but
    // leaves the object at the same address.
    gtk::GtkBackend* gtk_backend = backend->get();
    halvorin::bench::register_bare_echo(gtk_backend->web_context(), "bare-echo");
    Builder builder(AppConfig{});
    Plugin echo;
    echo.name = "bench";
    // Returns the request body unchanged and repeats the caller's origin; without that header the
    // page's CORS fetch would be rejected and the batch would abort.
    echo.schemes.push_back(SchemeRegistration{"halvorin-bridge", [](App&, const SchemeRequest& r) {
                                                  auto origin = r.header("Origin").value_or("*");
                                                  return SchemeResponse{200,
                                                                        {{"Access-Control-Allow-Origin", origin},
                                                                         {"Content-Type", "text/plain; charset=utf-8"}},
                                                                        r.body};
                                              }});
    builder.plugin(std::move(echo));
    auto built = builder.build(std::move(*backend));
    if (!built) std::exit(1);
    g_app = std::make_unique<App>(*built);
    WindowDesc desc;
    desc.label = "maps";
    desc.url = "about:blank";
    if (!g_app->create_window(desc)) std::exit(1);
    g_ours.view = gtk_backend->web_view("maps");
    g_ours.url = "halvorin-bridge://localhost/";
    g_bare_on_ours = Subject{g_ours.view, "bare-echo://localhost/"};
    // Lets about:blank finish first, so the next wait is for the bench page alone.
    wait_loaded(g_ours.view);
    webkit_web_view_load_html(g_ours.view, kPage, kOrigin);
    wait_loaded(g_ours.view);

    // A separate context with in-memory data, on which the scheme has to be registered again
    // because registrations belong to one context.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    halvorin::bench::register_bare_echo(context, "bare-echo");
    g_bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_bare.view));
    gtk_widget_show_all(window);
    g_bare.url = "bare-echo://localhost/";
    webkit_web_view_load_html(g_bare.view, kPage, kOrigin);
    wait_loaded(g_bare.view);
}

halvorin::bench::RatioBook g_ratios;

// Results are indexed by the order of the callables: 0 bare, 1 framework, 2 bare on the
// framework's view. Totals are in milliseconds, so 10 iterations make 200 trips, and a total of
// 100 ms gives 100 * 1000 / 200 = 500 µs per trip.
void BM_FrameworkOverBareInTurn(benchmark::State& state) {
    auto times = halvorin::bench::take_in_turn(state, {[] { return run_batch(g_bare); }, [] { return run_batch(g_ours); },
                                                       [] { return run_batch(g_bare_on_ours); }});
    g_ratios.record(state, "framework / bare WebKit echo on the same web view", times.ratio(1, 2));
    g_ratios.record(state, "framework / bare WebKit echo on a web view of its own", times.ratio(1, 0));
    const double trips = static_cast<double>(state.iterations() * kBatch);
    state.counters["framework_us"] = times.total(1) * 1000 / trips;
    state.counters["bare_us"] = times.total(0) * 1000 / trips;
    state.counters["bare_on_ours_us"] = times.total(2) * 1000 / trips;
}

BENCHMARK(BM_FrameworkOverBareInTurn)->Apply(halvorin::bench::in_turn<25>);

}  // namespace

// Initialize comes first to take the library's own flags out of argv; set_up must precede the
// runs, which read the global subjects. The ratios are printed last because the runs fill them.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    set_up();
    // Warm every path before measuring.
    for (const Subject* subject : {&g_bare, &g_ours, &g_bare_on_ours}) run_batch(*subject);
    benchmark::RunSpecifiedBenchmarks();
    g_ratios.print();
    benchmark::Shutdown();
    return 0;
}
