// The terminal the guided check asks its questions in, as a window on the display the
// programs run on: each program's window is put beside it, so that the person sees the
// question and the whole program at once, and it has the keyboard focus for the answers.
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
    // that is not an X window, or none, is left alone: found() is false.
    explicit TerminalWindow(const std::string& display);
    bool found() const { return id_ != 0; }

    // For the first lines: where the programs' windows (of width x height) will open.
    std::string plan(int width, int height);
    // Before a step whose window has width x height: "" when the screen has room for it
    // beside the terminal, else a sentence asking the person to move one of them.
    std::string before_step(int width, int height);
    // Where a window of width x height should open (the top-left corner of its frame),
    // when the terminal has room beside it.
    std::optional<kit::Box> opening(int width, int height);
    // Puts `program`'s window beside the terminal, unless it stands beside it already,
    // and looks where it went: "" when it stands beside it (or the screen has no room,
    // which before_step said), else what the person should know.
    std::string place(const kit::WindowInfo& w, const std::string& program);
    // Gives the terminal the keyboard focus, for an answer.
    void focus();

private:
    // Where a window of width x height (its frame estimated from the terminal's, the
    // window manager decorating both alike) goes beside the terminal, if anywhere.
    std::optional<kit::Placement> spot(int width, int height);
    std::string no_room(int width, int height);  // for the first lines

    std::string display_;
    bool elsewhere_ = false;           // the terminal is not on that display (or on none)
    std::unique_ptr<kit::XClient> x_;  // a connection of its own
    unsigned long id_ = 0;
};

}  // namespace kit_check
