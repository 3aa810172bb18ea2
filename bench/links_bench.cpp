/*
 * Times how links are resolved, how an app's page address is built and how URLs are parsed, each
 * on fixed inputs that take different routes. The inputs are bound at registration, so each one is
 * reported under its own name. Every result goes to DoNotOptimize, which keeps the compiler from
 * dropping the call.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "halvorin/core/links.hpp"
#include "halvorin/core/url.hpp"

namespace {

halvorin::AppHostConfig bench_config() {
    halvorin::AppHostConfig config;
    config.apps_domain = "apps.halvorin.test";
    config.service_domain = "halvorin.test";
    return config;
}

void BM_ResolveLink(benchmark::State& state, const char* link) {
    // The config is made once outside the loop, so building its strings is not part of the
    // measured time.
    const auto config = bench_config();
    for (auto _ : state) benchmark::DoNotOptimize(halvorin::resolve_link(config, link));
}
BENCHMARK_CAPTURE(BM_ResolveLink, deep_link, "halvorin://open/maps?path=%2Flist%3Fx%3D1");
BENCHMARK_CAPTURE(BM_ResolveLink, app_origin, "https://maps.apps.halvorin.test/list/42?sort=name&dir=up#top");
BENCHMARK_CAPTURE(BM_ResolveLink, site_link, "https://halvorin.test/maps?ref=newsletter");
// This host lies under neither configured domain, so it measures the way to a refusal.
BENCHMARK_CAPTURE(BM_ResolveLink, refused, "https://example.com/maps");

void BM_AppPageUrl(benchmark::State& state, const char* path) {
    for (auto _ : state) benchmark::DoNotOptimize(halvorin::app_page_url("apps.halvorin.test", "maps", path));
}
BENCHMARK_CAPTURE(BM_AppPageUrl, root, "/");
BENCHMARK_CAPTURE(BM_AppPageUrl, query_and_fragment, "/list/42?from=x&q=caf%C3%A9+au+lait&page=2#results");

// Host parsing: plain ASCII names take the short way, the others go through
// the international mapping.
void BM_ParseUrl(benchmark::State& state, const char* text) {
    for (auto _ : state) benchmark::DoNotOptimize(halvorin::Url::parse(text));
}
BENCHMARK_CAPTURE(BM_ParseUrl, ascii_host, "https://Maps.Apps.Halvorin.test/list");
BENCHMARK_CAPTURE(BM_ParseUrl, international_host, "https://caf\xC3\xA9.\xE4\xBE\x8B\xE3\x81\x88.jp/list");
BENCHMARK_CAPTURE(BM_ParseUrl, punycode_host, "https://xn--mnchen-3ya.example/list");

}  // namespace
