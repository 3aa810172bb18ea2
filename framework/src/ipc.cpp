// Serving built-in pages and the command channel of those pages.

#include <cstdio>

#include "app_core.hpp"

namespace halvorin::framework {

namespace {

// Takes both letter cases and returns -1 for anything else, so percent_decode can test the sign to
// spot a bad digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%XX" into the byte it names and copies the rest as is, so "a%2Fb" becomes "a/b" and "+"
// stays "+". A broken escape fails the whole text instead of passing through. The result may hold
// a zero byte, which serve_asset tests for afterwards.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the "%". In "%41" at i = 0 the test is 2 >= 3 and decoding
        // goes on; in "%4" it is 2 >= 2 and the text is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// The path of a URL on a "<scheme>://localhost" origin, without query or fragment.
std::optional<std::string_view> local_path(std::string_view url, std::string_view origin) {
    // substr clamps its length, so a URL shorter than the origin compares unequal instead of
    // throwing.
    if (url.substr(0, origin.size()) != origin) return std::nullopt;
    auto rest = url.substr(origin.size());
    auto end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    // The view points into the caller's URL and is still percent-encoded. It may be empty or lack
    // a leading slash; serve_command tests for both.
    return rest;
}

SchemeResponse plain(int status) { return SchemeResponse{status, {{"Cache-Control", "no-store"}}, {}}; }

}  // namespace

// Each branch calls respond once and then returns. The checks go from method to URL to lookup,
// giving 405, 400 or 404 for the first that fails.
void AppCore::serve_asset(const SchemeRequest& request, const std::function<void(SchemeResponse)>& respond) {
    if (request.method != "GET" && request.method != "HEAD") {
        respond(plain(405));
        return;
    }
    auto raw = local_path(request.url, kAssetOrigin);
    std::optional<std::string> path;
    // Decoding comes after the query was cut off, so an encoded "%3F" stays part of the file name
    // instead of starting a query.
    if (raw) path = percent_decode(*raw);
    // An empty optional here means either a foreign origin or a broken escape; both get the same
    // 400 as a zero byte.
    if (!path || path->find('\0') != std::string::npos) {
        respond(plain(400));
        return;
    }
    // Replaced before the lookup, so the content type and the script hashes below are also taken
    // for "/index.html".
    if (path->empty() || *path == "/") path = "/index.html";
    auto bytes = config.assets.provider->get(*path);
    if (!bytes) {
        respond(plain(404));
        return;
    }
    SchemeResponse response;
    response.status = 200;
    auto type = content_type_for(*path);
    response.headers.emplace_back("Content-Type", std::string(type));
    // Comparing the first nine characters also matches a type with parameters, such as "text/html;
    // charset=utf-8". Other types get no policy header.
    if (type.substr(0, 9) == "text/html") {
        response.headers.emplace_back(
            "Content-Security-Policy",
            content_security_policy(config.assets.csp, config.assets.provider->script_hashes(*path)));
    }
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Cache-Control", "no-cache");
    // HEAD gets the status and headers of the matching GET, with an empty body.
    if (request.method == "GET") response.body = std::move(*bytes);
    respond(std::move(response));
}

// The headers of every answer on the command channel: CORS for built-in pages only.
const HeaderList& command_headers(bool from_assets) {
    // Static, because the answer callback in serve_command holds a reference to the list and may
    // run after that method has returned.
    static const HeaderList for_assets = {{"Access-Control-Allow-Origin", std::string(kAssetOrigin)},
                                          {"Access-Control-Allow-Methods", "POST"},
                                          {"Access-Control-Allow-Headers", "content-type"},
                                          {"Vary", "Origin"},
                                          {"Cache-Control", "no-store"}};
    static const HeaderList for_others = {{"Cache-Control", "no-store"}};
    return from_assets ? for_assets : for_others;
}

// A command call: POST <ipc origin>/<invoke key>/<command>, the arguments as the body.
void AppCore::serve_command(SchemeRequest& request, std::function<void(SchemeResponse)> respond) {
    auto origin = request.header("Origin");
    // A request without an Origin header counts as not coming from a built-in page.
    const bool from_assets = origin && *origin == kAssetOrigin;
    const HeaderList& cors = command_headers(from_assets);
    // A CORS preflight is answered before the key is looked at; it runs no command.
    if (request.method == "OPTIONS") {
        respond(SchemeResponse{204, cors, {}});
        return;
    }
    if (request.method != "POST") {
        respond(SchemeResponse{405, cors, {}});
        return;
    }
    // respond is moved in here, so later replies must go through answer. Its 200 or 400 becomes
    // r.ok in the page's invoke function, which then resolves or rejects with the JSON.
    auto answer = [respond = std::move(respond), &cors](bool ok, std::string json) {
        SchemeResponse response{ok ? 200 : 400, cors, std::move(json)};
        response.headers.emplace_back("Content-Type", "application/json");
        respond(std::move(response));
    };
    auto path = local_path(request.url, kIpcOrigin);
    if (!path || path->empty() || path->front() != '/') {
        answer(false, json_string("not a command call"));
        return;
    }
    auto rest = path->substr(1);
    auto slash = rest.find('/');
    // Without a slash the count is npos and the whole rest is taken as the key; the test on diff
    // below then refuses the call even if the key matches.
    auto key = rest.substr(0, slash);
    // Compare the whole key, whatever the first difference, to say nothing by timing.
    unsigned diff = key.size() == invoke_key.size() ? 0u : 1u;
    for (std::size_t i = 0; i < key.size() && i < invoke_key.size(); ++i) {
        diff |= static_cast<unsigned>(static_cast<unsigned char>(key[i]) ^ static_cast<unsigned char>(invoke_key[i]));
    }
    if (diff != 0 || slash == std::string_view::npos) {
        answer(false, json_string(kInvalidInvokeKeyText));
        return;
    }
    // Only the command part is decoded. The page sends it through encodeURIComponent, which turns
    // ":" into "%3A" and "|" into "%7C".
    auto name = percent_decode(rest.substr(slash + 1));
    if (!name) {
        answer(false, json_string("not a command call"));
        return;
    }
    // "plugin:<plugin>|<command>"
    std::string plugin_name;
    std::string command;
    // For "plugin:store|get" the bar is at 12, so the plugin is the 5 characters from 7, "store",
    // and the command is "get". Other shapes leave both strings empty and end as not found.
    if (name->rfind("plugin:", 0) == 0 && name->find('|') != std::string::npos) {
        auto bar = name->find('|');
        plugin_name = name->substr(7, bar - 7);
        command = name->substr(bar + 1);
    }
    if (plugin_name.empty() || command.empty()) {
        answer(false, json_string(command_not_found_text("", *name)));
        return;
    }
    // Two signs must agree: the request's Origin header and the URL the window shows now. A window
    // that is gone or has no URL counts as not local.
    bool local_page = false;
    if (from_assets && backend->has_window(request.label)) {
        auto current = backend->url(request.label);
        local_page = current && is_asset_url(*current);
    }
    // Permission is tested before the plugin is looked up, so a refused caller gets the same
    // refusal whether or not the command exists.
    if (!config.capabilities.allows(*name, request.label, local_page)) {
        answer(false, json_string(command_refused_text(*name, request.label)));
        return;
    }
    Plugin* target = nullptr;
    for (auto& plugin : plugins) {
        // The loop runs to the end, so of several plugins with the same name the last one with a
        // handler gets the call.
        if (plugin.name == plugin_name && plugin.on_command) target = &plugin;
    }
    if (target == nullptr) {
        answer(false, json_string(command_not_found_text(plugin_name, command)));
        return;
    }
    // Label and body are moved out of the request and answer into the responder. From here on,
    // replies go through call.responder.
    CommandCall call{plugin_name, command, std::move(request.label), std::move(request.body),
                     Responder(std::move(answer))};
    App handle = app();
    // A copy keeps the handler alive during the call even if the plugin list changes meanwhile.
    auto handler = target->on_command;
    bool handled = false;
    try {
        handled = handler(handle, call);
    } catch (const std::exception& e) {
        // The exception's text goes to stderr, while the page is told just that the command
        // failed.
        std::fprintf(stderr, "command %s failed: %s\n", command.c_str(), e.what());
        call.responder.reject(json_string("the command failed"));
        return;
    }
    // False means the plugin does not know the command. After true, answering is left to the
    // handler.
    if (!handled) call.responder.reject(json_string(command_not_found_text(plugin_name, command)));
}

// The invoke global, defined only in the main frame of a page on the asset origin.
std::string AppCore::invoke_script() const {
    // The key and the constants are pasted into single-quoted script strings without escaping, so
    // they must hold no quote or backslash. A text/plain body lets the browser send the POST
    // without a preflight. Missing arguments are sent as {}, and a reply that is not JSON is
    // handed on as plain text.
    return std::string("(function(){if(window.top!==window)return;") +
           "if(location.protocol!=='" + std::string(kAssetScheme) + ":'||location.host!=='localhost')return;" +
           "var base='" + std::string(kIpcOrigin) + "/" + invoke_key + "/';" +
           "function invoke(cmd,args){" +
           "return fetch(base+encodeURIComponent(String(cmd)),{method:'POST',mode:'cors',credentials:'omit'," +
           "cache:'no-store',headers:{'Content-Type':'text/plain;charset=UTF-8'}," +
           "body:JSON.stringify(args===undefined?{}:args)})" +
           ".then(function(r){return r.text().then(function(t){var v;try{v=JSON.parse(t)}catch(e){v=t}" +
           "if(r.ok)return v;throw v})})}" +
           "Object.defineProperty(window,'" + std::string(kInvokeGlobal) +
           "',{value:Object.freeze({invoke:invoke}),writable:false,configurable:false,enumerable:false})})();";
}

}  // namespace halvorin::framework
