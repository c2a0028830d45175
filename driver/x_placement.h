// Where windows stand and moving them there: the work area and monitors, a window's
// frame as it shows, moving and resizing it (through the window manager when there is
// one), and the windows that cover it.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "placement.h"
#include "x_connection.h"
#include "x_windows.h"

namespace kit {

class XPlacement {
public:
    XPlacement(XConnection& connection, XWindows& windows) : c_(connection), windows_(windows) {}

    // The part of the screen windows may take: the window manager's work area for the
    // current desktop (_NET_WORKAREA, the screen less its panels), else the whole screen.
    Box work_area();
    // The monitors the screen is made of (Xinerama, which the server also answers from
    // RandR), in root coordinates: none when it does not tell them apart.
    std::vector<Box> monitors();
    // The height of one line of text in the window: its resize increment
    // (WM_NORMAL_HINTS), which terminals set to their character cell; nothing without one.
    std::optional<int> line_height(unsigned long window);
    // What shows on the screen of the top-level window holding `window`: the window and
    // its manager's decorations (_NET_FRAME_EXTENTS; a reparenting manager's frame window
    // can reach further, with invisible borders to resize by), else the ancestor just
    // below the root with its border (the window itself without a manager). Nothing once
    // it is gone.
    std::optional<Box> frame_of(unsigned long window);
    // Moves the frame of the top-level window holding `window` so that its top-left
    // corner stands at (x, y). Under a window manager it asks the manager, as a pager
    // does (_NET_MOVERESIZE_WINDOW, source indication 2, north-west gravity); a manager
    // that sets the frame off by its decorations is asked once more with the difference
    // (a frame that has not left where it stood is only waited for: a busy manager).
    // Without one it moves and raises the window itself. Waits until the frame stands
    // still there, or the deadline passes, and returns where it is then.
    std::optional<Box> move_frame(unsigned long window, int x, int y, std::chrono::milliseconds timeout);
    // Resizes the top-level window holding `window` to width x height (its client area),
    // asking the window manager as a pager does, or by itself without one; the window
    // may round that to its resize increments. Waits until its size changed, or the
    // deadline passes, and returns its frame then.
    std::optional<Box> resize(unsigned long window, int width, int height, std::chrono::milliseconds timeout);
    // The windows below the root (frames) stacked above the one holding `window` whose
    // frame_of covers part of its frame_of, topmost last.
    std::vector<unsigned long> covering(unsigned long window);

private:
    // Asks the window manager, as a pager does, to move or resize the top-level window
    // (`given`: _NET_MOVERESIZE_WINDOW's flags of what is given).
    void ask_moveresize(unsigned long top, long given, int x, int y, int width, int height);

    XConnection& c_;
    XWindows& windows_;
};

}  // namespace kit
