// The test's own connection to the X server: finds a program's window, sends it real
// input through the XTEST extension, and reads its pixels back from the screen.
// Every request that triggers something in the server is followed by XSync.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "image.h"

typedef struct _XDisplay Display;  // NOLINT(bugprone-reserved-identifier): Xlib's own name

namespace kit {

// A program's window: its X id and its place on the screen (root coordinates).
struct WindowInfo {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // Waits for a viewable window of the given size to appear (the innermost one, which
    // is where the program draws), wherever the SDL implementation placed it.
    std::optional<WindowInfo> wait_for_window(int width, int height, std::chrono::milliseconds timeout);
    // Where the window is now, or nothing once it is gone.
    std::optional<WindowInfo> refresh(const WindowInfo& w);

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
    // Gives the window the keyboard focus (and puts the pointer over it).
    void focus(const WindowInfo& w);

    // Asks the program to close its window, as a window manager's close button does
    // (WM_DELETE_WINDOW); falls back to nothing if the window does not take part.
    bool close_window(const WindowInfo& w);

    // Reads the window's pixels back from the screen, from where the window is now (a
    // library may move its window after mapping it: sdl12-compat centres it).
    Image grab(const WindowInfo& w);
    // The same for a part of the window, in window coordinates.
    Image grab_region(const WindowInfo& w, int left, int top, int width, int height);
    Image grab_screen();

    // Sends requests queued so far and waits until the server has handled them.
    void sync();
    // Batches requests without syncing (for floods): the caller syncs once after.
    void set_autosync(bool on) { autosync_ = on; }

    Display* raw() { return display_; }

private:
    void maybe_sync();
    std::pair<int, int> origin(const WindowInfo& w);  // the window's top-left, in root coordinates
    int keycode_for(unsigned long keysym);

    Display* display_ = nullptr;
    bool autosync_ = true;
    std::map<int, std::chrono::steady_clock::time_point> last_release_;  // by keycode
};

// Waits until `predicate(image)` holds for a grab of the window; returns the last grab
// and whether it held before the deadline.
template <typename Predicate>
std::pair<bool, Image> wait_for_pixels(XClient& x, const WindowInfo& w, Predicate predicate,
                                       std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds poll = std::chrono::milliseconds(5));

}  // namespace kit

#include "xclient_wait.h"
