/*
 * Turns the service's session state into one JSON text and back, and loads or stores that text as
 * a file. Writing drops expired access tokens; reading takes all or nothing, so one unexpected
 * member, wrong type or duplicate token rejects the whole file. Loading always yields a usable
 * state, empty when there is nothing good to read, along with a line saying why.
 */
#include "saved_sessions.hpp"

#include <functional>
#include <system_error>

#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"

namespace halvorin::sample {

namespace {

// Far above what one person's sessions take; a larger file is not ours.
constexpr std::size_t kFileLimit = 1024 * 1024;
constexpr std::int64_t kFormat = 1;

// An empty text counts as missing, so no token, session id or cookie value can be loaded as "".
std::optional<std::string> text_of(const json::Json& value) {
    auto text = json::as_text(value);
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

// Every member of `object` is one of `names`, and each of them is there.
bool has_exactly(const json::Json& object, std::initializer_list<const char*> names) {
    // Equal size plus every name present leaves no room for an unknown member. This holds as long
    // as `names` lists no name twice.
    if (!object.is_object() || object.size() != names.size()) return false;
    for (const char* name : names) {
        if (!object.contains(name)) return false;
    }
    return true;
}

bool read_access_tokens(const json::Json& list, SavedSessions& saved) {
    if (!list.is_array()) return false;
    for (const auto& item : list) {
        if (!has_exactly(item, {"token", "expiresAt"})) return false;
        auto token = text_of(item["token"]);
        auto expires = json::as_i64(item["expiresAt"]);
        // `emplace` reports false for a token already in the map, so a duplicate fails the file
        // instead of silently keeping one expiry. `saved` may be partly filled by then, and the
        // caller must discard it.
        if (!token || !expires || !saved.access_tokens.emplace(*token, *expires).second) return false;
    }
    return true;
}

bool read_tool_sessions(const json::Json& list, SavedSessions& saved) {
    if (!list.is_array()) return false;
    for (const auto& item : list) {
        if (!has_exactly(item, {"id", "value"})) return false;
        auto id = text_of(item["id"]);
        auto value = text_of(item["value"]);
        if (!id || !value || !saved.tool_sessions.emplace(*id, *value).second) return false;
    }
    return true;
}

// `add` stores each text and decides whether it is acceptable; the first false stops the reading.
// Refresh tokens and pins share the loop but have different rules.
bool read_texts(const json::Json& list, const std::function<bool(std::string_view)>& add) {
    if (!list.is_array()) return false;
    for (const auto& item : list) {
        auto text = json::as_text(item);
        if (!text || !add(*text)) return false;
    }
    return true;
}

}  // namespace

std::string saved_sessions_text(const SavedSessions& saved, std::int64_t now_ms) {
    json::OrderedJson access = json::OrderedJson::array();
    for (const auto& [token, expires] : saved.access_tokens) {
        // A token expiring exactly at `now_ms` is dropped: with 1000 as the time, 1000 goes and
        // 1001 stays. `signed_in` uses the same boundary.
        if (expires > now_ms) access.push_back({{"token", token}, {"expiresAt", expires}});
    }
    json::OrderedJson tools = json::OrderedJson::array();
    for (const auto& [id, value] : saved.tool_sessions) tools.push_back({{"id", id}, {"value", value}});
    json::OrderedJson refresh(saved.refresh_tokens);
    json::OrderedJson pins(saved.pins);
    // The member is written as null when there was no sign-in, because the reader demands all six
    // members.
    json::OrderedJson signed_in = saved.signed_in_at ? json::OrderedJson(*saved.signed_in_at) : nullptr;
    return json::dump_compact(json::OrderedJson{{"format", kFormat},
                                                {"signedInAt", signed_in},
                                                {"accessTokens", access},
                                                {"refreshTokens", refresh},
                                                {"toolSessions", tools},
                                                {"pins", pins}});
}

std::optional<SavedSessions> parse_saved_sessions(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    const json::Json& root = *parsed;
    // This check comes first because the lookups below rely on every member being there. A format
    // that is not an integer compares unequal to `kFormat` and is refused too.
    if (!has_exactly(root, {"format", "signedInAt", "accessTokens", "refreshTokens", "toolSessions", "pins"}) ||
        json::as_i64(root["format"]) != kFormat) {
        return std::nullopt;
    }
    SavedSessions saved;
    if (!root["signedInAt"].is_null()) {
        saved.signed_in_at = json::as_i64(root["signedInAt"]);
        if (!saved.signed_in_at) return std::nullopt;
    }
    bool good = read_access_tokens(root["accessTokens"], saved) &&
                read_tool_sessions(root["toolSessions"], saved) &&
                read_texts(root["refreshTokens"],
                           [&](std::string_view token) {
                               return !token.empty() && saved.refresh_tokens.emplace(token).second;
                           }) &&
                read_texts(root["pins"], [&](std::string_view pin) {
                    saved.pins.emplace_back(pin);
                    // The pin is added before counting, so the 101st makes the list fail. The
                    // limits match those of `pins_answer`; a tighter limit here would reject files
                    // the service wrote itself.
                    return saved.pins.size() <= 100 && pin.size() <= 64;
                });
    if (!good) return std::nullopt;
    return saved;
}

LoadedSessions load_saved_sessions(const std::filesystem::path& file) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link is not reported as a file
    // that was never made.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        return {{}, "no sessions kept at " + file.string() + " yet; starting with none"};
    }
    auto bytes = read_small_file(file.parent_path(), file.filename().string(), kFileLimit);
    if (!bytes) return {{}, "the sessions kept at " + file.string() + " could not be read; starting with none"};
    auto saved = parse_saved_sessions(*bytes);
    if (!saved) return {{}, "the sessions kept at " + file.string() + " are damaged; starting with none"};
    return {std::move(*saved), std::nullopt};
}

// The result is the reason for a failure, so an empty optional means success.
std::optional<std::string> store_saved_sessions(const std::filesystem::path& file, const SavedSessions& saved,
                                                std::int64_t now_ms) {
    auto written = write_state_file(file, saved_sessions_text(saved, now_ms));
    if (!written) return written.error();
    return std::nullopt;
}

}  // namespace halvorin::sample
