// Bridge admission of a typical message (read, admit, reply text) beside a plain
// nlohmann parse of the same bytes, and the strict reader alone.

#include <benchmark/benchmark.h>

#include <string>

#include "halvorin/core/bridge.hpp"

namespace {

using halvorin::json::Json;

constexpr const char* kTypical =
    R"({"v":1,"id":"req-0042","cap":"notify.ask","method":"state","args":{"user":"acct_7f3a9c"}})";
// Same envelope as the typical message, but for notify.local, which the admission benchmark
// declares for the window without putting it among the built-in states. It therefore serves as the
// refused case there, while the two parse benchmarks read it like any other text.
constexpr const char* kUpdate = R"({"v":1,"id":"req-0043","cap":"notify.local","method":"show",)"
                                R"("args":{"title":"Tea is ready","body":"Your timer finished"}})";
// The page's host is the slug "notes" under the apps domain, matching the window made below.
constexpr const char* kPage = "https://notes.apps.halvorin.example/index.html";

halvorin::BridgeWindow bench_window() {
    return halvorin::declared_device_capabilities("apps.halvorin.example", "halvorin.example", "notes",
                                                  halvorin::VersionTriple{0, 3, 4}, halvorin::Platform::macos,
                                                  {"device:notify.ask", "device:notify.local"});
}

void BM_BridgePlainParse(benchmark::State& state, const char* body) {
    // The copy into a string is made before the loop, so only the parsing is timed.
    const std::string text = body;
    for (auto _ : state) {
        Json value = Json::parse(text);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK_CAPTURE(BM_BridgePlainParse, typical, kTypical);
BENCHMARK_CAPTURE(BM_BridgePlainParse, refused, kUpdate);

void BM_BridgeStrictParse(benchmark::State& state, const char* body) {
    const std::string text = body;
    for (auto _ : state) {
        auto value = halvorin::json::parse_strict(text);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK_CAPTURE(BM_BridgeStrictParse, typical, kTypical);
BENCHMARK_CAPTURE(BM_BridgeStrictParse, refused, kUpdate);

void BM_BridgeAdmission(benchmark::State& state, const char* body) {
    const std::string text = body;
    auto window = bench_window();
    // Built from notify.ask alone, which is what separates the two messages: both capabilities are
    // declared, but only this one has a built-in state.
    const auto overrides = halvorin::builtin_capability_states({"device:notify.ask"});
    const halvorin::GrantsMap grants;
    for (auto _ : state) {
        // Every iteration uses the same window and the same time, so without the reset the count
        // would grow until the benchmark measured rate refusals instead.
        window.rate_count = 0;  // stay under the rate limit
        auto outcome = halvorin::admit_bridge_request(window, text, kPage, 1, overrides, grants);
        std::string reply;
        // An admitted request still needs its reply written, while a refusal already carries the
        // finished text. Both paths thus end with a reply string, and their times can be compared.
        if (auto* request = std::get_if<halvorin::AdmittedRequest>(&outcome)) {
            reply = halvorin::bridge_ok_reply(request->v, request->id, Json{{"state", "pending"}});
        } else if (auto* refusal = std::get_if<halvorin::BridgeRefusal>(&outcome)) {
            reply = std::move(refusal->reply);
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK_CAPTURE(BM_BridgeAdmission, typical, kTypical);
BENCHMARK_CAPTURE(BM_BridgeAdmission, refused, kUpdate);

}  // namespace
