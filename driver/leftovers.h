// What a process ending at once would leave behind: the process groups of the children
// running now and the scratch folders that exist now. Child and TempDir note theirs
// here; the second signal of a run cut short (interruption.h) ends and removes them,
// since no destructor runs then.
#pragma once

#include <string>
#include <sys/types.h>

namespace kit {

void note_child_group(pid_t group);
void forget_child_group(pid_t group);
void note_temp_dir(const std::string& path);
void forget_temp_dir(const std::string& path);

// Kills the process group of every child still running, and so the helpers they started
// (a process ending at once, as on a second signal, leaves none of them behind; its
// children themselves would die with it, their helpers not).
void kill_running_children();
// Removes every TempDir that exists now: for a process ending at once, whose objects are
// not destroyed.
void remove_temp_dirs();

}  // namespace kit
