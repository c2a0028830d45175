/*
 * Lists the files in a process's memory map by scanning its text line by line, and finds a library
 * among them by the start of its base name.
 */
#include "proc_maps.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kit {

std::vector<std::string> mapped_files(pid_t pid)
{
    std::vector<std::string> out;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // The columns before the path hold no slash, so lines without one, such as [heap], name no
        // file.
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    }
    return out;
}

std::string mapped_library(pid_t pid, const std::string& prefix)
{
    for (const auto& path : mapped_files(pid)) {
        const std::string base = path.substr(path.rfind('/') + 1);
        if (base.rfind(prefix, 0) == 0) return path;
    }
    return "";
}

}  // namespace kit
