#include "processes.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "child.h"

namespace kit {

namespace fs = std::filesystem;

namespace {

// The state and the start time of a /proc/PID/stat line, read past the name.
bool stat_fields(const std::string& stat, char& state, int& parent, unsigned long long& started)
{
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    // Fields 3 (state), 4 (parent) and 22 (start time): 17 between them are skipped.
    return std::sscanf(stat.c_str() + close + 1,
                       " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                       &parent, &started) == 3;
}

}  // namespace

std::map<pid_t, SeenProcess> children_of(pid_t pid)
{
    std::map<pid_t, SeenProcess> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = read_file(e.path().string() + "/stat");
        } catch (const std::exception&) {
            continue;  // it has ended
        }
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        unsigned long long started = 0;
        if (stat_fields(stat, state, parent, started) && parent == pid && state != 'Z')
            out[std::stoi(name)] = {stat.substr(open + 1, close - open - 1), started};
    }
    return out;
}

std::map<pid_t, SeenProcess> descendants_of(pid_t pid)
{
    std::map<pid_t, SeenProcess> out = children_of(pid);
    for (const auto& [child, name] : children_of(pid)) out.merge(descendants_of(child));
    return out;
}

bool alive(pid_t pid, const SeenProcess& seen)
{
    std::string stat;
    try {
        stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        return false;
    }
    char state = 0;
    int parent = 0;
    unsigned long long started = 0;
    return stat_fields(stat, state, parent, started) && state != 'Z' && started == seen.started;
}

}  // namespace kit
