// The terminal the guided check asks its questions in, as a window on the display the
// programs run on: each program's window is put beside it, so that the person sees the
// question and the whole program at once, and it has the keyboard focus for the answers.
// Where the screen (the terminal's monitor, less its panels) has no room for both side by
// side, the terminal goes to one corner and the program's window to the opposite one,
// away from the terminal's last lines, the terminal a few lines shorter where they would
// still share more than a twentieth of the window; it goes back when the check ends. A
// terminal kit-check cannot see (a Wayland window) is left alone, and the programs'
// windows open in one corner of the screen.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "placement.h"
#include "xclient.h"

namespace kit_check {

class TerminalWindow {
public:
    // Finds the terminal's window on `display` when that is the terminal's own ($DISPLAY):
    // $WINDOWID (xterm and most X terminals set it), else the window active now
    // (_NET_ACTIVE_WINDOW), which is the one the person started kit-check in. A terminal
    // that is not an X window, or none, is left alone: found() is false; with
    // $WAYLAND_DISPLAY set it is a Wayland window (wayland() is true).
    explicit TerminalWindow(const std::string& display);
    // Puts the terminal back where it was, if it was moved.
    ~TerminalWindow();
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;
    bool found() const { return id_ != 0; }
    bool wayland() const { return wayland_; }

    // For the first lines: where the programs' windows (of width x height) will open.
    std::string plan(int width, int height);
    // Before a step whose window has width x height: "" when the screen has room for it
    // beside the terminal, or when the terminal moves to a corner for it (which it does
    // now), else a sentence asking the person to move one of them.
    std::string before_step(int width, int height);
    // Where a window of width x height should open (the top-left corner of its frame):
    // beside the terminal, else in the corner opposite it, else (a terminal it cannot
    // see) in the screen's top right-hand corner.
    std::optional<kit::Box> opening(int width, int height);
    // Puts `program`'s window where opening() says, unless it stands beside the terminal
    // already, and looks where it went: "" when it stands there (or the screen has no
    // room, which before_step said), else what the person should know.
    std::string place(const kit::WindowInfo& w, const std::string& program);
    // Gives the terminal the keyboard focus, for an answer, leaving the pointer where
    // the person put it.
    void focus();
    // Puts the terminal back where it was before it was moved to a corner.
    void restore();

    // The part of the screen the windows are placed in: the work area on the terminal's
    // monitor (the first monitor for a terminal it cannot see).
    kit::Box area();
    // The terminal's last lines, where the question is: its frame's bottom pixels.
    int last_lines();

private:
    // Where a window of width x height (its frame estimated from the terminal's, the
    // window manager decorating both alike) goes beside the terminal, if anywhere.
    std::optional<kit::Placement> spot(int width, int height);
    // The same in the opposite corners, if the screen has no room beside it, for the
    // terminal as it stands or a few lines shorter (`lines_less`).
    struct Arrangement {
        kit::Corners corners;
        int lines_less = 0;
    };
    std::optional<Arrangement> corners(int width, int height);
    std::optional<Arrangement> arrange(const kit::Box& terminal, int frame_width, int frame_height);
    // Moves (and shortens) the terminal as the arrangement says.
    void arrange_terminal(const Arrangement& a);
    std::optional<kit::Box> frame_for(int width, int height);  // a program's frame, estimated
    std::string no_room(int width, int height);  // for the first lines
    // Moves the terminal to `to`, remembering where it stood first.
    void move_terminal(const kit::Box& to);

    std::string display_;
    bool elsewhere_ = false;           // the terminal is not on that display (or on none)
    bool wayland_ = false;             // a Wayland window kit-check cannot see
    std::unique_ptr<kit::XClient> x_;  // a connection of its own
    unsigned long id_ = 0;
    std::optional<kit::Box> first_place_;  // the terminal's frame before it was moved
    std::optional<std::pair<int, int>> first_size_;  // and its client area before it was shortened
};

}  // namespace kit_check
