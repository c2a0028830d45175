// Waiting with a deadline for what gives no event to block on: a call in the probe's log,
// a file growing, a line printed, a picture on screen. The condition is asked at once,
// then every `poll`, and once more at the deadline. Each wait is an interruption point
// (interruption.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "interruption.h"

namespace kit {

// True as soon as `condition()` holds; false when it still does not at `deadline`.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::steady_clock::time_point deadline,
                std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
    for (;;) {
        if (condition()) return true;
        interruption_point();  // a run cut short by a signal goes no further
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, deadline - now));
    }
}

// The same within `timeout` from now.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll = std::chrono::milliseconds(5))
{
    return wait_until(condition, std::chrono::steady_clock::now() + timeout, poll);
}

}  // namespace kit
