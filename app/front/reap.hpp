#pragma once
// Children this program did not start: an update's restart replaces the old
// shell by this program in the same process, and the old shell's web
// processes, still its children, end afterwards.

#include <sys/types.h>

namespace halvorin::front {

// Waits for `child` to end and gives its wait status; any other child that
// ends meanwhile is reaped rather than left a zombie for the whole session.
int wait_reaping_others(pid_t child);

}  // namespace halvorin::front
