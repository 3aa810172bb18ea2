#pragma once
// Shortcut launchers: a desktop entry per pinned app in the person's
// applications folder, whose Exec hands the shell the app's deep link.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvorin::app_host {

inline constexpr std::size_t kMaxShortcutNameChars = 60;
inline constexpr std::string_view kShortcutIconFolder = "shortcut-icons";
// Larger files at a candidate name are never this shell's own entries.
inline constexpr std::size_t kMaxOwnEntryBytes = 65'535;

// The program an installed copy's shortcuts start: the install tree's stable
// path, which outlives the updates that prune the version a shortcut was pinned
// from. Entered in the app's state at start-up; without it shortcuts name the
// running program.
struct ShortcutProgram {
    std::filesystem::path path;
};

// The name the launcher chose is usable: not blank, at most 60 characters and
// no control character.
bool is_shortcut_name(std::string_view name);

// The entry's file name without ".desktop": the name made safe as a single
// file name, or the slug when nothing usable is left.
std::string shortcut_file_name(std::string_view name, std::string_view slug);

// "halvorin://open/<slug>".
std::string shortcut_link(std::string_view slug);

// The desktop entry's text; the Icon line only with an icon.
std::string shortcut_entry_text(std::string_view name, const std::filesystem::path& program, std::string_view slug,
                                const std::optional<std::filesystem::path>& icon);

// An entry already at folder/file_name was written for this app: a regular file
// (not a link) of at most 65,535 bytes of UTF-8 with a line ending in its link.
bool is_own_shortcut(const std::filesystem::path& folder, std::string_view file_name, std::string_view slug);

// The file work of one pin: chooses the entry's name, keeps the icon (the given
// PNG, else the default icon) in the icon store and writes the entry. True once
// the entry is written; false without a folder or program, with two taken names
// or a failed write.
bool write_shortcut_bundle(std::string_view slug, std::string_view name,
                           const std::optional<std::filesystem::path>& applications_dir,
                           const std::optional<std::filesystem::path>& icon_store,
                           const std::optional<std::string>& png,
                           const std::optional<std::filesystem::path>& program);

}  // namespace halvorin::app_host
