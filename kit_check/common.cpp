// What the sessions share (declared in session.h): how a program ended, waiting for its
// window and for the events it takes, its launch options on the setup's display, what to
// say when input could not be delivered or the screen read, and the report's numbers.
#include <algorithm>
#include <cstdio>

#include "replay.h"
#include "session.h"
#include "terminal_window.h"
#include "wait.h"

namespace kit_check {

// Fills at most one of timed_out, signal and exit_status. The time limit is tested first, so a
// program stopped by it counts as timed out even if a signal is recorded too.
Ending how_it_ended(kit::Child& child)
{
    if (child.running()) return {"was still running"};
    const auto status = child.wait_exit(std::chrono::milliseconds(0));
    if (!status) return {"ended"};
    Ending e{"ended with " + status->describe()};
    if (status->timed_out) e.timed_out = true;
    else if (status->signal) e.signal = status->signal;
    else e.exit_status = status->code;
    return e;
}

std::optional<kit::WindowInfo> wait_for_window(kit::XClient& x, kit::Child& program, int width, int height)
{
    std::optional<kit::WindowInfo> w;
    kit::wait_until(
        [&] {
            // Sampled before the wait, not after: if the program ends during these 200 ms, one
            // more round still looks for its window before giving up.
            const bool was_running = program.running();
            w = x.wait_for_window(program.pid(), width, height, std::chrono::milliseconds(200));
            return w || !was_running;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(0));
    return w;
}

kit::LaunchOptions launch_options(const Setup& setup)
{
    kit::LaunchOptions o;
    o.kit = setup.kit;
    o.display = setup.display;
    o.hard_timeout = std::chrono::seconds(60);
    o.set_env["KIT_PROBE_EVENTS"] = "1";  // to tell input that never arrived from input ignored
    return o;
}

kit::LaunchOptions window_launch_options(const Setup& setup, int width, int height)
{
    kit::LaunchOptions o = launch_options(setup);
    if (!setup.person || !setup.terminal) return o;
    // SDL reads this variable when it opens its window, so the position has to be in the
    // environment at launch. Without a position from the terminal, placement is left to SDL and
    // the window manager.
    if (const auto at = setup.terminal->opening(width, height))
        o.set_env["SDL_VIDEO_WINDOW_POS"] = std::to_string(at->x) + "," + std::to_string(at->y);
    return o;
}

std::string focus_note(kit::XClient& x, const kit::WindowInfo& w, bool focused)
{
    if (focused) return "";
    // X reports focus 0 for no window and 1 for focus that follows the pointer; other values are
    // window ids and are printed as such.
    const unsigned long at = x.focus_window();
    const auto wm = x.window_manager();
    return "the keyboard focus never reached window " + kit::hex_id(x.top_level(w.id)) + " (it stayed " +
           (at == 0 ? std::string("nowhere") : at == 1 ? std::string("with the pointer") : "at " + kit::hex_id(at)) +
           (wm ? ", window manager \"" + *wm + "\")" : ")");
}

// Counts over the whole log, so callers note the count before sending input and then wait for one
// more. A negative value matches every event of the type; otherwise the event's first value must
// equal it, and an event without values does not count.
size_t events_taken(const kit::ProbeLog& probe, int type, int value)
{
    size_t n = 0;
    for (const auto& e : kit::taken_events(probe.read()))
        if (e.type == type && (value < 0 || (!e.values.empty() && e.values[0] == value))) ++n;
    return n;
}

bool wait_events_taken(const kit::ProbeLog& probe, int type, int value, size_t count, std::chrono::milliseconds timeout)
{
    return kit::wait_until([&] { return events_taken(probe, type, value) >= count; }, timeout);
}

std::string undelivered(const std::string& program, const std::string& what, const std::string& focus)
{
    return "input could not be delivered: " + program + " took no " + what + (focus.empty() ? "" : "; " + focus);
}

std::string unreadable(kit::XClient& x, const kit::WindowInfo& w)
{
    // The grab is made only to learn whether it works. An empty result string means the screen
    // could be read; the error is fetched after a failed grab.
    if (!x.grab(w).empty()) return "";
    return "could not read the screen: " + x.grab_error();
}

std::string fixed(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// Takes its own copy, so sorting leaves the caller's order alone. For 40, 10, 30, 20 the sorted
// middle pair is 20 and 30, which gives 25; an empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kit_check
