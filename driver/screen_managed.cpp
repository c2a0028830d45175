#include "screen_managed.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "wait.h"

namespace kit {

namespace {

constexpr auto kPoll       = 20ms;  // between looks at a screen whose manager is starting
constexpr auto kProbeAgain = 2s;    // a window the manager has not taken by then is mapped anew

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The window a property of `w` names, or None.
Window window_property(Display* d, Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window out = None;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1)
        out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
}

std::string utf8_property(Display* d, Window w, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 256, False, XInternAtom(d, "UTF8_STRING", False), &type,
                           &format, &count, &after, &data) == Success &&
        format == 8 && data)
        out.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return out;
}

std::optional<std::string> managed_by(Display* d, bool compositing)
{
    const int screen = DefaultScreen(d);
    const std::string n = std::to_string(screen);
    if (XGetSelectionOwner(d, XInternAtom(d, ("WM_S" + n).c_str(), False)) == None) return std::nullopt;
    if (compositing && XGetSelectionOwner(d, XInternAtom(d, ("_NET_WM_CM_S" + n).c_str(), False)) == None)
        return std::nullopt;
    const Window check = window_property(d, RootWindow(d, screen), "_NET_SUPPORTING_WM_CHECK");
    if (check == None || window_property(d, check, "_NET_SUPPORTING_WM_CHECK") != check) return std::nullopt;
    return utf8_property(d, check, "_NET_WM_NAME");
}

// Whether the manager has taken `probe`, a window of ours mapped for the purpose: it has
// set WM_STATE on it, as an ICCCM window manager does on every window it manages.
bool has_wm_state(Display* d, Window probe)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool set = XGetWindowProperty(d, probe, XInternAtom(d, "WM_STATE", False), 0, 0, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data) == Success &&
                     type != None;
    if (data) XFree(data);
    return set;
}

}  // namespace

// A manager claims the screen before it has set itself up: openbox left a window mapped
// just after it had claimed the screen unmapped for good, in about one start of three.
// So it is ready only once it has managed a window of ours, mapped after it claimed the
// screen (a new one each kProbeAgain, since one mapped too early may be left out).
std::string wait_managed(const std::string& display, bool compositing, Child& owner, const std::string& what,
                         std::chrono::milliseconds timeout)
{
    XSetErrorHandler(ignore_x_error);
    // The connection goes with the function, also when a run cut short ends the wait.
    std::unique_ptr<Display, int (*)(Display*)> d(nullptr, XCloseDisplay);
    Window probe = None;
    Clock::time_point mapped;
    std::optional<std::string> name;
    bool managed = false;
    wait_until(
        [&] {
            if (!owner.running()) return true;
            if (!d) d.reset(XOpenDisplay(display.c_str()));
            if (d && !name) name = managed_by(d.get(), compositing);
            if (probe != None && Clock::now() - mapped > kProbeAgain) {
                XDestroyWindow(d.get(), probe);
                probe = None;
            }
            if (d && name && probe == None) {
                probe = XCreateSimpleWindow(d.get(), DefaultRootWindow(d.get()), 0, 0, 16, 16, 0, 0, 0);
                XMapWindow(d.get(), probe);
                XSync(d.get(), False);
                mapped = Clock::now();
            }
            managed = probe != None && has_wm_state(d.get(), probe);
            return managed;
        },
        timeout, kPoll);
    if (managed) {
        XDestroyWindow(d.get(), probe);
        return *name;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    throw std::runtime_error(what + " did not manage the screen of " + display + " within " + std::to_string(seconds) +
                             " s (" + (owner.running() ? "still running" : "it " + owner.wait_exit(0ms)->describe()) +
                             "); its output:\n" + tail_of(owner.stderr_text()));
}

}  // namespace kit
