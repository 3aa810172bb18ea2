// First paint of the launcher page: the shell's launcher window beside a bare
// WebKitGTK window that loads the same files, uncompressed, from a plain
// custom scheme. One process, taken in turn; each page reports the first
// animation frame after #root got children (performance.now(), from the start
// of its navigation) through document.title. Built, not run by the tests:
//
//   xvfb-run -a dbus-run-session -- launcher_paint_bench <pairs> <launcher folder> [update]
//
// With "update", the launcher window's pages come from a launcher update of
// the same folder, installed in the profile before the shell starts
// (update_paint_bench.sh takes such runs in turn with plain ones).

#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/app_host/launcher_updates.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/launcher_update.hpp"
#include "halvorin/core/minisign.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "publish.hpp"

namespace fs = std::filesystem;
using namespace halvorin;

namespace {

constexpr const char* kBareUrl = "bare://localhost/index.html";
// Loads of each side that are run but not counted. With 5 pairs the bench makes 2 * (5 + 2) = 14
// loads, and finish() skips the first two results of each side.
constexpr int kWarmUp = 2;

// Sets document.title once the root is filled and the next frame has come.
constexpr const char* kReporter =
    "(function(){var done=false;function check(){var r=document.getElementById('root');"
    "if(done||!r||r.childElementCount===0)return done;done=true;"
    "requestAnimationFrame(function(){document.title='painted:'+performance.now().toFixed(3)});return true}"
    "if(!check())new MutationObserver(function(m,o){if(check())o.disconnect()})"
    ".observe(document,{childList:true,subtree:true})})();";

// The one state shared by the GTK callbacks, which hand the run on to each other: on_title()
// stores a result and advances the round, its timer calls next_round(), and that starts the load
// whose title comes back to on_title().
struct Bench {
    int pairs = 5;
    fs::path folder;
    fs::path home;  // the private profile, removed at the end
    WebKitWebView* ours = nullptr;
    WebKitWebView* bare = nullptr;
    int round = 0;  // even: ours, odd: bare
    // Index i in both lists is the same pair, because on_title() takes a result only from the side
    // whose turn it is.
    std::vector<double> ours_ms, bare_ms;
};
Bench bench;

// A file that cannot be opened gives an empty string, not an error. For launcher-build.json that
// then fails as JSON, so install_update() stops there.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The script belongs to the view's content manager, not to one page, so it runs again on every
// reload and needs adding once per view. The manager keeps its own reference, hence the unref.
void add_reporter(WebKitWebView* view) {
    auto* script = webkit_user_script_new(kReporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value; for an even
// count it gives the upper middle one, such as index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reached from next_round() after the last round, when each side has pairs + 2 results, so at
// least one pair is left after the warm-up. It does not return.
void finish() {
    std::error_code ec;
    fs::remove_all(bench.home, ec);
    std::vector<double> ratios;
    for (std::size_t i = kWarmUp; i < bench.ours_ms.size() && i < bench.bare_ms.size(); ++i) {
        std::printf("pair %zu: launcher window %.1f ms, bare window %.1f ms\n", i - kWarmUp + 1, bench.ours_ms[i],
                    bench.bare_ms[i]);
        // Each ratio compares two neighbouring loads, so a machine that slows down during the run
        // weighs on both halves of a pair. The median of these ratios need not equal the ratio of
        // the two medians.
        ratios.push_back(bench.ours_ms[i] / bench.bare_ms[i]);
    }
    std::vector<double> ours(bench.ours_ms.begin() + std::min<std::size_t>(kWarmUp, bench.ours_ms.size()),
                             bench.ours_ms.end());
    std::printf("launcher window median %.3f ms\n", median(ours));
    std::printf("first paint, launcher window / bare window: median %.3fx (min %.3f, max %.3f, %zu pairs)\n",
                median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), ratios.size());
    // _Exit runs no destructors or exit handlers and need not flush stdio, so the results are
    // flushed by hand first.
    std::fflush(stdout);
    std::_Exit(0);
}

void next_round() {
    if (bench.round == 2 * (bench.pairs + kWarmUp)) finish();
    if (bench.round % 2 == 0) {
        // The launcher window loaded by itself for round 0, so the first reload is round 2. The
        // bare window has no page until round 1.
        webkit_web_view_reload(bench.ours);
    } else {
        webkit_web_view_load_uri(bench.bare, kBareUrl);
    }
}

// Runs on each title change of either view, including titles the page sets itself, so anything
// without the reporter's prefix is passed over.
void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(view);
    if (!title || std::string(title).rfind("painted:", 0) != 0) return;
    // Skips the 8 characters of "painted:", so "painted:123.456" gives 123.456.
    const double ms = std::atof(title + 8);
    // In round 3 the left side is false, so only the bare view matches. A report out of turn would
    // shift the pairs and start an extra load.
    const bool expected = (bench.round % 2 == 0) == (view == bench.ours);
    if (!expected) return;
    (view == bench.ours ? bench.ours_ms : bench.bare_ms).push_back(ms);
    // Advanced before the timer is set: next_round() reads the new parity, and a second report
    // from the same view during the pause is already out of turn.
    ++bench.round;
    // Let the page settle before the other side goes.
    g_timeout_add(
        400, +[](gpointer) -> gboolean {
            next_round();
            // Makes the timer fire once; otherwise it would start another load every 400 ms.
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void serve_file(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // The leading slash has to go: joining a folder with an absolute path such as "/index.html"
    // drops the folder.
    std::string bytes = read_file(bench.folder / path.substr(1));
    const char* type = path.ends_with(".html")  ? "text/html"
                       : path.ends_with(".js")  ? "text/javascript"
                       : path.ends_with(".css") ? "text/css"
                       : path.ends_with(".png") ? "image/png"
                                                : "application/json";
    // The stream may be read after this handler has returned and its string is gone, so it gets a
    // heap copy that it frees with g_free.
    auto* copy = g_memdup2(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(bytes.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), type);
    g_object_unref(stream);
}

// The bare side: its own context, a plain scheme, a window of the same size.
WebKitWebView* make_bare_view() {
    WebKitWebContext* context = webkit_web_context_new();
    // Registered before the view exists, so the scheme is known by the time next_round() first
    // loads kBareUrl.
    webkit_web_context_register_uri_scheme(context, "bare", serve_file, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 700);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    add_reporter(view);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    return view;
}

fs::path private_profile() {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/halvorin-paint-bench-XXXXXX";
    const fs::path home = mkdtemp(pattern);
    // Each folder is named after its variable, and install_update() relies on that to find the
    // data folder. GLib caches these paths on first use, so they must be set before the shell
    // starts.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        fs::create_directories(home / name);
        setenv(name, (home / name).c_str(), 1);
    }
    fs::permissions(home / "XDG_RUNTIME_DIR", fs::perms::owner_all);
    return home;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "paint bench: %s\n", what.c_str());
    std::exit(1);
}

// Publishes the folder as the update after the built-in pages, signed with a
// key made here, and installs it in the profile as an update pass would.
app::LauncherUpdateBuild install_update(const fs::path& home) {
    const fs::path key = home / "launcher.key";
    const fs::path pub = home / "launcher.pub";
    if (std::system(("minisign -G -W -p '" + pub.string() + "' -s '" + key.string() + "' >/dev/null").c_str()) != 0) {
        fail("minisign could not make a key");
    }
    auto record = json::parse_strict(read_file(bench.folder / "launcher-build.json"));
    if (!record || !(*record)["sequence"].is_number_unsigned()) fail("the launcher folder records no sequence");
    publish::ManifestSettings settings;
    // One above the built-in pages: a folder that records 7 is published as 8.
    settings.sequence = (*record)["sequence"].get<std::uint64_t>() + 1;
    settings.issued = static_cast<std::uint64_t>(std::time(nullptr)) - 60;
    settings.validity = 86'400;
    settings.shell = {"0.0.0", std::string(build::kVersion)};
    const fs::path out = home / "publish";
    if (auto done = publish::publish_launcher(&bench.folder, settings, key, out); !done) fail(done.error());

    const fs::path folder = home / "XDG_DATA_HOME" / std::string(build::application_id()) / "launcher-updates";
    fs::create_directories(folder);
    const std::string manifest = read_file(out / "manifest.json");
    auto parsed = json::parse_strict(manifest);
    for (const auto& entry : (*parsed)["files"]) {
        const auto sha = entry["sha256"].get<std::string>();
        // Files are named by their hash, so two entries with equal contents share one name;
        // without overwriting, the second copy would throw.
        fs::copy_file(out / "f" / sha, folder / launcher_update::launcher_file_name(sha),
                      fs::copy_options::overwrite_existing);
    }
    fs::copy_file(out / "manifest.json", folder / launcher_update::manifest_file_name(settings.sequence));
    fs::copy_file(out / "manifest.json.sig", folder / launcher_update::signature_file_name(settings.sequence));
    auto public_key = minisign::parse_public_key(read_file(pub));
    if (!public_key) fail("the key cannot be read");
    State state = fresh_update_state(minisign::public_key_base64(*public_key));
    // Both numbers name the manifest copied above, so the state is written after the files it
    // points to.
    state.highest = settings.sequence;
    state.current = settings.sequence;
    if (!write_update_state(folder, state)) fail("state.json cannot be written");
    return app::LauncherUpdateBuild{base64_encode(read_file(pub)), "https://downloads.invalid/launcher/"};
}

}  // namespace

int main(int argc, char** argv) {
    const bool update = argc == 4 && std::string(argv[3]) == "update";
    // The count is tested first, so argv[1] is read only when it exists. A word that is not a
    // number becomes 0 and gets the usage text.
    if ((argc != 3 && !update) || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: %s <pairs> <launcher folder> [update]\n", argv[0]);
        return 2;
    }
    bench.pairs = std::atoi(argv[1]);
    bench.folder = fs::absolute(argv[2]);
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GTK_A11Y", "none", 1);
    // Must come before install_update(), which writes into this profile, and before the shell
    // reads the environment.
    const fs::path home = private_profile();
    bench.home = home;

    app::RunOptions options;
    options.args = std::vector<std::string>{"halvorin-shell"};
    if (update) {
        options.launcher_updates = install_update(home);
        options.launcher_update_sleep = [](std::chrono::seconds) { return false; };  // no update pass
    }
    framework::Plugin probe;
    probe.name = "paint-bench";
    probe.setup = [update](framework::App& app) -> framework::Result<void> {
        // Without this check a refused update would go unnoticed, and the built-in pages would be
        // timed in its place.
        if (update && !app_host::launcher_updates().active()) fail("the installed update is not in use");
        auto& gtk = dynamic_cast<framework::gtk::GtkBackend&>(app.backend());
        gtk.on_web_view_created([](const std::string& label, WebKitWebView* view, GtkWindow*) {
            if (label != "_launcher") return;
            bench.ours = view;
            add_reporter(view);
            g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
            bench.bare = make_bare_view();
            // The launcher's own first load is round 0.
        });
        return {};
    };
    options.plugins.push_back(std::move(probe));
    // A finished run ends inside this call, through finish().
    app::run_shell(std::move(options));
}
