/*
 * Opens one X connection, notes which extensions are recent enough to use, and offers syncing and
 * server timestamps on it. Requests wait in Xlib's queue until sync, maybe_sync or another
 * flushing call sends them.
 */
#include "x_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "wait.h"

namespace kit {

namespace {

constexpr auto kStampWait = std::chrono::milliseconds(1000);  // for the PropertyNotify that carries a server time

// X errors (a window that vanished between two requests) must not end the process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string hex_id(unsigned long id)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

XConnection::XConnection(const std::string& display)
{
    // Xlib has one error handler for the whole process, so this covers other connections too.
    // Failed requests then pass silently, and callers must look at what they return.
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(display.c_str());
    if (!display_) throw std::runtime_error("cannot open X display " + display);
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
    // Cleared because the XTEST query filled them. The && chain compares versions after both
    // queries succeed: 1.1 is refused, 1.2 and 2.0 are accepted.
    major = minor = 0;
    xres_ = XResQueryExtension(display_, &event_base, &error_base) && XResQueryVersion(display_, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 2));
    major = minor = 0;
    composite_ = XCompositeQueryExtension(display_, &event_base, &error_base) &&
                 XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
}

XConnection::~XConnection()
{
    if (display_) XCloseDisplay(display_);
}

unsigned long XConnection::root() { return DefaultRootWindow(display_); }

unsigned long XConnection::atom(const char* name) { return XInternAtom(display_, name, False); }

void XConnection::sync() { XSync(display_, False); }

void XConnection::maybe_sync()
{
    // A flush sends the requests without waiting for the server to handle them.
    if (autosync_) sync();
    else XFlush(display_);
}

unsigned long XConnection::server_time()
{
    // Created at the first call and reused. PropertyChangeMask has to be selected before the
    // change below, or no event would come.
    if (!stamp_window_) {
        XSetWindowAttributes a{};
        a.event_mask = PropertyChangeMask;
        stamp_window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                                      CopyFromParent, CWEventMask, &a);
    }
    // Appending zero bytes leaves the property as it is, yet the server still sends a
    // PropertyNotify carrying its time.
    XChangeProperty(display_, stamp_window_, atom("KIT_TIMESTAMP"), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display_);
    XEvent e;
    // Takes this window's PropertyNotify and leaves other events queued.
    const bool stamped = wait_until([&] { return XCheckTypedWindowEvent(display_, stamp_window_, PropertyNotify, &e) != False; },
                                    kStampWait, std::chrono::milliseconds(1));
    return stamped ? e.xproperty.time : 0;
}

}  // namespace kit
