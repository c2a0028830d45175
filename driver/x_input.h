// Real input through the XTEST extension: keys, the pointer and its buttons, and the
// keyboard focus, which goes through the window manager when there is one.
#pragma once

#include <chrono>
#include <map>
#include <utility>

#include "x_connection.h"
#include "x_windows.h"

namespace kit {

class XInput {
public:
    XInput(XConnection& connection, XWindows& windows) : c_(connection), windows_(windows) {}

    // Makes sure some keycode produces `keysym`, binding a spare keycode to it if the
    // keymap has none (before the program starts, so it reads the new map). Returns the keycode.
    int bind_keysym(unsigned long keysym);
    void key_down(unsigned long keysym);
    void key_up(unsigned long keysym);
    // Press and release. Presses of a key just released are spaced a few milliseconds
    // apart, or the media library would drop them as the keyboard's auto-repeat.
    void key_tap(unsigned long keysym);
    // Press and release at once, without that spacing: for floods sent as fast as the
    // server takes them. The media library may drop some as auto-repeat (sdl12-compat
    // drops a press within 2 ms of a release of the same key, whatever lies between).
    void key_tap_now(unsigned long keysym);

    // Moves the pointer to (x, y) relative to the window's top-left pixel, where the
    // window is now.
    void move_pointer(const WindowInfo& w, int x, int y);
    void button_down(int button);
    void button_up(int button);
    void click(const WindowInfo& w, int x, int y, int button = 1);
    // Where the pointer is, in root coordinates.
    std::pair<int, int> pointer();

    // Gives the window the keyboard focus and puts the pointer over it. Under a window
    // manager (one that announces itself with _NET_SUPPORTING_WM_CHECK) it asks the
    // manager, as a pager does (_NET_ACTIVE_WINDOW with a real server timestamp, for the
    // window's top-level window), and waits until the focus is in the window (or
    // follows the pointer, which is over it); without one it sets the focus to follow
    // the pointer. Returns whether the focus arrived before the deadline.
    bool focus(const WindowInfo& w, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The same, leaving the pointer where it is (the person's hand put it there): without
    // a window manager the focus is set to the window itself.
    bool focus_keeping_pointer(const WindowInfo& w, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::pair<int, int> origin(const WindowInfo& w);  // the window's top-left, in root coordinates
    int keycode_for(unsigned long keysym);
    bool focus_within(unsigned long top);
    bool ask_focus(const WindowInfo& w, std::chrono::milliseconds timeout);

    XConnection& c_;
    XWindows& windows_;
    std::map<int, std::chrono::steady_clock::time_point> last_release_;  // by keycode
};

}  // namespace kit
