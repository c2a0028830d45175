/*
 * Finds a program's window by process id and size, then follows it as the tree changes.
 * wait_for_window polls find_in, which checks ownership through owned_by, and fills the result
 * with refresh; current repeats that search when a known id stops answering. Windows can vanish
 * between two requests, so most look-ups have an answer for that: nothing, false or the id they
 * were given.
 */
#include "x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include "wait.h"
#include "x_tree.h"

namespace kit {

std::optional<WindowInfo> XWindows::refresh(const WindowInfo& w)
{
    Display* d = c_.raw();
    XWindowAttributes a;
    // IsViewable requires the ancestors to be mapped too, so a window inside a hidden parent also
    // gives nothing.
    if (!XGetWindowAttributes(d, w.id, &a) || a.map_state != IsViewable) return std::nullopt;
    Window child;
    int rx = 0, ry = 0;
    // The attributes hold a position relative to the parent; translating the window's own (0, 0)
    // gives root coordinates under any depth of reparenting.
    XTranslateCoordinates(d, w.id, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
    return WindowInfo{w.id, rx, ry, a.width, a.height, w.pid};
}

unsigned long XWindows::current(const WindowInfo& w)
{
    XWindowAttributes a;
    // While the window exists this costs one request. Without a pid there is nothing to search by,
    // so the old id is returned even if it is gone.
    if (XGetWindowAttributes(c_.raw(), w.id, &a) || !w.pid) return w.id;
    unsigned long found = 0;
    // The search uses the recorded size, so only a replacement of the same width and height is
    // found.
    if (find_in(c_.root(), w.pid, w.width, w.height, found)) return found;
    return w.id;
}

std::optional<pid_t> XWindows::owner_pid(unsigned long window)
{
    if (!c_.has_xres()) return std::nullopt;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(c_.raw(), 1, &spec, &n, &values) != Success) return std::nullopt;
    std::optional<pid_t> pid;
    for (long i = 0; i < n; ++i)
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID && XResGetClientPid(&values[i]) > 0)
            pid = XResGetClientPid(&values[i]);
    XResClientIdsDestroy(n, values);
    return pid;
}

bool XWindows::owned_by(unsigned long window, pid_t pid)
{
    // An empty optional never equals a pid, so without the XRes extension the decision falls to
    // the property below.
    if (owner_pid(window) == pid) return true;
    // _NET_WM_PID: on the window, or on the top-level window the library set it on.
    Display* d = c_.raw();
    const Atom net_wm_pid = c_.atom("_NET_WM_PID");
    for (Window w = window; w && w != DefaultRootWindow(d); w = parent_of(d, w))
        if (long_property(d, w, net_wm_pid, XA_CARDINAL) == static_cast<unsigned long>(pid)) return true;
    return false;
}

// Depth-first search, topmost first, for the innermost viewable window of the given size
// that belongs to `pid`.
bool XWindows::find_in(unsigned long window, pid_t pid, int width, int height, unsigned long& found)
{
    Display* d = c_.raw();
    XWindowAttributes a;
    // Nothing below an unviewable window can be viewable, so the whole subtree is skipped.
    if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return false;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, window, &root, &parent, &children, &n)) {
        for (unsigned int i = n; i-- > 0;) {  // topmost first
            if (find_in(children[i], pid, width, height, found)) {
                XFree(children);
                return true;
            }
        }
        if (children) XFree(children);
    }
    // Tested after the children, so the innermost match wins: a 640x480 top-level window holding a
    // 640x480 drawing window yields the drawing window. Ownership comes last because it takes
    // further requests.
    if (a.width == width && a.height == height && window != DefaultRootWindow(d) && owned_by(window, pid)) {
        found = window;
        return true;
    }
    return false;
}

std::optional<WindowInfo> XWindows::wait_for_window(pid_t pid, int width, int height, std::chrono::milliseconds timeout)
{
    std::optional<WindowInfo> info;
    wait_until(
        [&] {
            unsigned long found = 0;
            c_.sync();
            // The window may vanish between the two calls; info then stays empty and the polling
            // goes on. The zeros are not used, as refresh takes only the id and pid from its
            // argument.
            if (find_in(c_.root(), pid, width, height, found)) info = refresh(WindowInfo{found, 0, 0, 0, 0, pid});
            return info.has_value();
        },
        timeout, std::chrono::milliseconds(10));
    return info;
}

bool XWindows::viewable(unsigned long window)
{
    XWindowAttributes a;
    return window && XGetWindowAttributes(c_.raw(), window, &a) && a.map_state == IsViewable;
}

std::optional<std::string> XWindows::window_manager()
{
    // The check window names itself as the root does, or it is a stale one.
    Display* d = c_.raw();
    const Atom check = c_.atom("_NET_SUPPORTING_WM_CHECK");
    const auto w = long_property(d, DefaultRootWindow(d), check, XA_WINDOW);
    if (!w || long_property(d, *w, check, XA_WINDOW) != *w) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    std::string name;
    // The length counts 32-bit units, so up to 1024 bytes of the name are read.
    if (XGetWindowProperty(d, *w, c_.atom("_NET_WM_NAME"), 0, 256, False, c_.atom("UTF8_STRING"), &actual, &format, &n,
                           &left, &data) == Success && data && format == 8)
        name.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    // The name may be empty although a manager runs, so callers test whether there is a value, not
    // its text.
    return name;
}

unsigned long XWindows::top_level(unsigned long window)
{
    Display* d = c_.raw();
    const Atom wm_state = c_.atom("WM_STATE");
    const Window root = DefaultRootWindow(d);
    Window below_root = window;
    for (Window w = window; w && w != root; w = parent_of(d, w)) {
        if (has_wm_state(d, w, wm_state)) return w;
        below_root = w;
    }
    // Reached when no window on the way up has WM_STATE, as without a manager: the answer is then
    // the last window before the root, or the given one if it is the root.
    return below_root;
}

std::optional<unsigned long> XWindows::active_window()
{
    const auto w = long_property(c_.raw(), c_.root(), c_.atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    // A property that is present but 0 means that no window is active, which is reported like a
    // missing one.
    if (!w || *w == 0) return std::nullopt;
    return w;
}

unsigned long XWindows::focus_window()
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(c_.raw(), &focused, &revert);
    // This can also be None (0) or PointerRoot (1), which are not windows; callers must check
    // before walking the tree from it.
    return focused;
}

bool XWindows::close_window(const WindowInfo& w)
{
    // The protocol is set on the top-level window: walk up from the drawing window.
    Display* d = c_.raw();
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window win = current(w);
    for (;;) {
        Atom* list = nullptr;
        int n = 0;
        bool takes_part = false;
        if (XGetWMProtocols(d, win, &list, &n)) {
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
            // With an empty event mask the event goes to the client that created the window.
            XSendEvent(d, win, False, NoEventMask, &e);
            c_.sync();
            // Says only that the request was sent; the program decides whether and when the window
            // closes.
            return true;
        }
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(d, win, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        // The walk ends at the window just below the root, so the root is never asked.
        if (parent == root || parent == 0) return false;
        win = parent;
    }
}

}  // namespace kit
