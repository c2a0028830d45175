// Whether a window manager manages an X display's screen, awaited as a server starts: a
// window manager on an Xvfb, or Weston's own X window manager on its XWayland display.
#pragma once

#include <chrono>
#include <string>

#include "child.h"

namespace kit {

// Waits until a window manager manages the screen of `display`: it owns WM_S0 (ICCCM)
// and the root's _NET_SUPPORTING_WM_CHECK names a window that names itself (EWMH); with
// `compositing`, it also owns _NET_WM_CM_S0; and it has taken a window mapped then (set
// its WM_STATE). Waits as long as `owner` (the process that
// brings the manager) runs, at most `timeout`. Returns the manager's name (_NET_WM_NAME);
// throws, naming `what` and with the owner's output, when it does not come.
std::string wait_managed(const std::string& display, bool compositing, Child& owner, const std::string& what,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kit
