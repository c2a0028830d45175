// Reading pixels back from the X server: a window's own contents, a part of it, or the
// whole screen.
#pragma once

#include <string>

#include "image.h"
#include "x_connection.h"
#include "x_windows.h"

namespace kit {

class XPixels {
public:
    XPixels(XConnection& connection, XWindows& windows) : c_(connection), windows_(windows) {}

    // Reads the window's own pixels (its client area, wherever it is on the screen and
    // whatever its parent): XGetImage on the window itself, which works under reparenting
    // window managers and on a rootless XWayland, whose root window has no contents; if
    // the server refuses that, the Composite pixmap of its redirected top-level window.
    // An empty image when neither works; grab_error() then says why.
    Image grab(const WindowInfo& w);
    // The same for a part of the window, in window coordinates.
    Image grab_region(const WindowInfo& w, int left, int top, int width, int height);
    // The root window's contents (empty on a rootless XWayland).
    Image grab_screen();
    // Why the last grab came back empty ("" after one that worked).
    const std::string& grab_error() const { return grab_error_; }

private:
    XConnection& c_;
    XWindows& windows_;
    std::string grab_error_;
};

}  // namespace kit
