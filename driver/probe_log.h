// Reads the call log that the probe library writes for a program (see probe/probe.cpp).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kit {

struct ProbeCall {
    long long t_us = 0;               // CLOCK_MONOTONIC, the clock of std::chrono::steady_clock
    std::string name;
    std::vector<std::string> args;
    double arg(size_t i) const { return std::stod(args.at(i)); }
};

class ProbeLog {
public:
    explicit ProbeLog(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // Every complete line written so far.
    std::vector<ProbeCall> read() const;
    // Only the calls with this name.
    std::vector<ProbeCall> calls(const std::string& name) const;
    // Waits until at least `count` calls of `name` have been recorded.
    bool wait_for(const std::string& name, size_t count, std::chrono::milliseconds timeout) const;

private:
    std::string path_;
};

// The steady_clock time of a probe timestamp.
std::chrono::steady_clock::time_point probe_time(long long t_us);
long long to_probe_us(std::chrono::steady_clock::time_point t);

}  // namespace kit
