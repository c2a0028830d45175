#include "processes.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "child.h"

namespace kit {

namespace fs = std::filesystem;

std::map<pid_t, std::string> children_of(pid_t pid)
{
    std::map<pid_t, std::string> out;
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
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid && state != 'Z')
            out[std::stoi(name)] = stat.substr(open + 1, close - open - 1);
    }
    return out;
}

std::map<pid_t, std::string> descendants_of(pid_t pid)
{
    std::map<pid_t, std::string> out = children_of(pid);
    for (const auto& [child, name] : children_of(pid)) out.merge(descendants_of(child));
    return out;
}

bool alive(pid_t pid)
{
    try {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        return stat.substr(stat.rfind(')') + 2, 1) != "Z";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace kit
