// Bridge reader and admission on arbitrary bodies: no crash, and every reply is
// a well-formed refusal or success text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "halvorin/core/bridge.hpp"
#include "halvorin/core/device_args.hpp"
#include "halvorin/core/nfc.hpp"

namespace {

using namespace halvorin;

// Discards every script, so notify requests can be handled with no page behind them.
class NullSink : public ScriptSink {
public:
    void evaluate(std::string_view) override {}
};

void expect(bool condition) {
    if (!condition) std::abort();
}

// The order matters: the parse result and the object type are checked before any member is read. A
// refusal must also carry a string code and a string message under "error".
void check_reply(const std::string& reply, bool ok) {
    auto parsed = json::parse_strict(reply);
    expect(parsed.ok());
    expect(parsed->is_object());
    expect(parsed->at("ok") == ok);
    expect(json::as_u32(parsed->at("v")).has_value());
    expect(parsed->at("id").is_string());
    if (!ok) expect(parsed->at("error").at("code").is_string() && parsed->at("error").at("message").is_string());
}

// Declares the whole catalogue, each name with the "device:" prefix ("nfc" becomes "device:nfc"),
// so the two windows built here differ only in version and platform.
BridgeWindow window_for(VersionTriple version, Platform platform) {
    std::vector<std::string> declarations;
    for (const auto& entry : capability_catalogue()) declarations.push_back("device:" + std::string(entry.name));
    return declared_device_capabilities("apps.halvorin.example", "halvorin.example", "notes", version, platform,
                                        declarations);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The statics below are built on the first input and live through the whole run. The windows,
    // clock and notify state carry over, so a result can depend on earlier inputs as well as the
    // current one.
    static BridgeWindow shipped = window_for({0, 3, 4}, Platform::macos);
    static BridgeWindow newer = window_for({1, 0, 0}, Platform::ios);
    static const CapabilityStates shipped_states = builtin_capability_states({"device:notify.ask"});
    static CapabilityStates ready_states = [] {
        CapabilityStates states;
        for (const auto& entry : capability_catalogue()) states.emplace(entry.name, CapabilityState::ready);
        return states;
    }();
    static const GrantsMap grants = {{{"notes", "nfc"}, GrantState::granted},
                                     {{"notes", "camera"}, GrantState::denied}};
    static std::uint64_t now_ms = 0;
    static std::mutex mutex;
    static NotifyReport report;
    static bool wants_refresh = false;
    static NullSink sink;

    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto raw = read_raw_request(body);
    // Arguments that are present are never JSON null: the reader has to report a null as no
    // arguments at all.
    if (raw) expect(raw->args.has_value() == (raw->args && !raw->args->is_null()));

    // Time moves 7 ms per input and never back; both windows see the same time for one input.
    now_ms += 7;
    for (auto* window : {&shipped, &newer}) {
        // Chosen by address: the first window runs with the built-in states, the second with every
        // capability ready.
        const auto& states = window == &shipped ? shipped_states : ready_states;
        auto outcome = admit_bridge_request(*window, body, "https://notes.apps.halvorin.example/", now_ms, states,
                                            grants);
        if (auto* refusal = std::get_if<BridgeRefusal>(&outcome)) check_reply(refusal->reply, false);
        if (auto* request = std::get_if<AdmittedRequest>(&outcome)) {
            // Admission may not accept a body that the raw reader rejected. The capability pointer
            // is checked here because the next line dereferences it.
            expect(raw.has_value() && request->capability != nullptr && is_bridge_id(request->id));
            if (request->capability->name == "notify.ask") {
                auto state = handle_notify_request(NotifyBook{mutex, report, wants_refresh}, sink, request->method,
                                                   request->args, MonoTime{} + std::chrono::milliseconds(now_ms));
                check_reply(bridge_ok_reply(request->v, request->id, json::Json{{"state", notify_state_text(state)}}),
                            true);
            } else {
                // Every admitted request other than notify.ask lands here, and its reply must be a
                // refusal, even with the nfc grant in place.
                check_reply(handle_nfc_request(*request), false);
            }
        }
    }
    return 0;
}
