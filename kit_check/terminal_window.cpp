/*
 * Works out where a program's window can stand beside the terminal or, failing that, in the
 * opposite corner of the work area, and moves both windows over one X connection. The constructor
 * settles the terminal's window id once; without an id nothing is moved, except that under Wayland
 * program windows go to the top right. A requested size passes through frame_for to spot, then to
 * corners and arrange. plan and opening only report the result, before_step acts on it ahead of
 * the window, and place works from the real frame once the window exists. The terminal's first
 * place and size are kept for restore.
 */
#include "terminal_window.h"

#include <cstdlib>
#include <stdexcept>

#include "placement.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;

constexpr auto kMoveWait = 2s;      // for the window manager to move a window
constexpr int kQuestionLines = 3;   // the terminal's last lines kept clear: the question and the answer
constexpr int kLineGuess = 20;      // pixels a line, for a terminal that does not say
constexpr int kFewestLines = 12;    // a terminal is shortened to no fewer lines than this
constexpr long kMostShared = 20;    // terminal and window share at most 1/20 of the window, where it can

// ":0" and ":0.0" name the same display.
std::string without_screen(std::string display)
{
    // A dot counts only after the last colon, so "a.b:1" stays whole and "a.b:1.0" becomes
    // "a.b:1".
    const auto colon = display.rfind(':');
    const auto dot = display.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon) display.erase(dot);
    return display;
}

std::string place_of(const kit::Box& b) { return "+" + std::to_string(b.x) + "+" + std::to_string(b.y); }

// "top left-hand": the corner of `area` that `b` stands in.
std::string corner_name(const kit::Box& b, const kit::Box& area)
{
    // Compares centres: in an area 1920 wide from x 0, a box at x 1200 and 700 wide has its centre
    // at 1550, past 960, so it is on the right. A box exactly in the middle counts as top left.
    const bool right = b.x + b.w / 2 > area.x + area.w / 2, bottom = b.y + b.h / 2 > area.y + area.h / 2;
    return std::string(bottom ? "bottom " : "top ") + (right ? "right-hand" : "left-hand");
}

// The top right-hand corner of `area`, for a frame of width x height.
kit::Box top_right(const kit::Box& area, int width, int height)
{
    // A frame wider than the area starts at the area's left edge and runs over on the right: 1400
    // in an area of 1280 from x 0 gives x 0, not -120.
    return {std::max(area.x, area.x + area.w - width), area.y, width, height};
}

}  // namespace

// Each early return leaves id_ zero and wayland_ false, so a found terminal or a Wayland one
// implies that x_ is set. The other methods dereference x_ on the strength of that.
TerminalWindow::TerminalWindow(const std::string& display) : display_(display)
{
    const char* own = std::getenv("DISPLAY");
    // The null test comes first because a std::string cannot be built from a null pointer.
    elsewhere_ = !own || without_screen(own) != without_screen(display);
    if (elsewhere_) return;
    try {
        x_ = std::make_unique<kit::XClient>(display);
    } catch (const std::runtime_error&) {
        // elsewhere_ stays false here, so plan() answers that it cannot tell which window is the
        // terminal.
        return;
    }
    if (const char* id = std::getenv("WINDOWID")) {
        char* end = nullptr;
        // Base 0 takes both decimal and "0x..." ids. The checks on `end` refuse an empty value or
        // one with text after the number, and the window must also be viewable, or the active
        // window is tried instead.
        const unsigned long w = std::strtoul(id, &end, 0);
        if (end != id && *end == '\0' && x_->windows.viewable(w)) id_ = w;
    }
    if (!id_)
        if (const auto active = x_->windows.active_window(); active && x_->windows.viewable(*active)) id_ = *active;
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    // Set only when no X window was found: WAYLAND_DISPLAY is also set for X terminals that run
    // under XWayland.
    wayland_ = !id_ && wayland_display && *wayland_display;
}

TerminalWindow::~TerminalWindow()
{
    // Runs before the members are destroyed, so the connection is still open; after an explicit
    // restore() there is nothing left to undo.
    restore();
}

kit::Box TerminalWindow::area()
{
    // Needs x_, so test found() or wayland() before calling. A terminal whose frame cannot be read
    // is treated like one that cannot be seen.
    const auto frame = found() ? x_->placement.frame_of(id_) : std::nullopt;
    const auto monitors = x_->placement.monitors();
    if (frame) return kit::monitor_area(monitors, x_->placement.work_area(), *frame);
    return kit::monitor_area(monitors, x_->placement.work_area(), monitors.empty() ? kit::Box{} : monitors.front());
}

int TerminalWindow::last_lines()
{
    const unsigned long top = x_->windows.top_level(id_);
    const auto frame = x_->placement.frame_of(top);
    const auto client = x_->windows.refresh(kit::WindowInfo{top});
    // Asks the terminal's own window first, then its top-level window, which can differ, and only
    // then falls back on the guess.
    const int line = x_->placement.line_height(id_).value_or(x_->placement.line_height(top).value_or(kLineGuess));
    // The decoration under the client area. With a frame from y 100, 500 high, and a client from y
    // 130, 460 high, it is 600 - 590 = 10; at 20 pixels a line the method then returns 10 + 60 +
    // 10 = 80.
    const int below = frame && client ? frame->y + frame->h - (client->y + client->height) : 0;
    // A line and a half more for the terminal's own margin and a question that wraps.
    return below + kQuestionLines * line + line / 2;
}

std::optional<kit::Box> TerminalWindow::frame_for(int width, int height)
{
    const unsigned long top = x_->windows.top_level(id_);
    const auto frame = x_->placement.frame_of(top);
    const auto client = x_->windows.refresh(kit::WindowInfo{top});
    if (!frame || !client) return std::nullopt;
    // Only the size means anything; the position is a placeholder. A terminal of 800x600 in a
    // frame of 810x630 turns a 640x480 window into 650x510.
    return kit::Box{0, 0, width + frame->w - client->width, height + frame->h - client->height};
}

std::optional<kit::Placement> TerminalWindow::spot(int width, int height)
{
    const auto frame = x_->placement.frame_of(id_);
    const auto size = frame_for(width, height);
    // Callers cannot tell an unreadable frame from a lack of room: both come back as nullopt.
    if (!frame || !size) return std::nullopt;
    return kit::beside(*frame, size->w, size->h, area());
}

std::optional<TerminalWindow::Arrangement> TerminalWindow::arrange(const kit::Box& terminal, int frame_width,
                                                                   int frame_height)
{
    const int lines = last_lines();
    // A pure calculation, as is the rest of this method: nothing moves until arrange_terminal()
    // gets the result.
    const auto c = kit::in_corners(terminal, lines, frame_width, frame_height, area());
    if (!c) return std::nullopt;
    // For a frame of 800x600 this is 480000 / 20 = 24000 pixels.
    const long most = static_cast<long>(frame_width) * frame_height / kMostShared;
    const auto line = x_->placement.line_height(id_);
    const auto client = x_->windows.refresh(kit::WindowInfo{x_->windows.top_level(id_)});
    // Shortening needs both the line height and the client size; without either, the full-height
    // arrangement stands whatever its overlap.
    if (c->overlap <= most || !line || !client) return Arrangement{*c, 0};
    // A few lines shorter, as few as bring the overlap down to that.
    for (int less = 1; client->height - less * *line >= kFewestLines * *line; ++less) {
        // With a client 480 high and lines of 20, `less` runs from 1 to 12, where 240 pixels, or
        // 12 lines, remain. Each try starts again from the full box, so the first that fits is the
        // smallest cut.
        kit::Box shorter = terminal;
        shorter.h -= less * *line;
        const auto s = kit::in_corners(shorter, lines, frame_width, frame_height, area());
        if (s && s->overlap <= most) return Arrangement{*s, less};
    }
    // No permitted cut was enough, so the terminal keeps its height and the larger overlap is
    // accepted.
    return Arrangement{*c, 0};
}

std::optional<TerminalWindow::Arrangement> TerminalWindow::corners(int width, int height)
{
    const auto frame = x_->placement.frame_of(id_);
    const auto size = frame_for(width, height);
    if (!frame || !size) return std::nullopt;
    return arrange(*frame, size->w, size->h);
}

void TerminalWindow::arrange_terminal(const Arrangement& a)
{
    // lines_less counts from the terminal's present height, not its first one. The resize comes
    // before the move because the corner was worked out for the shortened box.
    if (a.lines_less > 0) {
        const unsigned long top = x_->windows.top_level(id_);
        const auto client = x_->windows.refresh(kit::WindowInfo{top});
        const auto line = x_->placement.line_height(id_);
        if (client && line) {
            // Filled once, so later steps that shorten the terminal again do not replace the
            // original size.
            if (!first_size_) first_size_ = std::pair{client->width, client->height};
            // Read before the resize; move_terminal() would otherwise record the frame as it
            // stands afterwards.
            if (!first_place_) first_place_ = x_->placement.frame_of(id_);
            x_->placement.resize(top, client->width, client->height - a.lines_less * *line, kMoveWait);
        }
    }
    move_terminal(a.corners.terminal);
}

std::string TerminalWindow::no_room(int width, int height)
{
    const kit::Box free = area();
    const auto frame = x_->placement.frame_of(id_);
    return "This screen (" + std::to_string(free.w) + "x" + std::to_string(free.h) + " free) has no room for the " +
           "programs' " + std::to_string(width) + "x" + std::to_string(height) + " windows beside this terminal (" +
           (frame ? frame->str() : std::string("?")) + ")";
}

std::string TerminalWindow::plan(int width, int height)
{
    // This test and the Wayland one must precede the found() test, since id_ is zero in both cases
    // and the vaguer message would win.
    if (elsewhere_) return "The programs' windows open on display " + display_ + ", which is not this terminal's.";
    if (wayland_)
        return "This terminal is a Wayland window, which kit-check cannot see or move; the programs run under "
               "XWayland, and kit-check asks for each program's window in the top right-hand corner of the screen. If a "
               "window hides these questions, move it aside.";
    if (!found())
        return "kit-check cannot tell which window is this terminal: the programs' windows open where the window "
               "manager puts them; move one aside if it covers this terminal.";
    if (const auto at = spot(width, height))
        return std::string("The programs' windows open beside this terminal, so that you can see each one and the "
                           "questions together: kit-check moves one that opens over it ") +
               kit::side_name(at->side) + " it, to " + place_of(at->frame) + ".";
    const auto a = corners(width, height);
    if (!a) return no_room(width, height) + ": they open where the window manager puts them.";
    const auto frame = x_->placement.frame_of(id_);
    const kit::Corners& c = a->corners;
    return no_room(width, height) + ": kit-check moves this terminal to the " + corner_name(c.terminal, area()) +
           " corner (" + place_of(c.terminal) + ")" +
           (a->lines_less ? ", " + std::to_string(a->lines_less) + " lines shorter," : std::string()) +
           " and each program's window to the opposite one, where they overlap by " + std::to_string(c.overlap) +
           " pixels, clear of these last lines. The terminal goes back to " +
           (frame ? place_of(*frame) : std::string("its place")) + " at the end.";
}

std::optional<kit::Box> TerminalWindow::opening(int width, int height)
{
    // There is no terminal frame to estimate decorations from, so the bare window size is used.
    if (wayland_) return top_right(area(), width, height);
    if (!found()) return std::nullopt;
    if (const auto at = spot(width, height)) return at->frame;
    // This corner suits the terminal only once before_step() has moved it; nothing is moved here.
    if (const auto a = corners(width, height)) return a->corners.window;
    return std::nullopt;
}

void TerminalWindow::move_terminal(const kit::Box& to)
{
    const auto now = x_->placement.frame_of(id_);
    // Returning before first_place_ is set means a terminal that never moved is not moved by
    // restore() either.
    if (!now || (now->x == to.x && now->y == to.y)) return;
    if (!first_place_) first_place_ = now;
    x_->placement.move_frame(id_, to.x, to.y, kMoveWait);
}

std::string TerminalWindow::before_step(int width, int height)
{
    // Also silent for a terminal that was not found, so "" does not prove that there is room.
    if (!found() || spot(width, height)) return "";
    if (const auto a = corners(width, height)) {
        arrange_terminal(*a);
        return "";
    }
    return "The screen has no room for the next window beside this terminal: when it opens, move this terminal or "
           "that window so that you can see both.";
}

std::string TerminalWindow::place(const kit::WindowInfo& w, const std::string& program)
{
    // x_ is null when the terminal is on another display or the connection failed.
    const auto frame = x_ ? x_->placement.frame_of(w.id) : std::nullopt;
    if (!frame) return "";
    const kit::Box free = area();
    if (wayland_) {
        // A compositor may place X windows as it likes and refuse to move them: what counts
        // is that the window itself lies on the screen (its frame window can hold shadows
        // that reach beyond it).
        const kit::Box to = top_right(free, frame->w, frame->h);
        if (frame->x != to.x || frame->y != to.y) x_->placement.move_frame(w.id, to.x, to.y, kMoveWait);
        const auto now = x_->windows.refresh(w);
        if (now && kit::inside({now->x, now->y, now->width, now->height}, free)) return "";
        return "The window manager kept " + program + "'s window at " +
               (now ? kit::Box{now->x, now->y, now->width, now->height}.str() : std::string("?")) +
               ", partly off the screen: move it so that you can see all of it.";
    }
    if (!found()) return "";
    const auto terminal = x_->placement.frame_of(id_);
    if (!terminal) return "";
    // Where the window manager put it beside the terminal, it stays: a window that moves
    // as the person starts looking at it (or clicking in it) is worse.
    if (kit::inside(*frame, free) && !kit::overlaps(*frame, *terminal)) return "";
    // Uses the window's real frame size, where spot() had to estimate it.
    if (const auto p = kit::beside(*terminal, frame->w, frame->h, free)) {
        const auto moved = x_->placement.move_frame(w.id, p->frame.x, p->frame.y, kMoveWait);
        // Read again after the move, so that the check uses where both windows stand now.
        const auto terminal_now = x_->placement.frame_of(id_);
        if (moved && terminal_now && !kit::overlaps(*moved, *terminal_now) && kit::inside(*moved, free)) return "";
        return "The window manager kept " + program + "'s window at " + (moved ? moved->str() : std::string("?")) +
               ", over this terminal or off the screen: move one of them so that you can see both.";
    }
    // Measured before arrange_terminal(), which may resize the terminal; the same height is used
    // for the final check.
    const int lines = last_lines();
    const auto a = arrange(*terminal, frame->w, frame->h);
    if (!a) return "";
    arrange_terminal(*a);
    const kit::Corners& c = a->corners;
    // A window already in its corner is not moved, and its known frame goes into the check.
    const auto moved = frame->x == c.window.x && frame->y == c.window.y
                           ? frame
                           : x_->placement.move_frame(w.id, c.window.x, c.window.y, kMoveWait);
    const auto terminal_now = x_->placement.frame_of(id_);
    // Some overlap is expected here, but no more than planned and none on the last lines. A
    // terminal at y 500, 400 high, with 80 pixels to keep clear, has that strip from 820 to 900.
    if (moved && terminal_now && kit::inside(*moved, free) && kit::shared_pixels(*moved, *terminal_now) <= c.overlap &&
        !kit::overlaps(*moved, {terminal_now->x, terminal_now->y + terminal_now->h - lines, terminal_now->w, lines}))
        return "";
    return "The window manager kept " + program + "'s window at " + (moved ? moved->str() : std::string("?")) +
           " and this terminal at " + (terminal_now ? terminal_now->str() : std::string("?")) +
           ", over these last lines or off the screen: move one of them so that you can see both.";
}

void TerminalWindow::focus()
{
    if (!found()) return;
    if (const auto w = x_->windows.refresh(kit::WindowInfo{id_})) x_->input.focus_keeping_pointer(*w);
}

void TerminalWindow::restore()
{
    if (!found()) return;
    if (first_size_) x_->placement.resize(id_, first_size_->first, first_size_->second, kMoveWait);
    if (first_place_) x_->placement.move_frame(id_, first_place_->x, first_place_->y, kMoveWait);
    // Clearing both makes a second call do nothing, so a terminal the person moves afterwards
    // stays put, and a later arrangement records a fresh starting point.
    first_size_.reset();
    first_place_.reset();
}

}  // namespace kit_check
