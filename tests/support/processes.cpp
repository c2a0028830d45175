#include "processes.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "child.h"

namespace test_support {
using namespace kit;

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

// Every running process (zombies left out) with its parent, from one pass over /proc.
std::map<pid_t, std::pair<pid_t, SeenProcess>> running_processes()
{
    std::map<pid_t, std::pair<pid_t, SeenProcess>> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = read_file(it->path().string() + "/stat");
        } catch (const std::exception&) {
            continue;  // it has ended
        }
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        unsigned long long started = 0;
        if (stat_fields(stat, state, parent, started) && state != 'Z')
            out[std::stoi(name)] = {parent, {stat.substr(open + 1, close - open - 1), started}};
    }
    return out;
}

}  // namespace

std::map<pid_t, SeenProcess> children_of(pid_t pid)
{
    std::map<pid_t, SeenProcess> out;
    for (const auto& [child, p] : running_processes())
        if (p.first == pid) out[child] = p.second;
    return out;
}

std::map<pid_t, SeenProcess> descendants_of(pid_t pid)
{
    // One pass over /proc, then the tree below `pid` (a pass for each process below it
    // took seconds on a loaded machine, and missed a program that ran for 4 s).
    const auto all = running_processes();
    std::map<pid_t, SeenProcess> out;
    std::vector<pid_t> parents{pid};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& [child, p] : all)
            if (p.first == parent && out.emplace(child, p.second).second) parents.push_back(child);
    }
    return out;
}

void note_descendants(pid_t pid, std::map<pid_t, SeenProcess>& seen)
{
    for (auto& [child, p] : descendants_of(pid)) seen[child] = std::move(p);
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

}  // namespace test_support
