#pragma once
// End-to-end test support: a real GTK application whose pages come from a test
// scheme and report back to it. Each test runs in a process of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/gtk/backend.hpp"

namespace halvorin::framework::gtk::testing_support {

inline constexpr const char* kTestScheme = "halvorin-test";

// What WebKit needs to run as root under Xvfb in CI; tests only.
inline void set_webkit_test_environment() {
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
}

struct Harness {
    std::map<std::string, std::string> pages;  // path → HTML, served at halvorin-test://localhost<path>
    std::vector<std::string> reports;          // bodies POSTed to /report, in order
    std::function<void(App&, const std::string&)> on_report;
    GtkBackend* backend = nullptr;

    // A plugin serving the pages and taking the reports (on the main thread).
    Plugin plugin(std::string name = "test") {
        Plugin p;
        p.name = std::move(name);
        p.schemes.push_back(SchemeRegistration{
            kTestScheme, [this](App& app, const SchemeRequest& r) {
                HeaderList cors{{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}};
                auto path = r.url.substr(std::string("halvorin-test://localhost").size());
                if (r.method == "POST" && path == "/report") {
                    reports.push_back(r.body);
                    if (on_report) on_report(app, r.body);
                    return SchemeResponse{204, cors, {}};
                }
                auto found = pages.find(path);
                if (found == pages.end()) return SchemeResponse{404, cors, "missing"};
                cors.emplace_back("Content-Type", "text/html; charset=utf-8");
                return SchemeResponse{200, cors, found->second};
            }});
        return p;
    }

    static std::string page_url(const std::string& path) { return std::string("halvorin-test://localhost") + path; }
};

// The script a page uses to report a text.
inline std::string report_js(const std::string& expression) {
    return "fetch('halvorin-test://localhost/report',{method:'POST',body:String(" + expression + ")});";
}

struct GtkTest : ::testing::Test {
    void SetUp() override {
        set_webkit_test_environment();
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    }

    // Builds the application on this thread and runs its loop; a watchdog ends a
    // stuck run with code 99. It stands for no state: a run of several page
    // loads on a machine loaded many times over has taken more than a minute,
    // and ctest's own limit (300 s) comes after it.
    int run(Builder builder, GtkOptions options = {}, int seconds = 240) {
        auto made = GtkBackend::create(std::move(options));
        if (!made) {
            ADD_FAILURE() << made.error().text;
            return -1;
        }
        harness.backend = made->get();
        auto built = builder.build(std::move(*made));
        if (!built) {
            ADD_FAILURE() << built.error().text;
            return -1;
        }
        app = std::make_unique<App>(*built);
        app->runtime().after(std::chrono::seconds(seconds), [a = *app] { a.exit(99); });
        return app->run_return();
    }

    Harness harness;
    std::unique_ptr<App> app;
};

inline WindowDesc window(std::string label, std::string url, bool visible = true) {
    WindowDesc s;
    s.label = std::move(label);
    s.url = std::move(url);
    s.title = s.label;
    s.inner_size = {640, 480};
    s.visible = visible;
    return s;
}

// Opens the window when the application is set up.
inline void open_at_setup(Builder& builder, WindowDesc desc) {
    builder.setup([desc = std::move(desc)](App& a) -> Result<void> {
        auto made = a.create_window(desc);
        if (!made) return made.error();
        return {};
    });
}

}  // namespace halvorin::framework::gtk::testing_support
