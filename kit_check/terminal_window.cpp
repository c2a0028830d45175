#include "terminal_window.h"

#include <cstdlib>
#include <stdexcept>

#include "placement.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;

constexpr auto kMoveWait = 2s;  // for the window manager to move a window

// ":0" and ":0.0" name the same display.
std::string without_screen(std::string display)
{
    const auto colon = display.rfind(':');
    const auto dot = display.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon) display.erase(dot);
    return display;
}

std::string place_of(const kit::Box& b) { return "+" + std::to_string(b.x) + "+" + std::to_string(b.y); }

}  // namespace

TerminalWindow::TerminalWindow(const std::string& display) : display_(display)
{
    const char* own = std::getenv("DISPLAY");
    elsewhere_ = !own || without_screen(own) != without_screen(display);
    if (elsewhere_) return;
    try {
        x_ = std::make_unique<kit::XClient>(display);
    } catch (const std::runtime_error&) {
        return;
    }
    if (const char* id = std::getenv("WINDOWID")) {
        char* end = nullptr;
        const unsigned long w = std::strtoul(id, &end, 0);
        if (end != id && *end == '\0' && x_->viewable(w)) id_ = w;
    }
    if (!id_)
        if (const auto active = x_->active_window(); active && x_->viewable(*active)) id_ = *active;
}

std::optional<kit::Placement> TerminalWindow::spot(int width, int height)
{
    const unsigned long top = x_->top_level(id_);
    const auto frame = x_->frame_of(top);
    const auto client = x_->refresh(kit::WindowInfo{top});
    if (!frame || !client) return std::nullopt;
    return kit::beside(*frame, width + frame->w - client->width, height + frame->h - client->height, x_->work_area());
}

std::string TerminalWindow::no_room(int width, int height)
{
    const kit::Box area = x_->work_area();
    const auto frame = x_->frame_of(id_);
    return "This screen (" + std::to_string(area.w) + "x" + std::to_string(area.h) + " free) has no room for the " +
           "programs' " + std::to_string(width) + "x" + std::to_string(height) + " windows beside this terminal (" +
           (frame ? frame->str() : std::string("?")) + "): they open where the window manager puts them.";
}

std::string TerminalWindow::plan(int width, int height)
{
    if (elsewhere_) return "The programs' windows open on display " + display_ + ", which is not this terminal's.";
    if (!found())
        return "kit-check cannot tell which window is this terminal: the programs' windows open where the window "
               "manager puts them; move one aside if it covers this terminal.";
    const auto at = spot(width, height);
    if (!at) return no_room(width, height);
    return std::string("The programs' windows open beside this terminal, so that you can see each one and the "
                       "questions together: kit-check moves one that opens over it ") +
           kit::side_name(at->side) + " it, to " + place_of(at->frame) + ".";
}

std::optional<kit::Box> TerminalWindow::opening(int width, int height)
{
    if (!found()) return std::nullopt;
    const auto at = spot(width, height);
    if (!at) return std::nullopt;
    return at->frame;
}

std::string TerminalWindow::before_step(int width, int height)
{
    if (!found() || spot(width, height)) return "";
    return "The screen has no room for the next window beside this terminal: when it opens, move this terminal or "
           "that window so that you can see both.";
}

std::string TerminalWindow::place(const kit::WindowInfo& w, const std::string& program)
{
    if (!found()) return "";
    const auto terminal = x_->frame_of(id_);
    const auto frame = x_->frame_of(w.id);
    if (!terminal || !frame) return "";
    const kit::Box area = x_->work_area();
    // Where the window manager put it beside the terminal, it stays: a window that moves
    // as the person starts looking at it (or clicking in it) is worse.
    if (kit::inside(*frame, area) && !kit::overlaps(*frame, *terminal)) return "";
    const auto p = kit::beside(*terminal, frame->w, frame->h, area);
    if (!p) return "";
    const auto moved = x_->move_frame(w.id, p->frame.x, p->frame.y, kMoveWait);
    const auto terminal_now = x_->frame_of(id_);
    if (moved && terminal_now && !kit::overlaps(*moved, *terminal_now) && kit::inside(*moved, area)) return "";
    return "The window manager kept " + program + "'s window at " + (moved ? moved->str() : std::string("?")) +
           ", over this terminal or off the screen: move one of them so that you can see both.";
}

void TerminalWindow::focus()
{
    if (!found()) return;
    if (const auto w = x_->refresh(kit::WindowInfo{id_})) x_->focus(*w);
}

}  // namespace kit_check
