/*
 * Maps asset paths to contents, MIME types and URLs, and joins the content security policy sent as
 * text. The functions keep no state between calls; asset_url and is_asset_url share one origin, so
 * a URL built by the first is recognised by the second.
 */
#include "halvorin/framework/assets.hpp"

#include <array>
#include <utility>

namespace halvorin::framework {

// The path must match a stored key exactly. A missing file gives nullopt, while an empty one gives
// an empty string.
std::optional<std::string> MapAssetProvider::get(std::string_view path) const {
    auto found = files_.find(std::string(path));
    if (found == files_.end()) return std::nullopt;
    return found->second;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
    }};
    // Directories are cut off first so that their dots do not count: "v1.2/readme" has no
    // extension. The last dot then decides, so "app.min.JS" gives ".JS", which matches ".js"
    // because only the input needs lowering.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    auto ext = name.substr(dot);
    for (const auto& [known, type] : kTypes) {
        if (ext.size() != known.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < ext.size() && same; ++i) {
            char c = ext[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == known[i];
        }
        if (same) return type;
    }
    return "application/octet-stream";
}

// Directives come out in the map's key order, joined by "; ", and one without sources stands
// alone. The hashes are added to script-src if it is there.
std::string content_security_policy(const std::map<std::string, std::string>& csp,
                                    const std::vector<std::string>& script_hashes) {
    std::string out;
    bool script_src_seen = false;
    for (const auto& [directive, sources] : csp) {
        if (!out.empty()) out += "; ";
        out += directive;
        if (!sources.empty()) out += " " + sources;
        if (directive == "script-src") {
            script_src_seen = true;
            for (const auto& hash : script_hashes) out += " " + hash;
        }
    }
    // With only "default-src 'self'" and one hash H, this gives "default-src 'self'; script-src
    // H". Such a script-src replaces default-src for scripts, so 'self' no longer covers them.
    if (!script_src_seen && !script_hashes.empty()) {
        if (!out.empty()) out += "; ";
        out += "script-src";
        for (const auto& hash : script_hashes) out += " " + hash;
    }
    return out;
}

// Leading slashes are dropped and one is put back, so "a.js", "/a.js" and "//a.js" give the same
// URL, and an empty path gives the origin's root.
std::string asset_url(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(kAssetOrigin) + "/" + std::string(path);
}

bool is_asset_url(std::string_view url) {
    if (url.substr(0, kAssetOrigin.size()) != kAssetOrigin) return false;
    auto rest = url.substr(kAssetOrigin.size());
    // The origin must end where the match ends: more letters or a dot after it would make it a
    // different host that merely starts the same.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace halvorin::framework
