// Finding a program's window and what the window manager says of windows. It works with
// or without a window manager: windows are found by the process that created them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "x_connection.h"

namespace kit {

// A program's window: its X id, its place on the screen (root coordinates) and the
// process it was found for (0: none).
struct WindowInfo {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    pid_t pid = 0;
};

class XWindows {
public:
    explicit XWindows(XConnection& connection) : c_(connection) {}

    // Waits for a viewable window of the given size that the process `pid` created (the
    // innermost and topmost one, which is where the program draws), wherever the SDL
    // implementation or a window manager placed it. A window is the process's when the
    // connection that created it is the process's (the X-Resource extension's client
    // ids) or when it, or the top-level window holding it, carries the process's
    // _NET_WM_PID. Other windows of that size (another program's) never count.
    std::optional<WindowInfo> wait_for_window(pid_t pid, int width, int height, std::chrono::milliseconds timeout);
    // Where the window is now, or nothing once it is gone.
    std::optional<WindowInfo> refresh(const WindowInfo& w);
    // The window that stands for `w` now: `w` itself while it exists, else the window of
    // the same size its process shows now (sdl12-compat can destroy its first window and
    // create another in the same place while it sets up), else `w`'s id. Grabs, pointer
    // positions and close requests go to this window.
    unsigned long current(const WindowInfo& w);
    // The process whose connection created the window (X-Resource extension), or nothing
    // when the server cannot say (no extension, a remote client, a window that is gone).
    std::optional<pid_t> owner_pid(unsigned long window);
    // Whether the window exists and is viewable.
    bool viewable(unsigned long window);

    // The window manager's name (_NET_WM_NAME of its check window), or nothing without one.
    std::optional<std::string> window_manager();
    // The client's top-level window holding `window`: the nearest ancestor (or itself)
    // with WM_STATE, which a window manager sets on the windows it manages, else the
    // ancestor just below the root.
    unsigned long top_level(unsigned long window);
    // The window the window manager says is active (_NET_ACTIVE_WINDOW on the root), or
    // nothing without one.
    std::optional<unsigned long> active_window();
    // Where the keyboard focus is now: the focus window (or PointerRoot, 1, or None, 0).
    unsigned long focus_window();

    // Asks the program to close its window, as a window manager's close button does
    // (WM_DELETE_WINDOW); falls back to nothing if the window does not take part.
    bool close_window(const WindowInfo& w);

private:
    bool owned_by(unsigned long window, pid_t pid);
    bool find_in(unsigned long window, pid_t pid, int width, int height, unsigned long& found);

    XConnection& c_;
};

}  // namespace kit
