// Page → private scheme → page round trips: through our framework layer, and
// side by side through a bare WebKitGTK custom-scheme echo in the same process.
// Run under a display (xvfb-run -a dbus-run-session -- ./framework_bench).

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/gtk/backend.hpp"

namespace {

using namespace halvorin::framework;

constexpr int kBatch = 50;
constexpr const char* kPage = "<html><body>bench</body></html>";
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
double g_ours_ms = 0;
double g_bare_ms = 0;

void wait_loaded(WebKitWebView* view) {
    while (webkit_web_view_is_loading(view)) g_main_context_iteration(nullptr, TRUE);
}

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

void bare_echo(WebKitURISchemeRequest* request, gpointer) {
    std::string body;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[4096];
        gssize got;
        while ((got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
            body.append(buffer, static_cast<std::size_t>(got));
        }
        g_object_unref(stream);
    }
    const char* origin = nullptr;
    if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request)) {
        origin = soup_message_headers_get_one(in, "Origin");
    }
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin ? origin : "*");
    soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void set_up() {
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    auto backend = gtk::GtkBackend::create();
    if (!backend) {
        std::fprintf(stderr, "%s\n", backend.error().text.c_str());
        std::exit(1);
    }
    gtk::GtkBackend* gtk_backend = backend->get();
    Builder builder(AppConfig{});
    Plugin echo;
    echo.name = "bench";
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
    WindowSpec desc;
    desc.label = "maps";
    desc.url = "about:blank";
    if (!g_app->create_window(desc)) std::exit(1);
    g_ours.view = gtk_backend->web_view("maps");
    g_ours.url = "halvorin-bridge://localhost/";
    wait_loaded(g_ours.view);
    webkit_web_view_load_html(g_ours.view, kPage, kOrigin);
    wait_loaded(g_ours.view);

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_register_uri_scheme(context, "bare-echo", bare_echo, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare-echo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare-echo");
    g_bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_bare.view));
    gtk_widget_show_all(window);
    g_bare.url = "bare-echo://localhost/";
    webkit_web_view_load_html(g_bare.view, kPage, kOrigin);
    wait_loaded(g_bare.view);
}

void measure(benchmark::State& state, const Subject& subject, double& mean_ms) {
    double total = 0;
    std::int64_t batches = 0;
    for (auto _ : state) {
        double ms = run_batch(subject);
        state.SetIterationTime(ms / 1000.0);
        total += ms;
        ++batches;
    }
    mean_ms = batches ? total / static_cast<double>(batches * kBatch) : 0;
    state.counters["us_per_round_trip"] = mean_ms * 1000;
    state.SetLabel("a batch of 50 round trips");
}

void BM_RoundTripThroughFramework(benchmark::State& state) { measure(state, g_ours, g_ours_ms); }
void BM_RoundTripBareWebKitEcho(benchmark::State& state) { measure(state, g_bare, g_bare_ms); }

// Both paths in turn within each iteration, so a busy machine weighs on both alike.
double g_ratio = 0;
void BM_FrameworkOverBareInTurn(benchmark::State& state) {
    double ours = 0;
    double bare = 0;
    for (auto _ : state) {
        double b = run_batch(g_bare);
        double o = run_batch(g_ours);
        state.SetIterationTime((b + o) / 1000.0);
        bare += b;
        ours += o;
    }
    g_ratio = bare > 0 ? ours / bare : 0;
    state.counters["ratio"] = g_ratio;
    state.counters["framework_us"] = ours * 1000 / static_cast<double>(state.iterations() * kBatch);
    state.counters["bare_us"] = bare * 1000 / static_cast<double>(state.iterations() * kBatch);
}

BENCHMARK(BM_FrameworkOverBareInTurn)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_RoundTripBareWebKitEcho)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_RoundTripThroughFramework)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    set_up();
    // Warm both paths before measuring.
    run_batch(g_bare);
    run_batch(g_ours);
    benchmark::RunSpecifiedBenchmarks();
    if (g_ratio > 0) std::printf("framework / bare round trip, taken in turn: %.3f\n", g_ratio);
    benchmark::Shutdown();
    return 0;
}
