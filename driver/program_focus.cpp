#include "program_focus.h"

#include "wait.h"

namespace kit {

namespace {

// How long after reading a focus-in event SDL 2 ignores a mouse button (its own ticks,
// whole milliseconds), with a margin for the rounding of those ticks.
constexpr auto kFocusClickWindow = std::chrono::milliseconds(10 + 5);

// The times of the main thread's SDL_Delay calls at or after `since` (the probe marks
// another thread's with "off_main").
std::vector<long long> passes_since(const ProbeLog& probe, long long since)
{
    std::vector<long long> out;
    for (const auto& c : probe.calls("SDL_Delay"))
        if (c.args.size() == 1 && c.t_us >= since) out.push_back(c.t_us);
    return out;
}

}  // namespace

bool give_focus(XClient& x, const WindowInfo& w, const ProbeLog& probe, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!x.input.focus(w, timeout)) return false;
    // The server has given the focus and queued the focus-in event: the event loop's pass
    // that begins after the first sleep from now on reads it at the latest, and sleeps
    // when it has read everything.
    const long long arrived = to_probe_us(std::chrono::steady_clock::now());
    std::vector<long long> passes;
    if (wait_until([&] { return (passes = passes_since(probe, arrived)).size() >= 2; }, deadline, std::chrono::milliseconds(2))) {
        const auto safe = probe_time(passes[1]) + kFocusClickWindow;
        wait_until([&] { return std::chrono::steady_clock::now() >= safe; }, deadline, std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kit
