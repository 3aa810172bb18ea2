/*
 * Tests the path of a page's message into the shell: reading the raw request, admitting, refusing
 * or dropping it for a window, and the exact text of replies. The Admission fixture holds a
 * window, state overrides and grants that are passed to each admission, so a test steers the
 * outcome by changing them, and the rate counters carry over between calls of one test. Refusals
 * are compared as whole reply strings. The order of the admission steps is pinned too, by requests
 * that would fail several steps and must get the answer of the earliest.
 */
#include "halvorin/core/bridge.hpp"

#include <gtest/gtest.h>

namespace halvorin {
namespace {

// The host is the slug followed by the apps domain used in make_window, so admission takes it for
// the window's own page; the path and query do not prevent that.
constexpr const char* kPageUrl = "https://notes.apps.halvorin.example/index.html?x=1";

// On the default macOS 0.3.4 the declared names behave differently: notify.ask can be admitted,
// notify.local needs a newer shell and nfc has no support. badge, microphone and location stay
// undeclared, and tests below rely on that.
BridgeWindow make_window(VersionTriple version = {0, 3, 4}, Platform platform = Platform::macos) {
    return declared_device_capabilities(
        "apps.halvorin.example", "halvorin.example", "notes", version, platform,
        {"device:notify.ask", "device:notify.local", "device:nfc", "device:camera", "device:clipboard",
         "device:print", "device:speechRecognition"});
}

// What admission gave, flattened for comparison.
struct Seen {
    enum Kind { dropped, refused, admitted } kind;
    std::string reply;  // refusal text
    std::optional<AdmittedRequest> request;
};

// Takes the outcome by value so the admitted request can be moved out. The final std::get throws
// if the variant holds anything else, so an unexpected alternative cannot pass as admitted.
Seen see(AdmissionOutcome outcome) {
    if (std::holds_alternative<BridgeDropped>(outcome)) return {Seen::dropped, {}, {}};
    if (auto* refusal = std::get_if<BridgeRefusal>(&outcome)) return {Seen::refused, refusal->reply, {}};
    return {Seen::admitted, {}, std::get<AdmittedRequest>(std::move(outcome))};
}

// Builds the expected reply by hand instead of with the JSON writer, so a fault in the writer
// cannot hide itself. Members stand in sorted order: error, id, ok, v. Arguments are not escaped,
// so pass only text that needs no escaping.
std::string refusal(std::uint32_t v, std::string_view id, std::string_view code, std::string_view message) {
    return std::string(R"({"error":{"code":")") + std::string(code) + R"(","message":")" + std::string(message) +
           R"("},"id":")" + std::string(id) + R"(","ok":false,"v":)" + std::to_string(v) + "}";
}

class Admission : public ::testing::Test {
protected:
    // Each call may change the window's rate counters. With now_ms left at 0 all calls of a test
    // fall into the same rate window, so tests that need another one pass a time.
    Seen admit(std::string_view body, std::uint64_t now_ms = 0, std::string_view page = kPageUrl) {
        return see(admit_bridge_request(window, body, page, now_ms, overrides, grants));
    }

    BridgeWindow window = make_window();
    // Without this override notify.ask would be disabled and the plain admission cases would be
    // refused.
    CapabilityStates overrides = builtin_capability_states({"device:notify.ask"});
    GrantsMap grants;
};

TEST(BridgeReplies, AreCompactWithSortedMembers) {
    EXPECT_EQ(bridge_error_reply(1, "a1", BridgeErrorCode::busy, "too many requests"),
              R"({"error":{"code":"busy","message":"too many requests"},"id":"a1","ok":false,"v":1})");
    // Members go in as state, b, a and come out as a, b, state; the nested object is sorted as
    // well.
    EXPECT_EQ(bridge_ok_reply(7, "x", json::Json{{"state", "pending"}, {"b", 2}, {"a", {{"z", 1}, {"c", nullptr}}}}),
              R"({"id":"x","ok":true,"result":{"a":{"c":null,"z":1},"b":2,"state":"pending"},"v":7})");
    // Uses the largest 32-bit v, and an id and a message that both need escaping.
    EXPECT_EQ(bridge_error_reply(4294967295u, "q\"", BridgeErrorCode::failed, "a\nb"),
              R"({"error":{"code":"failed","message":"a\nb"},"id":"q\"","ok":false,"v":4294967295})");
}

TEST(BridgeReplies, ResultIsWrittenAsTheSharedWriterWritesIt) {
    using json::Json;
    // Values where a second writer could easily drift from the shared one: integer limits,
    // negative zero, control characters, bytes that are not UTF-8, an empty key, binary data and
    // empty containers.
    const Json results[] = {
        nullptr,
        true,
        Json::object(),
        Json::array(),
        Json{{"n", -12}, {"u", UINT64_MAX}, {"i", INT64_MIN}, {"f", 0.5}, {"g", -0.0}, {"big", 1e300}},
        Json{{"text", "caf\u00e9 \"q\" \\ \t\x01\x7f"}, {"bad", "\xff\xfe"}, {"", ""}},
        Json{{"list", {1, "two", nullptr, false, Json::array(), Json::object(), {{"k", {3.25, "x"}}}}}},
        Json::binary({1, 2, 3}),
        "plain",
        7,
    };
    for (const Json& result : results) {
        // Only the result part comes from dump_compact; the frame around it is literal, so both
        // the frame and the embedded value are checked.
        EXPECT_EQ(bridge_ok_reply(1, "a1", result),
                  R"({"id":"a1","ok":true,"result":)" + json::dump_compact(result) + R"(,"v":1})");
    }
}

TEST(BridgeReplies, CodeTexts) {
    const std::pair<BridgeErrorCode, const char*> cases[] = {
        {BridgeErrorCode::unsupported, "unsupported"},
        {BridgeErrorCode::invalid_argument, "invalid_argument"},
        {BridgeErrorCode::too_large, "too_large"},
        {BridgeErrorCode::busy, "busy"},
        {BridgeErrorCode::denied, "denied"},
        {BridgeErrorCode::needs_permission, "needs_permission"},
        {BridgeErrorCode::needs_update, "needs_update"},
        {BridgeErrorCode::disabled, "disabled"},
        {BridgeErrorCode::refused_by_store, "refused_by_store"},
        {BridgeErrorCode::unsupported_device, "unsupported_device"},
        {BridgeErrorCode::unsupported_platform, "unsupported_platform"},
        {BridgeErrorCode::not_declared, "not_declared"},
        {BridgeErrorCode::needs_user_activation, "needs_user_activation"},
        {BridgeErrorCode::cancelled, "cancelled"},
        {BridgeErrorCode::failed, "failed"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Pins the numeric value of each code to its place in the list, so an enumerator added in
        // the middle or a reordering fails here.
        EXPECT_EQ(static_cast<std::size_t>(cases[i].first), i);
        EXPECT_EQ(bridge_error_code_text(cases[i].first), cases[i].second);
    }
}

// The array form is positional: v, id, cap, method, then optional args and activation. Object
// members may come in any order, and JSON whitespace around either form is accepted.
TEST(RawRequests, ArrayAndObjectFormsAreTheSameMessage) {
    for (const char* body : {
             R"([1,"a1","notify.ask","state"])",
             R"({"v":1,"id":"a1","cap":"notify.ask","method":"state"})",
             R"({"method":"state","cap":"notify.ask","id":"a1","v":1})",
             " \t\r\n[1,\"a1\",\"notify.ask\",\"state\",null,false] \n",
             R"({"v":1,"id":"a1","cap":"notify.ask","method":"state","args":null,"activation":false})",
         }) {
        auto request = read_raw_request(body);
        ASSERT_TRUE(request) << body;
        EXPECT_EQ(request->v, 1u);
        EXPECT_EQ(request->id, "a1");
        EXPECT_EQ(request->cap, "notify.ask");
        EXPECT_EQ(request->method, "state");
        // An explicit null for args reads the same as leaving args out.
        EXPECT_FALSE(request->args) << body;
        EXPECT_FALSE(request->activation);
    }
    // With all six items given, the empty array inside args has to survive and activation has to
    // be true.
    auto full = read_raw_request(R"([2,"b","nfc","write",{"records":[]},true])");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->v, 2u);
    ASSERT_TRUE(full->args);
    EXPECT_EQ(*full->args, (json::Json{{"records", json::Json::array()}}));
    EXPECT_TRUE(full->activation);
}

// Each body breaks one rule or is no request at all. v must be an integer literal from 0 to
// 4294967295, so text, 1.0 and -1 fail; unknown, missing and repeated members fail too. Null is
// allowed for args but not for activation, and a form feed is not JSON whitespace.
TEST(RawRequests, RefusesWhatIsNoRawRequest) {
    for (const char* body : {
             "", "   ", "null", "\"x\"", "1",
             R"([1,"a1","notify.ask"])",                       // too few
             R"([1,"a1","notify.ask","state",null,false,1])",  // too many
             R"({"v":1,"id":"a1","cap":"notify.ask"})",         // missing method
             R"({"v":1,"id":"a1","cap":"notify.ask","method":"state","x":1})",
             R"({"v":1,"v":1,"id":"a1","cap":"notify.ask","method":"state"})",
             R"({"v":"1","id":"a1","cap":"notify.ask","method":"state"})",
             R"({"v":1.0,"id":"a1","cap":"notify.ask","method":"state"})",
             R"({"v":-1,"id":"a1","cap":"notify.ask","method":"state"})",
             R"({"v":4294967296,"id":"a1","cap":"notify.ask","method":"state"})",
             R"({"v":1,"id":7,"cap":"notify.ask","method":"state"})",
             R"({"v":1,"id":"a1","cap":"notify.ask","method":"state","activation":null})",
             R"({"v":1,"id":"a1","cap":"notify.ask","method":"state","activation":1})",
             R"({"v":1,"id":"a1","cap":"notify.ask","method":"state"} x)",
             R"({"v":1,"id":"a1","cap":"notify.ask","method":"state"}{})",
             "\f[1,\"a1\",\"notify.ask\",\"state\"]",
         }) {
        EXPECT_FALSE(read_raw_request(body)) << body;
    }
    // A NUL byte ends the text for the library: the prefix must not pass as the message.
    const std::string request = R"({"v":1,"id":"a","cap":"c","method":"m","args":{}})";
    // Shows that the text is accepted without the NUL, so the two refusals after it are due to the
    // NUL alone.
    EXPECT_TRUE(read_raw_request(request));
    EXPECT_FALSE(read_raw_request(request + std::string(1, '\0') + "garbage"));
    EXPECT_FALSE(read_raw_request(request + std::string(1, '\0')));
    // The largest v that fits; the list above refuses the next number up.
    EXPECT_TRUE(read_raw_request(R"({"v":4294967295,"id":"a1","cap":"c","method":"m"})"));
}

TEST(RawRequests, ArgsFollowTheStrictRulesAtTheirDepth) {
    const std::string head = R"({"v":1,"id":"a1","cap":"c","method":"m","args":)";
    // nested(2) gives [[]], so the argument is the number of array levels.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The outer object counts toward the depth limit.
    EXPECT_TRUE(read_raw_request(head + nested(json::kMaxDepth - 1) + "}"));
    // kMaxDepth arrays inside the outer object are one level too many.
    EXPECT_FALSE(read_raw_request(head + nested(json::kMaxDepth) + "}"));
    // The outer array of the positional form counts as a level in the same way.
    EXPECT_TRUE(read_raw_request("[1,\"a1\",\"c\",\"m\"," + nested(json::kMaxDepth - 1) + ",true]"));
    EXPECT_FALSE(read_raw_request("[1,\"a1\",\"c\",\"m\"," + nested(json::kMaxDepth) + ",true]"));

    // Strictness reaches inside args: a repeated key is refused at any depth, as are a lone
    // surrogate and a number too large for a double.
    for (const char* args : {R"({"k":1,"k":2})", R"([{"a":{"b":0,"b":0}}])", R"("\ud800")", "1e400"}) {
        EXPECT_FALSE(read_raw_request(head + args + "}")) << args;
    }
    // Values that must arrive unchanged, with their number type: -0 stays a floating-point
    // negative zero and -5 stays an integer.
    const std::pair<const char*, json::Json> kept[] = {
        {"-0", json::Json(-0.0)},
        {"-5", json::Json(-5)},
        {"2.5", json::Json(2.5)},
        {"\"t\"", json::Json("t")},
        {"false", json::Json(false)},
        {R"({"b":[1,{"c":null}],"a":{}})", json::Json{{"a", json::Json::object()}, {"b", {1, {{"c", nullptr}}}}}},
    };
    for (const auto& [args, value] : kept) {
        auto request = read_raw_request(head + args + R"(,"activation":true})");
        ASSERT_TRUE(request) << args;
        ASSERT_TRUE(request->args) << args;
        EXPECT_EQ(json::dump_compact(*request->args), json::dump_compact(value)) << args;
        // The dump compares the written value; the type check also tells how it is stored.
        EXPECT_EQ(request->args->type(), value.type()) << args;
        EXPECT_TRUE(request->activation);
    }
}

// Arrays and objects are refused in place of v, id, cap or activation. Repeating args or
// activation fails as well. In the last body the args are fine, and it is the seventh item that
// makes it fail.
TEST(RawRequests, OnlyArgsMayHoldAContainer) {
    for (const char* body : {
             R"({"v":[1],"id":"a1","cap":"c","method":"m"})",
             R"({"v":1,"id":{"x":"a1"},"cap":"c","method":"m"})",
             R"([1,"a1",["c"],"m"])",
             R"([1,"a1","c","m",{},[true]])",
             R"({"v":1,"id":"a1","cap":"c","method":"m","args":{},"args":{}})",
             R"({"v":1,"id":"a1","cap":"c","method":"m","activation":true,"activation":true})",
             R"([1,"a1","c","m",{"v":2},false,{}])",
         }) {
        EXPECT_FALSE(read_raw_request(body)) << body;
    }
}

// An id has 1 to 64 characters, each an ASCII letter, a digit, an underscore or a hyphen; 64
// passes and 65 does not.
TEST(BridgeIds, FollowTheRule) {
    EXPECT_TRUE(is_bridge_id("a"));
    EXPECT_TRUE(is_bridge_id("Az09_-"));
    EXPECT_TRUE(is_bridge_id(std::string(64, 'x')));
    EXPECT_FALSE(is_bridge_id(""));
    EXPECT_FALSE(is_bridge_id(std::string(65, 'x')));
    EXPECT_FALSE(is_bridge_id("a.b"));
    EXPECT_FALSE(is_bridge_id("a b"));
    EXPECT_FALSE(is_bridge_id("caf\xc3\xa9"));
}

TEST_F(Admission, AdmitsADeclaredNotifyAsk) {
    auto seen = admit(R"({"v":1,"id":"a1","cap":"notify.ask","method":"state","args":{"user":"u1"}})");
    ASSERT_EQ(seen.kind, Seen::admitted);
    const auto& request = *seen.request;
    EXPECT_EQ(request.id, "a1");
    // The slug comes from the window; the body has no member for it.
    EXPECT_EQ(request.slug, "notes");
    EXPECT_EQ(request.method, "state");
    ASSERT_TRUE(request.args);
    EXPECT_EQ(*request.args, (json::Json{{"user", "u1"}}));
    // Asserted before use, because the capability is a pointer.
    ASSERT_NE(request.capability, nullptr);
    EXPECT_EQ(request.capability->name, "notify.ask");
    EXPECT_EQ(request.v, 1u);
    EXPECT_FALSE(request.needs_tap);
}

TEST_F(Admission, DropsForeignPagesBadIdsAndOversizedBodies) {
    const std::string ok = R"([1,"a1","notify.ask","state"])";
    // Each page differs from the window's origin in one respect: it is empty, or has another app's
    // host, a port, plain http, a host in capitals or a user part. The message itself is valid, so
    // the page alone causes the drop.
    for (const char* page : {"", "https://other.apps.halvorin.example/", "https://notes.apps.halvorin.example:8443/",
                             "http://notes.apps.halvorin.example/", "https://NOTES.apps.halvorin.example/",
                             "https://u@notes.apps.halvorin.example/"}) {
        EXPECT_EQ(admit(ok, 0, page).kind, Seen::dropped) << page;
    }
    // These messages are well formed but their ids are empty, contain a dot or have 65 characters.
    // An id that breaks the rule is not echoed, so they are dropped without a reply.
    for (const char* body : {R"([1,"","notify.ask","state"])", R"([1,"a.b","notify.ask","state"])",
                             R"({"v":1,"id":"12345678901234567890123456789012345678901234567890123456789012345",)"
                             R"("cap":"notify.ask","method":"state"})"}) {
        EXPECT_EQ(admit(body).kind, Seen::dropped) << body;
    }
    EXPECT_EQ(window.rate_count, 0u);  // none of these reached the rate window

    // A page seen on its origin once does not let another page in.
    EXPECT_EQ(admit(ok).kind, Seen::admitted);
    EXPECT_EQ(admit(ok, 0, "https://other.apps.halvorin.example/index.html").kind, Seen::dropped);
    EXPECT_EQ(admit(ok, 0, "").kind, Seen::dropped);
    EXPECT_EQ(admit(ok).kind, Seen::admitted);

    // Pads with trailing spaces, which leave the message valid, so the size is all that changes.
    std::string exact = ok + std::string(kMaxBridgeBodyBytes - ok.size(), ' ');
    ASSERT_EQ(exact.size(), 786'432u);
    EXPECT_EQ(admit(exact).kind, Seen::admitted);
    // One byte over the limit is enough to drop a body that was admitted a moment before.
    EXPECT_EQ(admit(exact + " ").kind, Seen::dropped);
}

// A malformed body still gets a reply when it is one complete JSON object whose top level gives a
// valid v and id; otherwise it is dropped. Values inside nested objects are ignored, which is why
// the x and the dot in nested do no harm. When a member is repeated the last one decides: v 3
// followed by v 1 is answered with 1, while 1 followed by the text "1" leaves no usable v.
TEST_F(Admission, MalformedBodiesEchoAUsableVAndId) {
    const std::string malformed = refusal(1, "a1", "invalid_argument", "malformed request");
    struct Case {
        std::string body;
        // nullopt stands for a body that must be dropped without a reply.
        std::optional<std::string> reply;
    };
    const Case cases[] = {
        {R"({"v":1,"id":"a1","cap":"notify.ask","method":"state","x":1})", malformed},
        {R"({"v":1,"v":1,"id":"a1","cap":"notify.ask","method":"state"})", malformed},
        {R"({"v":1,"id":"a1"})", malformed},
        {R"({"v":3,"id":"a1","v":1})", malformed},  // the last member given counts
        {R"({"v":1,"id":"a1","cap":7,"method":"state","nested":{"v":"x","id":"."}})", malformed},
        {R"({"v":7,"id":"zz","activation":"yes","cap":"notify.ask","method":"state"})",
         refusal(7, "zz", "invalid_argument", "malformed request")},
        {R"({"v":4294967296,"id":"a1","cap":"notify.ask","method":"state"})", std::nullopt},
        {R"({"v":-1,"id":"a1"})", std::nullopt},
        {R"({"v":1.0,"id":"a1"})", std::nullopt},
        {R"({"v":1,"id":"a.1"})", std::nullopt},
        {R"({"v":1,"id":"a1","v":"1"})", std::nullopt},
        {R"({"v":1,"id":["a1"]})", std::nullopt},
        {R"({"v":1})", std::nullopt},
        {R"([1,"a1","notify.ask"])", std::nullopt},  // arrays never get a reply
        {R"({"v":1,"id":"a1","cap":"notify.ask","method":"state"} trailing)", std::nullopt},
        {R"({"v":1,"id":"a1",)", std::nullopt},
        {"\"text\"", std::nullopt},
        {"\xEF\xBB\xBF{\"v\":1,\"id\":\"a1\"}", std::nullopt},
        {std::string(R"({"v":1,"id":"a1","cap":"notify.ask","method":"state"})") + std::string(1, '\0') + "x",
         std::nullopt},
        {std::string(R"({"v":1,"id":"a1","x":1})") + std::string(1, '\0'), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto seen = admit(c.body);
        if (c.reply) {
            EXPECT_EQ(seen.kind, Seen::refused) << c.body;
            EXPECT_EQ(seen.reply, *c.reply) << c.body;
        } else {
            EXPECT_EQ(seen.kind, Seen::dropped) << c.body;
        }
    }
    // Neither the refused nor the dropped bodies above used up any of the rate limit.
    EXPECT_EQ(window.rate_count, 0u);
}

TEST_F(Admission, DeeplyNestedBodiesAreRefusedWithoutHarm) {
    // v and id come before the nesting, yet the body must be dropped and not answered as
    // malformed. 100,000 levels would also exhaust the stack of a reader that recursed without a
    // limit.
    std::string deep = R"({"v":1,"id":"a1","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    EXPECT_EQ(admit(deep).kind, Seen::dropped);
}

TEST_F(Admission, RateWindowCountsEveryMessageThatReachesIt) {
    const std::string unknown = R"([1,"a1","nothing","x"])";  // refused after the rate step
    // Uses up the limit of 300 with messages that are refused later, which shows that a refusal
    // after the rate step counts as much as an admission.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(admit(unknown, 5'000).kind, Seen::refused);
    }
    // At 9,999 the first window is still open, so this valid message, the 301st, is refused as
    // busy.
    auto busy = admit(R"([1,"a1","notify.ask","state"])", 9'999);
    EXPECT_EQ(busy.kind, Seen::refused);
    EXPECT_EQ(busy.reply, R"({"error":{"code":"busy","message":"too many requests"},"id":"a1","ok":false,"v":1})");
    // The message refused as busy does not raise the count.
    EXPECT_EQ(window.rate_count, 300u);
    EXPECT_EQ(window.rate_window_start_ms, 0u);  // a record's first window starts at 0

    // 10,000 ms after the window start a new window opens.
    EXPECT_EQ(admit(R"([1,"a1","notify.ask","state"])", 10'000).kind, Seen::admitted);
    EXPECT_EQ(window.rate_window_start_ms, 10'000u);
    // The message that opens the new window is counted as its first.
    EXPECT_EQ(window.rate_count, 1u);
}

// The window is already full, so admission is possible only if the earlier time opens a new
// window. The start then moves back to 49,999 and the count begins again at 1.
TEST_F(Admission, ATimeBeforeTheWindowStartOpensANewWindow) {
    window.rate_window_start_ms = 50'000;
    window.rate_count = 300;
    EXPECT_EQ(admit(R"([1,"a1","notify.ask","state"])", 49'999).kind, Seen::admitted);
    EXPECT_EQ(window.rate_window_start_ms, 49'999u);
    EXPECT_EQ(window.rate_count, 1u);
}

// The cases follow the order of the steps: protocol version, known capability, known method,
// declaration, platform support, minimum shell version. A request that fails several steps gets
// the first answer: badge is undeclared and also needs a newer shell, but the reply is
// not_declared. appWindow exists in the catalogue, yet as a row that cannot be declared it is
// answered as unknown. Refusals echo the v they were sent, even 0 or 2.
TEST_F(Admission, RefusesStepByStepOnMacosAtZeroThreeFour) {
    struct Case {
        const char* body;
        std::string reply;
    };
    const Case cases[] = {
        {R"([2,"a1","notify.ask","state"])", refusal(2, "a1", "unsupported", "unsupported bridge protocol")},
        {R"([0,"a1","notify.ask","state"])", refusal(0, "a1", "unsupported", "unsupported bridge protocol")},
        {R"([1,"a1","appWindow","x"])", refusal(1, "a1", "unsupported", "unknown capability")},
        {R"([1,"a1","Notify.ask","state"])", refusal(1, "a1", "unsupported", "unknown capability")},
        {R"([1,"a1","camera","start"])", refusal(1, "a1", "invalid_argument", "unknown method")},
        {R"([1,"a1","notify.ask","State"])", refusal(1, "a1", "invalid_argument", "unknown method")},
        {R"([1,"a1","badge","set"])",
         refusal(1, "a1", "not_declared", "the app did not declare this capability")},
        {R"([1,"a1","nfc","read",null,true])", refusal(1, "a1", "unsupported_platform", "not on this system")},
        {R"([1,"a1","notify.local","show"])", refusal(1, "a1", "needs_update", "update Halvorin")},
    };
    for (const auto& c : cases) {
        auto seen = admit(c.body);
        EXPECT_EQ(seen.kind, Seen::refused) << c.body;
        EXPECT_EQ(seen.reply, c.reply) << c.body;
    }
    // The refusals before it leave the window usable: the next valid request is admitted.
    EXPECT_EQ(admit(R"([1,"a1","notify.ask","ask"])").kind, Seen::admitted);
}

TEST_F(Admission, LaterStepsOnANewerShell) {
    // Version 1.0.0 passes the minimum version step that stopped notify.local at 0.3.4, so the
    // steps after it can be reached.
    window = make_window({1, 0, 0});
    // Without an override every bridge capability is disabled.
    auto disabled = admit(R"([1,"a1","notify.local","show"])");
    EXPECT_EQ(disabled.reply, refusal(1, "a1", "disabled", "not available"));

    // These states end in a code of the same name with one shared message. ready, needs_permission
    // and download are not here, because they let the request go on to the tap and grant steps.
    const std::pair<CapabilityState, const char*> refused_states[] = {
        {CapabilityState::denied, "denied"},
        {CapabilityState::unsupported_device, "unsupported_device"},
        {CapabilityState::unsupported_platform, "unsupported_platform"},
        {CapabilityState::refused_by_store, "refused_by_store"},
        {CapabilityState::disabled, "disabled"},
    };
    for (const auto& [state, code] : refused_states) {
        overrides = {{"notify.local", state}};
        EXPECT_EQ(admit(R"([1,"a1","notify.local","show"])").reply, refusal(1, "a1", code, "not available")) << code;
    }

    // A tap pair needs activation.
    overrides = {{"print", CapabilityState::ready}};
    // The array has no activation item, which counts as false.
    EXPECT_EQ(admit(R"([1,"a1","print","print"])").reply,
              refusal(1, "a1", "needs_user_activation", "needs a tap"));
    auto tapped = admit(R"({"v":1,"id":"a1","cap":"print","method":"print","activation":true})");
    ASSERT_EQ(tapped.kind, Seen::admitted);
    // The admitted request still records that its method was one that needs a tap.
    EXPECT_TRUE(tapped.request->needs_tap);

    // Rows with permissions need the person's grant.
    for (auto state : {CapabilityState::ready, CapabilityState::needs_permission, CapabilityState::download}) {
        // All three states lead to the same replies, so from here on only the stored grant
        // decides.
        overrides = {{"speechRecognition", state}};
        // The previous round ends with a grant, which would otherwise hide the needs_permission
        // reply.
        grants.clear();
        EXPECT_EQ(admit(R"([1,"a1","speechRecognition","start"])").reply,
                  refusal(1, "a1", "needs_permission", "needs the person's permission"));
        // Grants are keyed by slug and capability, in that order.
        grants[{"notes", "speechRecognition"}] = GrantState::denied;
        EXPECT_EQ(admit(R"([1,"a1","speechRecognition","start"])").reply,
                  refusal(1, "a1", "denied", "the person said no"));
        grants[{"notes", "speechRecognition"}] = GrantState::granted;
        EXPECT_EQ(admit(R"([1,"a1","speechRecognition","start"])").kind, Seen::admitted);
    }
    // Another app's grant does not count.
    grants = {{{"other", "speechRecognition"}, GrantState::granted}};
    // overrides still holds the state from the last round of the loop, so the missing grant for
    // notes is what causes the refusal.
    EXPECT_EQ(admit(R"([1,"a1","speechRecognition","stop"])").reply,
              refusal(1, "a1", "needs_permission", "needs the person's permission"));
}

// Both the tap and the grant are missing at first, and the reply names the tap. Once activation is
// given, the missing grant is reported.
TEST_F(Admission, TapComesBeforeTheGrant) {
    // Uses iOS because nfc has no support on macOS and would be refused before either step.
    window = make_window({1, 0, 0}, Platform::ios);
    window.declared.insert("nfc");
    overrides = {{"nfc", CapabilityState::ready}};
    EXPECT_EQ(admit(R"([1,"a1","nfc","write"])").reply, refusal(1, "a1", "needs_user_activation", "needs a tap"));
    EXPECT_EQ(admit(R"([1,"a1","nfc","write",null,true])").reply,
              refusal(1, "a1", "needs_permission", "needs the person's permission"));
}

TEST(Taps, PairsThatNeedActivation) {
    for (auto [cap, method] : {std::pair{"share", "share"}, {"print", "print"}, {"contacts", "pick"},
                               {"fullscreen", "enter"}, {"fullscreen", "lockOrientation"}, {"nfc", "read"},
                               {"nfc", "write"}}) {
        EXPECT_TRUE(is_tap_pair(cap, method)) << cap << " " << method;
    }
    // The pair counts, not the capability alone: entering fullscreen needs a tap and leaving it
    // does not. print with the method of share is no pair either.
    EXPECT_FALSE(is_tap_pair("fullscreen", "exit"));
    EXPECT_FALSE(is_tap_pair("notify.ask", "ask"));
    EXPECT_FALSE(is_tap_pair("print", "share"));
}

// The map stores only granted and denied; unset is the answer for a pair that is absent, including
// one stored under another app's slug.
TEST(Grants, LookupAnswersUnsetForAbsentPairs) {
    GrantsMap grants = {{{"notes", "camera"}, GrantState::granted}, {{"notes", "microphone"}, GrantState::denied}};
    EXPECT_EQ(lookup_grant(grants, "notes", "camera"), GrantDecision::granted);
    EXPECT_EQ(lookup_grant(grants, "notes", "microphone"), GrantDecision::denied);
    EXPECT_EQ(lookup_grant(grants, "notes", "location"), GrantDecision::unset);
    EXPECT_EQ(lookup_grant(grants, "other", "camera"), GrantDecision::unset);
    // Pins the number behind unset, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(GrantDecision::unset), 2);
}

TEST(WebPermissions, DecideByDeclarationSupportAndGrant) {
    auto window = make_window();  // declares camera and clipboard, not microphone or location
    GrantsMap grants;
    // clipboard-read is granted by the declaration alone, with no entry in grants.
    EXPECT_EQ(decide_web_permission(window, "clipboard-read", grants), GrantDecision::granted);
    // A declared camera without a stored answer is unset rather than denied, which leaves the
    // question open for the person.
    EXPECT_EQ(decide_web_permission(window, "camera", grants), GrantDecision::unset);
    // Without a declaration the answer is denied, not unset.
    EXPECT_EQ(decide_web_permission(window, "microphone", grants), GrantDecision::denied);
    EXPECT_EQ(decide_web_permission(window, "geolocation", grants), GrantDecision::denied);
    EXPECT_EQ(decide_web_permission(window, "notifications", grants), GrantDecision::denied);
    // Denied although clipboard is declared: the declaration covers reading only.
    EXPECT_EQ(decide_web_permission(window, "clipboard-write", grants), GrantDecision::denied);
    grants[{"notes", "camera"}] = GrantState::granted;
    EXPECT_EQ(decide_web_permission(window, "camera", grants), GrantDecision::granted);
    // The stored answer is looked up at each call, so changing the entry changes the decision at
    // once.
    grants[{"notes", "camera"}] = GrantState::denied;
    EXPECT_EQ(decide_web_permission(window, "camera", grants), GrantDecision::denied);

    // geolocation is the web's name for the capability called location here, and both the
    // declaration and the grant use location.
    window.declared.insert("location");
    grants[{"notes", "location"}] = GrantState::granted;
    EXPECT_EQ(decide_web_permission(window, "geolocation", grants), GrantDecision::granted);

    auto no_camera = declared_device_capabilities("apps.halvorin.example", "halvorin.example", "notes", {0, 3, 4},
                                                  Platform::macos, {"device:clipboard"});
    EXPECT_EQ(decide_web_permission(no_camera, "camera", grants), GrantDecision::denied);
    // clipboard-read is still granted in a window that declares nothing else.
    EXPECT_EQ(decide_web_permission(no_camera, "clipboard-read", grants), GrantDecision::granted);
}

TEST(SortedSetItems, AscendingBytes) {
    // Compares bytes, not letters of a language: Z is 0x5A and a is 0x61, so Zeta comes first.
    EXPECT_EQ(sorted_set_items(CapabilityNames{"notify.ask", "Zeta", "camera", "ai.ocr"}),
              (std::vector<std::string>{"Zeta", "ai.ocr", "camera", "notify.ask"}));
    EXPECT_TRUE(sorted_set_items({}).empty());
}

}  // namespace
}  // namespace halvorin
