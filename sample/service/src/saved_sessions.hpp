#pragma once
// What the sample service keeps between runs, as a real service would: the
// sessions it gave out, the refresh tokens still good, the tool sessions and
// the person's pins. Written whole to one JSON file, read back strictly.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvorin::sample {

struct SavedSessions {
    std::map<std::string, std::int64_t> access_tokens;  // token → expiry, ms since the epoch
    std::set<std::string> refresh_tokens;
    std::map<std::string, std::string> tool_sessions;  // session id → cookie value
    std::optional<std::int64_t> signed_in_at;          // ms since the epoch
    std::vector<std::string> pins;
};

// The file's text; access tokens expired at `now_ms` are left out.
std::string saved_sessions_text(const SavedSessions& saved, std::int64_t now_ms);

// The file's content, or nothing when any part of it is not as written above.
std::optional<SavedSessions> parse_saved_sessions(std::string_view text);

// The kept state; an empty one, with a line saying why, when the file is
// missing, too large or unreadable.
struct LoadedSessions {
    SavedSessions saved;
    std::optional<std::string> problem;
};
LoadedSessions load_saved_sessions(const std::filesystem::path& file);

// Rewrites the file through a temporary sibling and a rename; the reason on failure.
std::optional<std::string> store_saved_sessions(const std::filesystem::path& file, const SavedSessions& saved,
                                                std::int64_t now_ms);

}  // namespace halvorin::sample
