// What a running process has loaded: the files mapped into its memory (/proc/PID/maps).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kit {

// The distinct files mapped into the process, in the order they first appear.
std::vector<std::string> mapped_files(pid_t pid);
// The mapped file whose name (the part after the last '/') starts with `prefix`, or "".
std::string mapped_library(pid_t pid, const std::string& prefix);

}  // namespace kit
