// kit-check's own connection to the X server: finds a program's window, sends it real
// input through the XTEST extension, and reads its pixels back from the screen.
// Every request that triggers something in the server is followed by XSync.
// It works with or without a window manager: windows are found by the process that
// created them, read from their own contents, and focused through the window manager.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image.h"

typedef struct _XDisplay Display;  // NOLINT(bugprone-reserved-identifier): Xlib's own name

namespace kit {

// A program's window: its X id, its place on the screen (root coordinates) and the
// process it was found for (0: none).
struct WindowInfo {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    pid_t pid = 0;
};

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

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
    // Where the pointer is, in root coordinates.
    std::pair<int, int> pointer();
    // Where the keyboard focus is now: the focus window (or PointerRoot, 1, or None, 0).
    unsigned long focus_window();
    // The window manager's name (_NET_WM_NAME of its check window), or nothing without one.
    std::optional<std::string> window_manager();
    // The client's top-level window holding `window`: the nearest ancestor (or itself)
    // with WM_STATE, which a window manager sets on the windows it manages, else the
    // ancestor just below the root.
    unsigned long top_level(unsigned long window);
    // The window the window manager says is active (_NET_ACTIVE_WINDOW on the root), or
    // nothing without one.
    std::optional<unsigned long> active_window();
    // Whether the window exists and is viewable.
    bool viewable(unsigned long window);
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
    // The current server time, from a zero-length change to a property of a window of
    // this connection's own (0 if the server does not answer within a second).
    unsigned long server_time();

    // Asks the program to close its window, as a window manager's close button does
    // (WM_DELETE_WINDOW); falls back to nothing if the window does not take part.
    bool close_window(const WindowInfo& w);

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

    // Sends requests queued so far and waits until the server has handled them.
    void sync();
    // Batches requests without syncing (for floods): the caller syncs once after.
    void set_autosync(bool on) { autosync_ = on; }

    Display* raw() { return display_; }

private:
    void maybe_sync();
    std::pair<int, int> origin(const WindowInfo& w);  // the window's top-left, in root coordinates
    int keycode_for(unsigned long keysym);
    bool owned_by(unsigned long window, pid_t pid);
    bool find_in(unsigned long window, pid_t pid, int width, int height, unsigned long& found);
    bool focus_within(unsigned long top);
    bool ask_focus(const WindowInfo& w, std::chrono::milliseconds timeout);
    // Asks the window manager, as a pager does, to move or resize the top-level window
    // (`given`: _NET_MOVERESIZE_WINDOW's flags of what is given).
    void ask_moveresize(unsigned long top, long given, int x, int y, int width, int height);
    unsigned long atom(const char* name);

    Display* display_ = nullptr;
    bool autosync_ = true;
    bool xres_ = false;                 // the server has X-Resource 1.2 (client ids)
    bool composite_ = false;            // the server has Composite 0.2 (window pixmaps)
    unsigned long stamp_window_ = 0;    // our own unmapped window, for server timestamps
    std::string grab_error_;
    std::map<int, std::chrono::steady_clock::time_point> last_release_;  // by keycode
};

// An X id as people read it: "0x1a00006".
std::string hex_id(unsigned long id);

// Waits until `predicate(image)` holds for a grab of the window; returns the last grab
// and whether it held before the deadline.
template <typename Predicate>
std::pair<bool, Image> wait_for_pixels(XClient& x, const WindowInfo& w, Predicate predicate,
                                       std::chrono::milliseconds timeout,
                                       std::chrono::milliseconds poll = std::chrono::milliseconds(5));

}  // namespace kit

#include "xclient_wait.h"
