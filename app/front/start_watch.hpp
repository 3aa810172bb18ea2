#pragma once
// The front program's watch over a start of a version that is not yet confirmed.

#include <chrono>
#include <filesystem>

namespace halvorin::front {

// A start of a pending version not confirmed by then hangs (a deadlock in its
// set-up, a call that never returns): it is ended and gone back from, as one
// that crashed. Far above the slowest start measured on a loaded machine.
inline constexpr std::chrono::seconds kStartDeadline{30};
// How long a watched start that was asked to end may take before it is
// killed. The shell ends itself within half a second of a stop its loop has
// not taken, once its own code runs (the loader may take longer on a loaded
// machine); this is the last resort for a start that never takes its stops.
inline constexpr std::chrono::milliseconds kStopGrace{5000};

// When another launch is watching a start of a pending version, waits until
// that start is up or gone back from, then starts this launch again through
// the tree's `current`. Returns when no watch is under way (or the wait ran
// out, far past the deadline).
void wait_for_watched_start(char** argv);

// When this program is the installed copy of a version still pending, starts
// `full` as a child with `argv` and stays beside it for its whole run: stop
// signals are passed on, and its end is this program's end. A start that fails
// before it is confirmed, or is not confirmed within kStartDeadline, goes back
// to the previous version in this same process. Returns when there is nothing
// to watch.
void watch_if_unconfirmed(const std::filesystem::path& self, const std::filesystem::path& full, char** argv);

}  // namespace halvorin::front
