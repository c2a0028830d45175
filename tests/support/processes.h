// The processes a test's program started, from /proc: to tell that none outlived it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace kit {

// The processes whose parent is `pid`, by pid, with their names (/proc/PID/stat, which
// keeps 15 characters of a name); zombies left out.
std::map<pid_t, std::string> children_of(pid_t pid);
// Its children, theirs, and so on.
std::map<pid_t, std::string> descendants_of(pid_t pid);
// Whether the process runs (a zombie does not).
bool alive(pid_t pid);

}  // namespace kit
