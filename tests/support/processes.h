// The processes a test's program started, from /proc: to tell that none outlived it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace test_support {

// A process as /proc/PID/stat shows it: its name (15 characters of it are kept) and when
// it started (clock ticks since boot), which tells it from a later process given the
// same pid once it has ended (pids wrap at 32768 here, in seconds on a busy machine).
struct SeenProcess {
    std::string name;
    unsigned long long started = 0;
};

// The processes whose parent is `pid`, by pid; zombies left out.
std::map<pid_t, SeenProcess> children_of(pid_t pid);
// Its children, theirs, and so on.
std::map<pid_t, SeenProcess> descendants_of(pid_t pid);
// Adds the processes below `pid` now to `seen`. A pid seen before is updated: the same
// process (its start time) has since run another program (a child is seen between its
// fork and its exec under its parent's name), or the pid now names a later process.
void note_descendants(pid_t pid, std::map<pid_t, SeenProcess>& seen);
// Whether the process seen as `pid` still runs (a zombie does not).
bool alive(pid_t pid, const SeenProcess& seen);

}  // namespace test_support
