// What the benchmark's sections share that is no section's own.
#include "bench.h"

#include <iostream>
#include <thread>

namespace bench {

void progress(const std::string& line)
{
    std::cerr << line << std::endl;
}

void sleep_until(kit::Clock::time_point t)
{
    std::this_thread::sleep_until(t);
}

double seconds(kit::Clock::time_point from, kit::Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace bench
