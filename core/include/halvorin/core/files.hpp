#pragma once
// The file operations behind the shell's state files and the launcher-update store.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/result.hpp"

namespace halvorin {

namespace fs = std::filesystem;

// Rewrites a whole state file through its ".tmp" sibling and a rename (no forced
// flush). The error is the operating system's description of the failing step.
Result<void, std::string> write_state_file(const fs::path& path, std::string_view bytes);

// The same through the given temporary, without creating any folder.
Result<void, std::string> write_file_through(const fs::path& temp, const fs::path& path, std::string_view bytes);

// Removes a state file; one that is not there is no failure.
Result<void, std::string> remove_state_file(const fs::path& path);

// The bytes of folder/name when it is a regular file (links are not followed) of
// at most `limit` bytes; nothing otherwise.
std::optional<std::string> read_small_file(const fs::path& folder, std::string_view name,
                                           std::size_t limit);

// Durable replacement through "new.tmp" in the folder: exclusive create, write,
// full flush, rename, folder flush. False on any failure.
bool replace_file(const fs::path& folder, std::string_view name, std::string_view bytes);

// Flushes a folder's entries to stable storage; failures are ignored.
void sync_folder(const fs::path& folder);

// Names of a folder's entries in the system's order; empty on failure.
std::vector<std::string> list_file_names(const fs::path& folder);

// Removes folder/name, ignoring every failure.
void remove_file_quietly(const fs::path& folder, std::string_view name);

}  // namespace halvorin
