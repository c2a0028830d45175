#include "xclient.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "placement.h"
#include "wait.h"

namespace kit {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryFocus = 1000ms;  // a request the window manager let pass is sent again
constexpr auto kStampWait  = 1000ms;  // for the PropertyNotify that carries a server time

// X errors (a window that vanished between two requests) must not end the process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Bits of a pixel value under a visual's mask, scaled to 0..255.
int channel(unsigned long pixel, unsigned long mask)
{
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

// Up to `most` 32-bit property values (windows, cardinals), as many as the window has.
std::vector<unsigned long> long_properties(Display* d, Window w, Atom name, Atom type, long most)
{
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(d, w, name, 0, most, False, type, &actual, &format, &n, &left, &data) != Success)
        return values;
    if (data && actual == type && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data) XFree(data);
    return values;
}

// One 32-bit property value (a window, a cardinal), if the window has it.
std::optional<unsigned long> long_property(Display* d, Window w, Atom name, Atom type)
{
    const auto values = long_properties(d, w, name, type, 1);
    if (values.size() != 1) return std::nullopt;
    return values.front();
}

Window parent_of(Display* d, Window w)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    return parent;
}

// Whether a window manager manages the window (it has WM_STATE).
bool has_wm_state(Display* d, Window w, Atom wm_state)
{
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    const bool managed = XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &actual, &format, &n, &left,
                                            &data) == Success && actual != None;
    if (data) XFree(data);
    return managed;
}

// The managed window (a client's top-level window) at or below `w`, or 0.
Window managed_in(Display* d, Window w, Atom wm_state)
{
    if (has_wm_state(d, w, wm_state)) return w;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count))
        for (unsigned int i = 0; i < count && !found; ++i) found = managed_in(d, children[i], wm_state);
    if (children) XFree(children);
    return found;
}

// The ancestor of `w` just below the root (or `w` itself).
Window below_root(Display* d, Window w)
{
    Window out = w;
    for (Window p = parent_of(d, w); p && p != DefaultRootWindow(d); p = parent_of(d, p)) out = p;
    return out;
}

}  // namespace

std::string hex_id(unsigned long id)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

XClient::XClient(const std::string& display)
{
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(display.c_str());
    if (!display_) throw std::runtime_error("cannot open X display " + display);
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
    major = minor = 0;
    xres_ = XResQueryExtension(display_, &event_base, &error_base) && XResQueryVersion(display_, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 2));
    major = minor = 0;
    composite_ = XCompositeQueryExtension(display_, &event_base, &error_base) &&
                 XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
}

XClient::~XClient()
{
    if (display_) XCloseDisplay(display_);
}

void XClient::sync() { XSync(display_, False); }

void XClient::maybe_sync()
{
    if (autosync_) sync();
    else XFlush(display_);
}

unsigned long XClient::atom(const char* name) { return XInternAtom(display_, name, False); }

std::optional<WindowInfo> XClient::refresh(const WindowInfo& w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w.id, &a) || a.map_state != IsViewable) return std::nullopt;
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(display_, w.id, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child);
    return WindowInfo{w.id, rx, ry, a.width, a.height, w.pid};
}

unsigned long XClient::current(const WindowInfo& w)
{
    XWindowAttributes a;
    if (XGetWindowAttributes(display_, w.id, &a) || !w.pid) return w.id;
    unsigned long found = 0;
    if (find_in(DefaultRootWindow(display_), w.pid, w.width, w.height, found)) return found;
    return w.id;
}

std::optional<pid_t> XClient::owner_pid(unsigned long window)
{
    if (!xres_) return std::nullopt;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display_, 1, &spec, &n, &values) != Success) return std::nullopt;
    std::optional<pid_t> pid;
    for (long i = 0; i < n; ++i)
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID && XResGetClientPid(&values[i]) > 0)
            pid = XResGetClientPid(&values[i]);
    XResClientIdsDestroy(n, values);
    return pid;
}

bool XClient::owned_by(unsigned long window, pid_t pid)
{
    if (owner_pid(window) == pid) return true;
    // _NET_WM_PID: on the window, or on the top-level window the library set it on.
    const Atom net_wm_pid = atom("_NET_WM_PID");
    for (Window w = window; w && w != DefaultRootWindow(display_); w = parent_of(display_, w))
        if (long_property(display_, w, net_wm_pid, XA_CARDINAL) == static_cast<unsigned long>(pid)) return true;
    return false;
}

// Depth-first search, topmost first, for the innermost viewable window of the given size
// that belongs to `pid`.
bool XClient::find_in(unsigned long window, pid_t pid, int width, int height, unsigned long& found)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable) return false;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &n)) {
        for (unsigned int i = n; i-- > 0;) {  // topmost first
            if (find_in(children[i], pid, width, height, found)) {
                XFree(children);
                return true;
            }
        }
        if (children) XFree(children);
    }
    if (a.width == width && a.height == height && window != DefaultRootWindow(display_) && owned_by(window, pid)) {
        found = window;
        return true;
    }
    return false;
}

std::optional<WindowInfo> XClient::wait_for_window(pid_t pid, int width, int height, std::chrono::milliseconds timeout)
{
    std::optional<WindowInfo> info;
    wait_until(
        [&] {
            unsigned long found = 0;
            XSync(display_, False);
            if (find_in(DefaultRootWindow(display_), pid, width, height, found))
                info = refresh(WindowInfo{found, 0, 0, 0, 0, pid});
            return info.has_value();
        },
        timeout, std::chrono::milliseconds(10));
    return info;
}

int XClient::keycode_for(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) return bind_keysym(keysym);
    return code;
}

int XClient::bind_keysym(unsigned long keysym)
{
    KeyCode existing = XKeysymToKeycode(display_, keysym);
    // A keycode that gives the keysym without a modifier counts.
    if (existing && XkbKeycodeToKeysym(display_, existing, 0, 0) == keysym) return existing;
    int min_code, max_code;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    // SDL2 (under sdl12-compat) turns a keycode into a key through its Linux input code
    // (keycode - 8) and then takes the character from the keymap; for codes it does not
    // know it reports nothing. On Xvfb's map the spare keycodes of the Japanese keys
    // "ro" (97) and "yen" (132) are such known codes: bound to "plus" they arrive as
    // SDLK_PLUS, while 248 (KEY_UNKNOWN) is dropped and 93 arrives as another key. Any
    // other spare keycode is the fallback (the classic library takes the keysym itself).
    auto is_spare = [&](int code) {
        if (code < min_code || code > max_code) return false;
        for (int i = 0; i < per_code; ++i)
            if (map[(code - min_code) * per_code + i] != NoSymbol) return false;
        return true;
    };
    int spare = 0;
    for (int code : {97, 132})
        if (!spare && is_spare(code)) spare = code;
    for (int code = max_code; code >= min_code && !spare; --code)
        if (is_spare(code)) spare = code;
    XFree(map);
    if (!spare) throw std::runtime_error("no spare keycode to bind a keysym to");
    KeySym syms[1] = {keysym};
    XChangeKeyboardMapping(display_, spare, 1, syms, 1);
    sync();
    return spare;
}

void XClient::key_down(unsigned long keysym)
{
    const int code = keycode_for(keysym);
    // The media libraries take a release followed by a press of the same key within
    // 2 ms of server time for the keyboard's auto-repeat and drop the pair: a real
    // second press comes later than that, so this one waits until it would.
    const auto released = last_release_.find(code);
    if (released != last_release_.end()) {
        sync();
        std::this_thread::sleep_until(released->second + std::chrono::milliseconds(4));
    }
    XTestFakeKeyEvent(display_, static_cast<unsigned int>(code), True, CurrentTime);
    maybe_sync();
}

void XClient::key_up(unsigned long keysym)
{
    const int code = keycode_for(keysym);
    XTestFakeKeyEvent(display_, static_cast<unsigned int>(code), False, CurrentTime);
    maybe_sync();
    last_release_[code] = std::chrono::steady_clock::now();
}

void XClient::key_tap(unsigned long keysym)
{
    key_down(keysym);
    key_up(keysym);
}

void XClient::key_tap_now(unsigned long keysym)
{
    const int code = keycode_for(keysym);
    XTestFakeKeyEvent(display_, static_cast<unsigned int>(code), True, CurrentTime);
    XTestFakeKeyEvent(display_, static_cast<unsigned int>(code), False, CurrentTime);
    maybe_sync();
    last_release_[code] = std::chrono::steady_clock::now();
}

std::pair<int, int> XClient::origin(const WindowInfo& w)
{
    Window child;
    int rx = 0, ry = 0;
    if (XTranslateCoordinates(display_, w.id, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child)) return {rx, ry};
    const unsigned long now = current(w);
    if (now != w.id && XTranslateCoordinates(display_, now, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child))
        return {rx, ry};
    return {w.x, w.y};
}

void XClient::move_pointer(const WindowInfo& w, int x, int y)
{
    const auto [wx, wy] = origin(w);
    const int to_x = wx + x, to_y = wy + y;
    XTestFakeMotionEvent(display_, DefaultScreen(display_), to_x, to_y, CurrentTime);
    // A screen joined from several with Xinerama can keep XTEST's motion on its first
    // part (Xephyr does, absolute and relative): there the pointer is warped instead.
    // (Not looked at in a flood, which sends its requests without a round trip.)
    if (autosync_ && pointer() != std::pair{to_x, to_y})
        XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, to_x, to_y);
    maybe_sync();
}

void XClient::button_down(int button)
{
    XTestFakeButtonEvent(display_, static_cast<unsigned int>(button), True, CurrentTime);
    maybe_sync();
}

void XClient::button_up(int button)
{
    XTestFakeButtonEvent(display_, static_cast<unsigned int>(button), False, CurrentTime);
    maybe_sync();
}

void XClient::click(const WindowInfo& w, int x, int y, int button)
{
    move_pointer(w, x, y);
    button_down(button);
    button_up(button);
}

std::optional<std::string> XClient::window_manager()
{
    // The check window names itself as the root does, or it is a stale one.
    const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
    const auto w = long_property(display_, DefaultRootWindow(display_), check, XA_WINDOW);
    if (!w || long_property(display_, *w, check, XA_WINDOW) != *w) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display_, *w, atom("_NET_WM_NAME"), 0, 256, False, atom("UTF8_STRING"), &actual, &format, &n,
                           &left, &data) == Success && data && format == 8)
        name.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return name;
}

unsigned long XClient::top_level(unsigned long window)
{
    const Atom wm_state = atom("WM_STATE");
    const Window root = DefaultRootWindow(display_);
    Window below_root = window;
    for (Window w = window; w && w != root; w = parent_of(display_, w)) {
        if (has_wm_state(display_, w, wm_state)) return w;
        below_root = w;
    }
    return below_root;
}

std::optional<unsigned long> XClient::active_window()
{
    const auto w = long_property(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!w || *w == 0) return std::nullopt;
    return w;
}

bool XClient::viewable(unsigned long window)
{
    XWindowAttributes a;
    return window && XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable;
}

Box XClient::work_area()
{
    const Window root = DefaultRootWindow(display_);
    constexpr long kMostDesktops = 64;
    const auto areas = long_properties(display_, root, atom("_NET_WORKAREA"), XA_CARDINAL, 4L * kMostDesktops);
    const unsigned long desktop = long_property(display_, root, atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL).value_or(0);
    if (areas.size() >= 4 * (desktop + 1)) {
        const unsigned long* a = &areas[4 * desktop];
        return {static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
    }
    XWindowAttributes a;
    XGetWindowAttributes(display_, root, &a);
    return {0, 0, a.width, a.height};
}

std::vector<Box> XClient::monitors()
{
    std::vector<Box> out;
    if (!XineramaIsActive(display_)) return out;
    int n = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(display_, &n);
    for (int i = 0; i < n; ++i) out.push_back({screens[i].x_org, screens[i].y_org, screens[i].width, screens[i].height});
    if (screens) XFree(screens);
    return out;
}

std::optional<int> XClient::line_height(unsigned long window)
{
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, window, &hints, &supplied) || !(hints.flags & PResizeInc) || hints.height_inc < 2)
        return std::nullopt;
    return hints.height_inc;
}

std::optional<Box> XClient::frame_of(unsigned long window)
{
    const Window top = top_level(window);
    const auto extents = long_properties(display_, top, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 4);
    const auto client = refresh(WindowInfo{top});
    if (client && extents.size() == 4) {
        const auto left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]),
                   up = static_cast<int>(extents[2]), down = static_cast<int>(extents[3]);
        return Box{client->x - left, client->y - up, client->width + left + right, client->height + up + down};
    }
    XWindowAttributes a;
    const Window frame = below_root(display_, window);
    if (!XGetWindowAttributes(display_, frame, &a) || a.map_state != IsViewable) return std::nullopt;
    return Box{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

std::optional<Box> XClient::move_frame(unsigned long window, int x, int y, std::chrono::milliseconds timeout)
{
    constexpr auto kStill = 300ms;  // a frame standing this long elsewhere has been placed there
    const Window top = top_level(window);
    const bool managed = window_manager().has_value();
    const auto request = [&](int to_x, int to_y) {
        if (managed) {
            ask_moveresize(top, 1 << 8 | 1 << 9, to_x, to_y, 0, 0);  // x and y given
        } else {
            XWindowChanges c{};
            c.x = to_x;
            c.y = to_y;
            c.stack_mode = Above;
            XConfigureWindow(display_, top, CWX | CWY | CWStackMode, &c);
        }
        sync();
    };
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
            if (!last || now->x != last->x || now->y != last->y) still_since = t;
            last = now;
            // A frame still where it stood is not moved yet (a busy manager takes its
            // time); one standing still elsewhere was placed off by the manager's own
            // reckoning, and is asked once more, that far the other way.
            const bool unmoved = from && now->x == from->x && now->y == from->y;
            if (!asked_again && !unmoved && t - still_since >= kStill) {
                request(x + (x - now->x), y + (y - now->y));
                asked_again = true;
                still_since = t;
            }
            return false;
        },
        timeout, 10ms);
    return frame_of(top);
}

void XClient::ask_moveresize(unsigned long top, long given, int x, int y, int width, int height)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = top;
    e.xclient.message_type = atom("_NET_MOVERESIZE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = NorthWestGravity | given | 2 << 12;  // gravity, what is given, a pager
    e.xclient.data.l[1] = x;
    e.xclient.data.l[2] = y;
    e.xclient.data.l[3] = width;
    e.xclient.data.l[4] = height;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

std::optional<Box> XClient::resize(unsigned long window, int width, int height, std::chrono::milliseconds timeout)
{
    const Window top = top_level(window);
    const auto before = refresh(WindowInfo{top});
    if (!before) return std::nullopt;
    if (window_manager()) {
        ask_moveresize(top, 1 << 10 | 1 << 11, 0, 0, width, height);  // width and height given
    } else {
        XResizeWindow(display_, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    sync();
    wait_until(
        [&] {
            const auto now = refresh(WindowInfo{top});
            return !now || now->width != before->width || now->height != before->height;
        },
        timeout, 10ms);
    return frame_of(top);
}

std::vector<unsigned long> XClient::covering(unsigned long window)
{
    std::vector<unsigned long> out;
    const Window frame = below_root(display_, window);
    const auto box = frame_of(window);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!box || !XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return out;
    bool above = false;  // the children come bottom first
    for (unsigned int i = 0; i < n; ++i) {
        if (children[i] == frame) {
            above = true;
            continue;
        }
        XWindowAttributes a;
        if (!above || !XGetWindowAttributes(display_, children[i], &a) || a.map_state != IsViewable ||
            a.c_class != InputOutput)
            continue;
        // What shows of it: a managed window's frame as its manager draws it (a reparenting
        // manager's frame window may reach further, with invisible borders to resize by).
        const Window client = managed_in(display_, children[i], atom("WM_STATE"));
        const auto shows = frame_of(client ? client : children[i]);
        if (shows && overlaps(*box, *shows)) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

unsigned long XClient::server_time()
{
    if (!stamp_window_) {
        XSetWindowAttributes a{};
        a.event_mask = PropertyChangeMask;
        stamp_window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                                      CopyFromParent, CWEventMask, &a);
    }
    XChangeProperty(display_, stamp_window_, atom("KIT_TIMESTAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display_);
    XEvent e;
    const bool stamped = wait_until([&] { return XCheckTypedWindowEvent(display_, stamp_window_, PropertyNotify, &e) != False; },
                                    kStampWait, std::chrono::milliseconds(1));
    return stamped ? e.xproperty.time : 0;
}

unsigned long XClient::focus_window()
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    return focused;
}

bool XClient::focus_within(unsigned long top)
{
    const Window focused = focus_window();
    if (focused == PointerRoot) {
        // Keys go to the window under the pointer (Weston's XWayland leaves it so).
        Window root = 0, child = 0;
        int rx = 0, ry = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XWindowAttributes a;
        return XGetWindowAttributes(display_, top, &a) &&
               XQueryPointer(display_, top, &root, &child, &rx, &ry, &x, &y, &mask) && x >= 0 && y >= 0 &&
               x < a.width && y < a.height;
    }
    for (Window w = focused; w && w != DefaultRootWindow(display_); w = parent_of(display_, w))
        if (w == top) return true;
    return false;
}

bool XClient::focus(const WindowInfo& w, std::chrono::milliseconds timeout)
{
    move_pointer(w, w.width / 2, w.height / 2);
    if (!window_manager()) {
        // Nobody manages the focus: let it follow the pointer, which is over the window.
        XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
        sync();
        return true;
    }
    return ask_focus(w, timeout);
}

bool XClient::focus_keeping_pointer(const WindowInfo& w, std::chrono::milliseconds timeout)
{
    if (!window_manager()) {
        XSetInputFocus(display_, current(w), RevertToPointerRoot, CurrentTime);
        sync();
        return true;
    }
    return ask_focus(w, timeout);
}

std::pair<int, int> XClient::pointer()
{
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

bool XClient::ask_focus(const WindowInfo& w, std::chrono::milliseconds timeout)
{
    // Source indication 2 (a pager) and a real timestamp: window managers honour that
    // request under focus-stealing prevention, which may refuse one from the program
    // itself and calls a timestamp of 0 a bug. The top-level window is looked up each
    // time, as the manager may reparent the window after it was found.
    auto next_request = std::chrono::steady_clock::now();
    return wait_until(
        [&] {
            const Window top = top_level(current(w));
            if (focus_within(top)) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_request) {
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = top;
                e.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
                e.xclient.format = 32;
                e.xclient.data.l[0] = 2;
                e.xclient.data.l[1] = static_cast<long>(server_time());
                e.xclient.data.l[2] = 0;
                XSendEvent(display_, DefaultRootWindow(display_), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &e);
                sync();
                next_request = now + kRetryFocus;
            }
            return false;
        },
        timeout);
}

bool XClient::close_window(const WindowInfo& w)
{
    // The protocol is set on the top-level window: walk up from the drawing window.
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    Window win = current(w);
    for (;;) {
        Atom* list = nullptr;
        int n = 0;
        bool takes_part = false;
        if (XGetWMProtocols(display_, win, &list, &n)) {
            for (int i = 0; i < n; ++i)
                if (list[i] == delete_window) takes_part = true;
            XFree(list);
        }
        if (takes_part) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = win;
            e.xclient.message_type = protocols;
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(delete_window);
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(display_, win, False, NoEventMask, &e);
            sync();
            return true;
        }
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, win, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (parent == root || parent == 0) return false;
        win = parent;
    }
}

Image XClient::grab(const WindowInfo& w)
{
    return grab_region(w, 0, 0, w.width, w.height);
}

Image XClient::grab_region(const WindowInfo& w, int left, int top, int width, int height)
{
    const auto w_ = static_cast<unsigned>(width), h_ = static_cast<unsigned>(height);
    Window id = w.id;
    XImage* xi = XGetImage(display_, id, left, top, w_, h_, AllPlanes, ZPixmap);
    if (!xi && (id = current(w)) != w.id) xi = XGetImage(display_, id, left, top, w_, h_, AllPlanes, ZPixmap);
    if (!xi && composite_ && id != DefaultRootWindow(display_)) {
        // Redirected by a compositing manager: the top-level window below the root is
        // drawn into a pixmap of its own (with its border), the window at its place in it.
        Window below_root = id;
        for (Window p = parent_of(display_, id); p && p != DefaultRootWindow(display_); p = parent_of(display_, p))
            below_root = p;
        XWindowAttributes a;
        Window child;
        int x = 0, y = 0;
        if (XGetWindowAttributes(display_, below_root, &a) &&
            XTranslateCoordinates(display_, id, below_root, left, top, &x, &y, &child)) {
            const Pixmap pixmap = XCompositeNameWindowPixmap(display_, below_root);
            xi = XGetImage(display_, pixmap, x + a.border_width, y + a.border_width, w_, h_, AllPlanes, ZPixmap);
            XFreePixmap(display_, pixmap);
        }
    }
    if (!xi) {
        grab_error_ = "the X server returned no pixels of window " + hex_id(id) +
                      (composite_ ? " (its own contents nor its Composite pixmap)" : " (no Composite extension)");
        return {};
    }
    grab_error_.clear();
    Image image(width, height);
    // The visual's masks (24-bit TrueColor: 0xff0000, 0xff00, 0xff), else that layout.
    const bool masks = xi->red_mask && xi->green_mask && xi->blue_mask;
    const unsigned long red = masks ? xi->red_mask : 0xff0000, green = masks ? xi->green_mask : 0xff00,
                        blue = masks ? xi->blue_mask : 0xff;
    if (xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst && red == 0xff0000 && green == 0xff00 && blue == 0xff) {
        // The usual layout, read straight from the data: the flash watcher grabs as fast
        // as the server answers, and XGetPixel would take longer than the grab.
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const unsigned char*>(xi->data) + static_cast<long>(y) * xi->bytes_per_line;
            for (int x = 0; x < width; ++x) {
                const unsigned char* bgrx = row + static_cast<ptrdiff_t>(x) * 4;
                image.set(x, y, {bgrx[2], bgrx[1], bgrx[0]});
            }
        }
    } else {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(xi, x, y);
                image.set(x, y, {channel(p, red), channel(p, green), channel(p, blue)});
            }
    }
    XDestroyImage(xi);
    return image;
}

Image XClient::grab_screen()
{
    XWindowAttributes a;
    XGetWindowAttributes(display_, DefaultRootWindow(display_), &a);
    return grab(WindowInfo{DefaultRootWindow(display_), 0, 0, a.width, a.height});
}

}  // namespace kit
