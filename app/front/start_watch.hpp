#pragma once
// The front program's watch over a start of a version that is not yet confirmed.

#include <filesystem>

namespace halvorin::front {

// When this program is the installed copy of a version still pending, starts
// `full` as a child with `argv` and stays beside it for its whole run: stop
// signals are passed on, and its end is this program's end. A start that fails
// before it is confirmed goes back to the previous version in this same
// process. Returns when there is nothing to watch.
void watch_if_unconfirmed(const std::filesystem::path& self, const std::filesystem::path& full, char** argv);

}  // namespace halvorin::front
