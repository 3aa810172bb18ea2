// One request to the bridge endpoint: the window and origin checks, the method,
// the size and UTF-8 checks before admission, then admission itself for a
// window record of "maps", the confirmation prompt and the answer.
//
// Input: one byte of flags (1: the body was over the scheme's cap, 2: the
// person confirms), then the label line, the method line, header lines
// "name:value" up to an empty line, and the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "halvorin/app_host/bridge_endpoint.hpp"
#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;
using halvorin::fuzz::take_line;

using namespace halvorin;
using namespace halvorin::app_host;

constexpr std::string_view kAppsDomain = "apps.halvorin.example";

// Each take_line call shortens the local view, so the calls must follow the order of the input.
// Whatever remains after the headers is the body.
BridgeRequest request_of(std::string_view text, std::uint8_t flags) {
    BridgeRequest request;
    request.body_too_large = (flags & 1) != 0;
    request.label = std::string(take_line(text));
    request.method = std::string(take_line(text));
    while (!text.empty()) {
        const auto line = take_line(text);
        // The empty line is consumed but not stored. If it never comes, the header lines use up
        // the text and the body is empty.
        if (line.empty()) break;
        const auto colon = line.find(':');
        // Splits at the first colon and trims nothing: "a:b:c" gives "a" and "b:c". Without a
        // colon, substr(0, npos) keeps the whole line as the name and the value is empty.
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1)));
    }
    request.body = std::string(text);
    return request;
}

// What admission works on: window records, grants, their two mutexes and a clock. Only "maps" has
// a window record, so a request with another valid label can be tried without one.
struct Shell {
    std::mutex windows_mutex;
    BridgeWindows windows;
    std::mutex grants_mutex;
    // One granted and one denied entry to start with; other capabilities have no recorded answer.
    GrantsMap grants = {{{"maps", "camera"}, GrantState::granted}, {{"maps", "location"}, GrantState::denied}};
    std::uint64_t now_ms = 0;

    Shell() {
        std::vector<std::string> declarations;
        // Declares every capability in the catalogue for "maps", so a lack of declaration does not
        // keep one of them from being tried.
        for (const auto& entry : capability_catalogue()) declarations.push_back("device:" + std::string(entry.name));
        windows.emplace("maps", declared_device_capabilities(std::string(kAppsDomain), "halvorin.example", "maps",
                                                             {0, 3, 4}, Platform::macos, declarations));
    }
};

// Matches the name exactly as spelled, unlike first_origin. The view returned points into the
// response, which must outlive it.
std::optional<std::string_view> header(const BridgeResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// Finds the name in any letter case and stops at the first match, so later Origin headers do not
// count. The view returned points into the request.
std::optional<std::string_view> first_origin(const BridgeRequest& request) {
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        for (char& c : lower) c = ascii_lower(c);
        if (lower == "origin") return value;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1024 * 1024) return 0;
    // Kept across runs, so the clock and any change to windows or grants carry over to the next
    // input.
    static Shell shell;
    const std::uint8_t flags = data[0];
    const BridgeRequest request = request_of(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), flags);

    bool asked = false;
    BridgeEndpoint endpoint;
    endpoint.apps_domain = std::string(kAppsDomain);
    endpoint.page_url = [](std::string_view label) { return "https://" + std::string(label) + "." + std::string(kAppsDomain) + "/"; };
    endpoint.admit = [](std::string_view label, std::string_view body, std::string_view page_url) {
        // The clock moves 5 ms for each admission and never reads real time, so a sequence of
        // inputs can be repeated exactly.
        shell.now_ms += 5;
        return admit_for_window(shell.windows_mutex, shell.windows, shell.grants_mutex, shell.grants, label, body,
                                page_url, shell.now_ms);
    };
    // Stands in for the person: it notes that a prompt was shown and answers from flag 2. The
    // prompt's texts must be valid UTF-8 even when the request supplied parts of them.
    endpoint.confirm = [&](const ConfirmPrompt& prompt) {
        check(utf8::is_valid(prompt.title) && utf8::is_valid(prompt.message));
        asked = true;
        return (flags & 2) != 0;
    };
    endpoint.display_name = [](std::string_view slug) { return std::string(slug); };
    endpoint.notify = [](std::string_view, const std::optional<json::Json>&) { return std::string("granted"); };

    const BridgeResponse response = serve_bridge_request(endpoint, request);
    const auto slug = check_slug(request.label);
    const auto allowed = header(response, "Access-Control-Allow-Origin");
    // A refusal by the outer checks must reveal nothing: no allowed origin, no body, and no prompt
    // shown to the person.
    if (response.status == 403) {
        check(!allowed && response.body.empty() && !asked);
        return 0;
    }
    // Past the outer checks: a window label, and its own origin as the first Origin.
    check(slug.has_value() && allowed == "https://" + *slug + "." + std::string(kAppsDomain));
    // The allowed origin was checked against the label above; here it must also equal what the
    // request sent, byte for byte.
    check(first_origin(request) == allowed);
    switch (response.status) {
        case 204:
            check(response.body.empty());
            break;
        case 405:
            // POST and OPTIONS are the methods the endpoint knows, so neither may be refused as a
            // method.
            check(request.method != "POST" && request.method != "OPTIONS");
            break;
        case 400:
            check(request.method == "POST" && !utf8::is_valid(request.body));
            break;
        case 200: {
            // A 200 does not mean the call succeeded. The boolean "ok" in the reply tells that,
            // and either value passes here, while "id" must be a string in both cases.
            check(request.method == "POST" && !request.body_too_large && utf8::is_valid(request.body));
            auto reply = json::parse_strict(response.body);
            check(reply.ok() && reply->is_object() && reply->at("ok").is_boolean() && reply->at("id").is_string());
            break;
        }
        default:
            check(false);
    }
    return 0;
}
