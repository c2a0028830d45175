/*
 * Turns the probe's text log into calls and converts between its microsecond stamps and
 * steady_clock times. Nothing is cached: each query opens the file and parses it from the start,
 * so a later query sees lines added since.
 */
#include "probe_log.h"

#include <fstream>
#include <sstream>

#include "wait.h"

namespace kit {

std::vector<ProbeCall> ProbeLog::read() const
{
    std::vector<ProbeCall> out;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // a line still being written has no end yet
        std::istringstream fields(line);
        ProbeCall call;
        // A line that does not start with a number and a name is skipped; a file that cannot be
        // opened gives an empty list.
        if (!(fields >> call.t_us >> call.name)) continue;
        std::string a;
        while (fields >> a) call.args.push_back(a);
        out.push_back(std::move(call));
    }
    return out;
}

std::vector<ProbeCall> ProbeLog::calls(const std::string& name) const
{
    std::vector<ProbeCall> out;
    for (auto& c : read())
        if (c.name == name) out.push_back(std::move(c));
    return out;
}

bool ProbeLog::wait_for(const std::string& name, size_t count, std::chrono::milliseconds timeout) const
{
    // The count covers the whole log, so to wait for a new call, pass the number already there
    // plus one.
    return wait_until([&] { return calls(name).size() >= count; }, timeout);
}

std::chrono::steady_clock::time_point probe_time(long long t_us)
{
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(t_us));
}

long long to_probe_us(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace kit
