// What the test network costs a web view: the files of the terminal and map
// test apps, and a page with a 3 MB script, loaded by one WebKitGTK view three
// ways, in turn within every iteration:
//   - through the CONNECT tunnel the sample service puts in front of its HTTPS
//     server, as the shell's web views reach it;
//   - straight from that HTTPS server (its certificate taken for 127.0.0.1,
//     which the proxy leaves alone), which shows the tunnel's own share;
//   - the baseline: plain HTTP straight from a loopback server that sends the
//     bytes as they are.
// Every load carries a fresh query, so nothing comes from a cache; the
// connections stay open between loads, as a web view keeps them. A figure
// is the tunnel's time over another side's: the median of the runs' ratios
// with their spread. Built, not run by the tests; needs a display:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- tunnel_bench [runs] [iterations]

#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/framework/testing/sites.hpp"
#include "halvorin/sample/service.hpp"
#include "in_turn.hpp"

namespace fs = std::filesystem;
using namespace halvorin;

namespace {

constexpr const char* kHost = "apps.tunnel-bench.test";
constexpr std::size_t kBigScriptBytes = 3 * 1024 * 1024;

// One thing a page loads: a set of files fetched together, or one script run
// by the page as it loads.
struct Load {
    std::string name;
    std::vector<std::string> files;  // URL paths under /files/
    bool as_script = false;
};

std::string whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A script of `size` bytes that a page runs: one long array literal.
std::string big_script(std::size_t size) {
    std::string script = "window.big = [";
    for (unsigned n = 0; script.size() + 16 < size; ++n) script += std::to_string(n * 2654435761u) + ",";
    script += "0];\n";
    return script;
}

struct Files {
    std::map<std::string, std::shared_ptr<const std::string>> bytes;  // URL path → body
    std::vector<Load> loads;
};

// The test apps' own files and their package files, as the sample service serves them.
Files bench_files() {
    Files files;
    std::string failure;
    auto apps = sample::source_tree_test_apps(&failure);
    if (!apps) {
        std::fprintf(stderr, "no test apps: %s\n", failure.c_str());
        std::exit(1);
    }
    for (const auto& app : *apps) {
        Load load{app.slug, {}, false};
        auto add = [&](const std::string& path, const fs::path& file) {
            const std::string url = "/" + app.slug + path;
            files.bytes[url] = std::make_shared<const std::string>(whole_file(file));
            load.files.push_back(url);
        };
        for (const auto& entry : fs::directory_iterator(app.folder)) {
            if (entry.is_regular_file()) add("/" + entry.path().filename().string(), entry.path());
        }
        for (const auto& [path, file] : app.mapped) add(path, file);
        files.loads.push_back(std::move(load));
    }
    files.bytes["/big/big.js"] = std::make_shared<const std::string>(big_script(kBigScriptBytes));
    files.loads.push_back(Load{"3 MB script", {"/big/big.js"}, true});
    return files;
}

// The page for one load; it sets its title to "done" once it has every byte.
std::string page_for(const Load& load, const std::string& query) {
    std::string page = "<!doctype html><meta charset=utf-8><title>loading</title>";
    if (load.as_script) {
        for (const auto& file : load.files) page += "<script src=\"/files" + file + "?" + query + "\"></script>";
        return page + "<script>document.title = 'done';</script>";
    }
    page += "<script>Promise.all([";
    for (const auto& file : load.files) {
        page += "fetch('/files" + file + "?" + query + "', {cache: 'no-store'}).then(r => r.arrayBuffer()),";
    }
    return page + "]).then(() => { document.title = 'done'; }, e => { document.title = 'failed ' + e; });</script>";
}

// The ways to the same bytes; the order their times are kept in.
enum Side : std::size_t { kTunnel, kDirectTls, kPlain, kSides };

struct Bench {
    Files files;
    std::unique_ptr<framework::testing::TestSites> sites;
    httplib::Server plain;
    std::thread plain_thread;
    int plain_port = -1;
    WebKitWebView* view = nullptr;
    unsigned serial = 0;
};

// Sends `body` as the sample service does (set_content, which httplib may
// compress), or, for the baseline, as it is whatever the client accepts.
void send(httplib::Response& response, std::shared_ptr<const std::string> body, const char* type, bool as_is) {
    if (!as_is) return response.set_content(*body, type);
    const std::size_t size = body->size();
    response.set_content_provider(size, type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
    });
}

void answer(const Bench& bench, const httplib::Request& request, httplib::Response& response, bool as_is) {
    const std::string& path = request.path;
    if (path.rfind("/files/", 0) == 0) {
        auto found = bench.files.bytes.find(path.substr(6));
        if (found == bench.files.bytes.end()) return void(response.status = 404);
        const bool script = path.ends_with(".js") || path.ends_with(".mjs");
        return send(response, found->second, script ? "text/javascript" : "application/octet-stream", as_is);
    }
    if (path.rfind("/page/", 0) == 0) {
        const std::string name = path.substr(6);
        for (const auto& load : bench.files.loads) {
            if (load.name != name) continue;
            response.set_header("Cache-Control", "no-store");
            auto page = std::make_shared<const std::string>(page_for(load, request.get_param_value("n")));
            return send(response, std::move(page), "text/html", as_is);
        }
    }
    response.status = 404;
}

void serve(Bench& bench) {
    // The baseline keeps its connections as the test server does.
    framework::testing::keep_connections_open(bench.plain);
    bench.sites->server->server().Get(".*", [&bench](const httplib::Request& request, httplib::Response& response) {
        answer(bench, request, response, false);
    });
    bench.plain.Get(".*", [&bench](const httplib::Request& request, httplib::Response& response) {
        answer(bench, request, response, true);
    });
    bench.plain_port = bench.plain.bind_to_any_port("127.0.0.1");
    if (bench.plain_port <= 0) {
        std::fprintf(stderr, "the plain server did not start\n");
        std::exit(1);
    }
    bench.plain_thread = std::thread([&bench] { bench.plain.listen_after_bind(); });
    while (!bench.plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WebKitWebView* make_view(const Bench& bench) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    const char* direct[] = {"127.0.0.1", nullptr};
    auto* proxy = webkit_network_proxy_settings_new(bench.sites->tunnel->proxy_url().c_str(), direct);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(bench.sites->certificates.server_pem().c_str(), nullptr);
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, kHost);
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
    g_object_unref(certificate);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    return view;
}

// Loads `uri` and waits until its page says it is done; milliseconds taken.
double load_ms(WebKitWebView* view, const std::string& uri) {
    struct Wait {
        GMainLoop* loop;
        std::string title;
    } wait{g_main_loop_new(nullptr, FALSE), {}};
    auto on_title = +[](WebKitWebView* v, GParamSpec*, gpointer d) {
        auto* w = static_cast<Wait*>(d);
        const char* title = webkit_web_view_get_title(v);
        w->title = title ? title : "";
        if (w->title == "done" || w->title.rfind("failed", 0) == 0) g_main_loop_quit(w->loop);
    };
    const gulong titled = g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &wait);
    const guint timeout = g_timeout_add_seconds(60, +[](gpointer d) -> gboolean {
        auto* w = static_cast<Wait*>(d);
        w->title = "timed out";
        g_main_loop_quit(w->loop);
        return G_SOURCE_REMOVE;
    }, &wait);
    const gint64 start = g_get_monotonic_time();
    webkit_web_view_load_uri(view, uri.c_str());
    g_main_loop_run(wait.loop);
    const gint64 end = g_get_monotonic_time();
    g_signal_handler_disconnect(view, titled);
    if (wait.title != "timed out") g_source_remove(timeout);
    g_main_loop_unref(wait.loop);
    if (wait.title != "done") {
        std::fprintf(stderr, "%s: %s\n", uri.c_str(), wait.title.c_str());
        std::exit(1);
    }
    return static_cast<double>(end - start) / 1000.0;
}

// The same page by each way.
std::string page_uri(const Bench& bench, const Load& load, Side side, unsigned serial) {
    std::string name;
    for (char c : load.name) name += c == ' ' ? std::string("%20") : std::string(1, c);
    std::string origin = std::string("https://") + kHost;
    if (side == kDirectTls) origin = "https://127.0.0.1:" + std::to_string(bench.sites->server->port());
    if (side == kPlain) origin = "http://127.0.0.1:" + std::to_string(bench.plain_port);
    return origin + "/page/" + name + "?n=" + std::to_string(serial);
}

void print_figure(const char* what, const std::vector<double>& ratios) {
    std::printf("  %s: median %.3f over %zu runs taken in turn (spread %.3f to %.3f)\n", what,
                bench::median_of(ratios), ratios.size(), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}

}  // namespace

int main(int argc, char** argv) {
    setenv("GTK_A11Y", "none", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    const int runs = argc > 1 ? std::atoi(argv[1]) : bench::kInTurnRuns;
    const int iterations = argc > 2 ? std::atoi(argv[2]) : 8;
    if (runs < 1 || iterations < 1 || !gtk_init_check(nullptr, nullptr)) return 2;

    Bench bench;
    bench.files = bench_files();
    std::string failure;
    bench.sites = framework::testing::TestSites::start({kHost}, &failure);
    if (!bench.sites) {
        std::fprintf(stderr, "the test network did not start: %s\n", failure.c_str());
        return 1;
    }
    serve(bench);
    bench.view = make_view(bench);
    // The web process, the network process and the first connections come up first.
    for (std::size_t side = 0; side < kSides; ++side) {
        load_ms(bench.view, page_uri(bench, bench.files.loads.front(), Side(side), 0));
    }

    struct Figures {
        std::vector<double> over_plain, over_direct_tls;
        std::vector<double> median_ms[kSides];
    };
    std::map<std::string, Figures> figures;
    for (int run = 0; run < runs; ++run) {
        for (const auto& load : bench.files.loads) {
            bench::InTurnTimes times{std::vector<std::vector<double>>(kSides)};
            for (int i = 0; i < iterations; ++i) {
                const unsigned serial = ++bench.serial;
                for (std::size_t k = 0; k < kSides; ++k) {
                    const auto side = Side((k + static_cast<std::size_t>(i + run)) % kSides);
                    times.sides[side].push_back(load_ms(bench.view, page_uri(bench, load, side, serial)));
                }
            }
            Figures& figure = figures[load.name];
            figure.over_plain.push_back(times.ratio(kTunnel, kPlain));
            figure.over_direct_tls.push_back(times.ratio(kTunnel, kDirectTls));
            for (std::size_t side = 0; side < kSides; ++side) {
                figure.median_ms[side].push_back(bench::median_of(times.sides[side]));
            }
            std::printf("run %d, %s: tunnel %.1f ms, straight to the HTTPS server %.1f ms, plain HTTP %.1f ms\n",
                        run + 1, load.name.c_str(), figure.median_ms[kTunnel].back(),
                        figure.median_ms[kDirectTls].back(), figure.median_ms[kPlain].back());
            std::fflush(stdout);
        }
    }
    for (const auto& load : bench.files.loads) {
        const Figures& figure = figures[load.name];
        std::printf("%s (medians: tunnel %.1f ms, straight to the HTTPS server %.1f ms, plain HTTP %.1f ms)\n",
                    load.name.c_str(), bench::median_of(figure.median_ms[kTunnel]),
                    bench::median_of(figure.median_ms[kDirectTls]), bench::median_of(figure.median_ms[kPlain]));
        print_figure("tunnel / plain HTTP straight from loopback", figure.over_plain);
        print_figure("tunnel / straight to the same HTTPS server", figure.over_direct_tls);
    }
    std::fflush(stdout);
    // The web view's processes end with this one.
    std::_Exit(0);
}
