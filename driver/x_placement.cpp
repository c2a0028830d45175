/*
 * Reads window geometry from the X server on each call and changes it by sending a request, then
 * polling until the effect shows. frame_of is the common measure: move_frame compares its corner
 * with the target, resize returns it, and covering tests overlaps with it. When a window manager
 * announces itself, requests go through ask_moveresize as messages to the root; otherwise the
 * top-level window is configured directly. No geometry is kept between calls.
 */
#include "x_placement.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>

#include "wait.h"
#include "x_tree.h"

namespace kit {

Box XPlacement::work_area()
{
    Display* d = c_.raw();
    const Window root = DefaultRootWindow(d);
    constexpr long kMostDesktops = 64;
    const auto areas = long_properties(d, root, c_.atom("_NET_WORKAREA"), XA_CARDINAL, 4L * kMostDesktops);
    const unsigned long desktop = long_property(d, root, c_.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL).value_or(0);
    // Each desktop has four values, so desktop 2 uses values 8 to 11 and needs at least 12. A
    // missing or shorter list falls through to the size of the root window.
    if (areas.size() >= 4 * (desktop + 1)) {
        const unsigned long* a = &areas[4 * desktop];
        return {static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
    }
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    return {0, 0, a.width, a.height};
}

std::vector<Box> XPlacement::monitors()
{
    Display* d = c_.raw();
    std::vector<Box> out;
    if (!XineramaIsActive(d)) return out;
    int n = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(d, &n);
    for (int i = 0; i < n; ++i) out.push_back({screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height});
    if (screens) XFree(screens);
    return out;
}

std::optional<int> XPlacement::line_height(unsigned long window)
{
    XSizeHints hints{};
    long supplied = 0;
    // The increment means something only with its flag set. An increment of 1 is plain resizing by
    // the pixel and tells nothing about text, so it counts as none.
    if (!XGetWMNormalHints(c_.raw(), window, &hints, &supplied) || !(hints.flags & PResizeInc) || hints.height_inc < 2)
        return std::nullopt;
    return hints.height_inc;
}

std::optional<Box> XPlacement::frame_of(unsigned long window)
{
    Display* d = c_.raw();
    const Window top = windows_.top_level(window);
    const auto extents = long_properties(d, top, c_.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 4);
    const auto client = windows_.refresh(WindowInfo{top});
    if (client && extents.size() == 4) {
        const auto left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]),
                   up = static_cast<int>(extents[2]), down = static_cast<int>(extents[3]);
        // The extents come as left, right, top, bottom. A client of 800x600 at (105, 130) with
        // extents 5, 5, 30, 5 gives a frame of 810x635 at (100, 100).
        return Box{client->x - left, client->y - up, client->width + left + right, client->height + up + down};
    }
    XWindowAttributes a;
    const Window frame = below_root(d, window);
    if (!XGetWindowAttributes(d, frame, &a) || a.map_state != IsViewable) return std::nullopt;
    // X gives the position of the border's outer corner but a size without the border: 300x200
    // with a border of 2 shows as 304x204. The frame's parent is the root, so x and y are root
    // coordinates already.
    return Box{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

std::optional<Box> XPlacement::move_frame(unsigned long window, int x, int y, std::chrono::milliseconds timeout)
{
    constexpr auto kStill = std::chrono::milliseconds(300);  // a frame standing this long elsewhere has been placed there
    const Window top = windows_.top_level(window);
    const bool managed = windows_.window_manager().has_value();
    const auto request = [&](int to_x, int to_y) {
        if (managed) {
            ask_moveresize(top, 1 << 8 | 1 << 9, to_x, to_y, 0, 0);  // x and y given
        } else {
            XWindowChanges c{};
            c.x = to_x;
            c.y = to_y;
            c.stack_mode = Above;
            XConfigureWindow(c_.raw(), top, CWX | CWY | CWStackMode, &c);
        }
        c_.sync();
    };
    // Read before the request goes out: taken later, it could already be the new place, and a
    // frame put down off target would then pass for one that has not moved.
    const std::optional<Box> from = frame_of(top);
    request(x, y);
    bool asked_again = false;
    std::optional<Box> last = from;
    auto still_since = std::chrono::steady_clock::now();
    wait_until(
        [&] {
            const auto now = frame_of(top);
            if (!now) return true;
            if (now->x == x && now->y == y) {
                last = now;
                return true;
            }
            const auto t = std::chrono::steady_clock::now();
            // Only a change of the corner restarts the clock; a frame that merely changes its size
            // counts as standing still.
            if (!last || now->x != last->x || now->y != last->y) still_since = t;
            last = now;
            // A frame still where it stood is not moved yet (a busy manager takes its
            // time); one standing still elsewhere was placed off by the manager's own
            // reckoning, and is asked once more, that far the other way.
            const bool unmoved = from && now->x == from->x && now->y == from->y;
            if (!asked_again && !unmoved && t - still_since >= kStill) {
                // With (100, 100) asked for and the frame standing at (105, 130), this asks for
                // (95, 70); a manager that adds the same 5 and 30 again then lands on the target.
                request(x + (x - now->x), y + (y - now->y));
                // Never reset, so a call sends at most two requests and cannot chase a manager
                // that keeps the frame elsewhere.
                asked_again = true;
                still_since = t;
            }
            return false;
        },
        timeout, std::chrono::milliseconds(10));
    // The wait's result is not passed on: after a timeout this is wherever the frame stands, so a
    // caller that needs the exact place compares the corner itself.
    return frame_of(top);
}

void XPlacement::ask_moveresize(unsigned long top, long given, int x, int y, int width, int height)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = top;
    e.xclient.message_type = c_.atom("_NET_MOVERESIZE_WINDOW");
    e.xclient.format = 32;
    // The gravity sits in the low byte, the given flags in bits 8 to 11 and the source from bit
    // 12: a move sends 0x2301, a resize 0x2C01.
    e.xclient.data.l[0] = NorthWestGravity | given | 2 << 12;  // gravity, what is given, a pager
    e.xclient.data.l[1] = x;
    e.xclient.data.l[2] = y;
    e.xclient.data.l[3] = width;
    e.xclient.data.l[4] = height;
    // A window manager selects substructure redirection on the root, so an event sent there with
    // these masks reaches it. The callers sync afterwards.
    XSendEvent(c_.raw(), c_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

std::optional<Box> XPlacement::resize(unsigned long window, int width, int height, std::chrono::milliseconds timeout)
{
    const Window top = windows_.top_level(window);
    const auto before = windows_.refresh(WindowInfo{top});
    if (!before) return std::nullopt;
    if (windows_.window_manager()) {
        ask_moveresize(top, 1 << 10 | 1 << 11, 0, 0, width, height);  // width and height given
    } else {
        XResizeWindow(c_.raw(), top, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    c_.sync();
    wait_until(
        [&] {
            const auto now = windows_.refresh(WindowInfo{top});
            // Compared with the old size, not the one asked for: a window that rounds 600 down to
            // 598 would never match the request.
            return !now || now->width != before->width || now->height != before->height;
        },
        timeout, std::chrono::milliseconds(10));
    return frame_of(top);
}

std::vector<unsigned long> XPlacement::covering(unsigned long window)
{
    Display* d = c_.raw();
    std::vector<unsigned long> out;
    const Window frame = below_root(d, window);
    const auto box = frame_of(window);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    // Without a box the tree is not queried, so there is no child list to free on this return.
    if (!box || !XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return out;
    bool above = false;  // the children come bottom first
    for (unsigned int i = 0; i < n; ++i) {
        if (children[i] == frame) {
            above = true;
            continue;
        }
        XWindowAttributes a;
        // Windows up to and including the frame in the list lie below or are the window itself. An
        // InputOnly window draws nothing, so it cannot cover anything.
        if (!above || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        // What shows of it: a managed window's frame as its manager draws it (a reparenting
        // manager's frame window may reach further, with invisible borders to resize by).
        const Window client = managed_in(d, children[i], c_.atom("WM_STATE"));
        const auto shows = frame_of(client ? client : children[i]);
        if (shows && overlaps(*box, *shows)) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

}  // namespace kit
