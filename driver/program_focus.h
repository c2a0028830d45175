// Giving a launched program's window the keyboard focus, and knowing that the program
// has taken it before any input is sent.
#pragma once

#include <chrono>

#include "probe_log.h"
#include "xclient.h"

namespace kit {

// Asks for the focus (XClient::focus) and then waits until the program has been through
// its event loop twice since the focus arrived, and a little longer: SDL 2 drops a mouse
// button that it reads within 10 ms of reading the focus-in event, so a click sent
// before the program had read that event (both read in one pass) was lost. The program's
// passes are its SDL_Delay calls in the probe's log. True when the focus arrived; a
// program that stops passing through its loop is waited for only until `timeout`.
bool give_focus(XClient& x, const WindowInfo& w, const ProbeLog& probe,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace kit
