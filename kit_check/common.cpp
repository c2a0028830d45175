#include <cstdio>

#include "session.h"

namespace kit_check {

std::string how_it_ended(kit::Child& child)
{
    if (child.running()) return "was still running";
    const auto status = child.wait_exit(std::chrono::milliseconds(0));
    return status ? "ended with " + status->describe() : "ended";
}

std::optional<kit::WindowInfo> wait_for_window(kit::XClient& x, kit::Child& program, int width, int height)
{
    const auto deadline = kit::Clock::now() + std::chrono::seconds(20);
    while (kit::Clock::now() < deadline) {
        const bool was_running = program.running();
        if (auto w = x.wait_for_window(width, height, std::chrono::milliseconds(200))) return w;
        if (!was_running) break;
    }
    return std::nullopt;
}

kit::LaunchOptions launch_options(const Setup& setup)
{
    kit::LaunchOptions o;
    o.kit = setup.kit;
    o.display = setup.display;
    o.hard_timeout = std::chrono::seconds(60);
    return o;
}

std::string fixed(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

}  // namespace kit_check
