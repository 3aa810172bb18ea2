#pragma once
// What the sample benchmarks set up around the shell: the local sample
// service, the shell's options for it, and the wait until the launcher knows
// the catalogue.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "halvorin/app/lib.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/sample/service.hpp"

namespace halvorin::bench {

// The local sample service, quiet, its certificates in `home`; the process
// ends when it does not start.
inline std::unique_ptr<sample::SampleService> start_sample_service(const std::filesystem::path& home) {
    sample::SampleServiceOptions service_options;
    service_options.ca_folder = home / "ca";
    service_options.log = [](const std::string&) {};
    std::string failure;
    auto service = sample::SampleService::start(service_options, &failure);
    if (!service) {
        std::fprintf(stderr, "the local service did not start: %s\n", failure.c_str());
        std::_Exit(1);
    }
    return service;
}

// The shell's options for running against `service`.
inline app::RunOptions sample_shell_options(const sample::SampleService& service) {
    app::RunOptions options;
    options.test_network = service.web_network();
    options.http_routing = app_host::HttpTestRouting{service.connect_to(), service.ca_file().string()};
    options.args = std::vector<std::string>{"halvorin-shell"};
    return options;
}

// Once the launcher lists the catalogue (Notes can open), and `settle_ms`
// after: `then`.
inline void when_catalogue_known(framework::App app, int settle_ms, std::function<void()> then) {
    struct Wait {
        framework::App app;
        int settle_ms;
        std::function<void()> then;
    };
    g_timeout_add(250, +[](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        if (!app_host::find_app(wait->app.state().get<app_host::AppHostState>(), "notes")) return G_SOURCE_CONTINUE;
        g_timeout_add(static_cast<guint>(wait->settle_ms), +[](gpointer d) -> gboolean {
            std::unique_ptr<Wait> done(static_cast<Wait*>(d));
            done->then();
            return G_SOURCE_REMOVE;
        }, wait);
        return G_SOURCE_REMOVE;
    }, new Wait{std::move(app), settle_ms, std::move(then)});
}

}  // namespace halvorin::bench
