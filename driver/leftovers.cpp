/*
 * Keeps two process-wide sets, one of process groups and one of folder paths, each behind its own
 * mutex. The note and forget calls add and drop entries, and the two ending functions act on
 * whatever is in the sets at that moment, without emptying them.
 */
#include "leftovers.h"

#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>

namespace kit {

namespace {

std::mutex g_groups_mutex;
std::set<pid_t> g_groups;

std::mutex g_temp_dirs_mutex;
std::set<std::string> g_temp_dirs;

}  // namespace

void note_child_group(pid_t group)
{
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    g_groups.insert(group);
}

void forget_child_group(pid_t group)
{
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    g_groups.erase(group);
}

void note_temp_dir(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_temp_dirs_mutex);
    g_temp_dirs.insert(path);
}

void forget_temp_dir(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_temp_dirs_mutex);
    g_temp_dirs.erase(path);
}

void kill_running_children()
{
    std::lock_guard<std::mutex> lock(g_groups_mutex);
    // The minus addresses the whole group, so a noted 1 would signal every process the caller may
    // reach.
    for (const pid_t group : g_groups) ::kill(-group, SIGKILL);
}

void remove_temp_dirs()
{
    std::lock_guard<std::mutex> lock(g_temp_dirs_mutex);
    for (const auto& dir : g_temp_dirs) {
        // With an error code, a folder that cannot be removed does not throw, and the next ones
        // still get their turn.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

}  // namespace kit
