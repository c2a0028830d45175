// kit-check's own connection to the X server, in parts by job: finding a program's
// window (windows), sending it real input through the XTEST extension (input), reading
// its pixels back from the screen (pixels), and placing windows (placement). They share
// one connection (x_connection.h).
// It works with or without a window manager: windows are found by the process that
// created them, read from their own contents, and focused through the window manager.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "image.h"
#include "x_connection.h"
#include "x_input.h"
#include "x_pixels.h"
#include "x_placement.h"
#include "x_windows.h"

namespace kit {

class XClient {
public:
    explicit XClient(const std::string& display)
        : connection(display), windows(connection), input(connection, windows), pixels(connection, windows),
          placement(connection, windows)
    {
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // Sends requests queued so far and waits until the server has handled them.
    void sync() { connection.sync(); }
    // Batches requests without syncing (for floods): the caller syncs once after.
    void set_autosync(bool on) { connection.set_autosync(on); }
    Display* raw() { return connection.raw(); }

    XConnection connection;  // (first: the parts below use it)
    XWindows windows;
    XInput input;
    XPixels pixels;
    XPlacement placement;
};

// Waits until `predicate(image)` holds for a grab of the window; returns the last grab
// and whether it held before the deadline.
template <typename Predicate>
std::pair<bool, Image> wait_for_pixels(XClient& x, const WindowInfo& w, Predicate predicate,
                                       std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds poll = std::chrono::milliseconds(5));

}  // namespace kit

#include "xclient_wait.h"
