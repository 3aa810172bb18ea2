/*
 * Turns the launcher-update keys and URL of a build into checked settings.
 * launcher_update_settings tells three cases apart: neither given means updates are off, one
 * without the other is an error, and both are parsed, where the first bad value fails the whole.
 * The sequence number is read separately from the built-in assets and passed in by the caller.
 */
#include "halvorin/app/launcher_keys.hpp"

#include <charconv>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/minisign.hpp"
#include "halvorin/core/url.hpp"

namespace halvorin::app {
namespace {

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Runs of separators give no empty pieces, so "a, b," yields a and b. The views point into `text`,
// which must outlive them.
std::vector<std::string_view> split_keys(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_separator(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !is_separator(text[end])) ++end;
        if (end > at) pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    return pieces;
}

Result<std::vector<minisign::PublicKey>, std::string> parse_keys(std::string_view text) {
    std::vector<minisign::PublicKey> keys;
    for (std::string_view piece : split_keys(text)) {
        auto file = base64_decode(piece);
        // Bad base64 and a bad key file both end as nullopt and share one error.
        auto key = file ? minisign::parse_public_key(*file) : std::nullopt;
        if (!key) return err(std::string("a launcher-update key is not the base64 of a minisign public-key file"));
        keys.push_back(std::move(*key));
    }
    if (keys.empty()) return err(std::string("no launcher-update key is given"));
    return keys;
}

Result<std::string, std::string> parse_base_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url || url->scheme() != "https" || !url->username().empty() || url->password() || url->query() ||
        url->fragment()) {
        return err("the launcher-update URL " + std::string(text) + " is not a plain https URL");
    }
    // A path /up becomes /up/; without the slash, resolving a relative file name would replace
    // `up` instead of going beneath it.
    std::string base = url->href();
    // The published files lie in this folder.
    if (!base.ends_with('/')) base += '/';
    return base;
}

}  // namespace

LauncherUpdateBuild built_launcher_updates() {
    return LauncherUpdateBuild{HALVORIN_LAUNCHER_UPDATE_KEYS, HALVORIN_LAUNCHER_UPDATE_URL};
}

std::optional<std::uint64_t> embedded_launcher_sequence(const framework::AssetProvider& assets) {
    auto bytes = assets.get("/launcher-build.json");
    if (!bytes) return std::nullopt;
    auto record = json::parse_strict(*bytes);
    if (!record || !record->is_object()) return std::nullopt;
    auto sequence = record->find("sequence");
    // A negative number, a fraction or a number in quotes is refused, and gives the same nullopt
    // as a missing record.
    if (sequence == record->end() || !sequence->is_number_unsigned()) return std::nullopt;
    return sequence->get<std::uint64_t>();
}

Result<std::optional<app_host::LauncherUpdateSettings>, std::string> launcher_update_settings(
    const LauncherUpdateBuild& build, std::uint64_t embedded_sequence, StoreChannel store) {
    // Keys are counted after splitting, so a text of nothing but commas and spaces counts as no
    // keys.
    const bool no_keys = split_keys(build.keys).empty();
    if (no_keys && build.base_url.empty()) return std::optional<app_host::LauncherUpdateSettings>();
    if (no_keys || build.base_url.empty()) {
        return err(std::string("launcher updates need both the keys and the URL"));
    }
    auto keys = parse_keys(build.keys);
    if (!keys) return err(keys.error());
    auto base = parse_base_url(build.base_url);
    if (!base) return err(base.error());
    app_host::LauncherUpdateSettings settings;
    // The text is built anew from the parsed keys, joined by single commas whatever separators the
    // build used. This must come before the keys are moved into the settings below.
    for (const auto& key : *keys) {
        if (!settings.keys_text.empty()) settings.keys_text += ",";
        settings.keys_text += minisign::public_key_base64(key);
    }
    settings.keys = std::move(*keys);
    settings.base_url = std::move(*base);
    settings.embedded_sequence = embedded_sequence;
    settings.store = store;
    return std::optional(std::move(settings));
}

}  // namespace halvorin::app
