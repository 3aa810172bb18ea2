#pragma once
// Children a process has before it starts any: a program that ran earlier in
// the same process started them (the shell an update restarted from, whose
// web processes the version gone back to inherits). Nobody else knows them,
// so the program running now reaps them as they end, never leaving a zombie
// for the whole session.

#include <sys/types.h>

#include <vector>

namespace halvorin::app {

// The parent an open /proc/<pid>/stat names; -1 when it cannot be read, as
// when that process has ended since the file was opened.
pid_t parent_named_in_stat(int stat_fd);

// The processes whose parent is this one, now.
std::vector<pid_t> children_of_this_process();

// Reaps each of them as it ends, each on a thread of its own waiting for that
// child alone, and no other: the children the program starts itself have
// waiters of their own. Call before the program starts any.
void reap_inherited_children();

}  // namespace halvorin::app
