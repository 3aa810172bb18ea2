#pragma once
// The state files the plugin's set-up reads: "handoff", "app-account", "grants.json"
// and the catalogue cache, each giving its default when missing or unusable.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/config.hpp"

namespace halvorin::app_host {

inline constexpr std::string_view kHandoffFile = "handoff";
inline constexpr std::string_view kAccountFile = "app-account";
// Room for the longest valid content with generous white space; a larger file
// is unusable, like a missing one.
inline constexpr std::size_t kMaxHandoffFileBytes = 1024;
inline constexpr std::size_t kMaxAccountFileBytes = 1024;

// "<token> <milliseconds>" after trimming: one space, then an optional "+" and
// decimal digits that fit 64 bits; the token must pass the hand-off rule.
std::optional<HandoffSlot> parse_handoff_text(std::string_view text);
std::optional<HandoffSlot> read_handoff_file(const std::filesystem::path& path);

// Trimmed "-" is signed out, a valid account id is that account, anything else
// (also a missing file) is not known.
AccountSlot parse_account_text(std::string_view text);
AccountSlot read_account_file(const std::filesystem::path& path);

// The catalogue cache kept by the launcher, re-checked against today's rules
// with its lifetimes capped; nothing when missing or no longer acceptable.
std::optional<CatalogCache> read_catalog_cache_file(const std::filesystem::path& path,
                                                    const AppHostConfig& config);

// Everything set-up loads from the data directory; without one, every path is
// absent and every value its default (fresh is then false).
LoadedState load_state_files(const std::optional<std::filesystem::path>& data_dir, const AppHostConfig& config);

}  // namespace halvorin::app_host
