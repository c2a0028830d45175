#include "xclient.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace kit {

namespace {

// X errors (a window that vanished between two requests) must not end the test process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Depth-first search for the innermost viewable window of the given size.
bool find_in(Display* d, Window w, int width, int height, Window& found)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = n; i-- > 0;) {  // topmost first
            if (find_in(d, children[i], width, height, found)) {
                XFree(children);
                return true;
            }
        }
        if (children) XFree(children);
    }
    if (a.width == width && a.height == height && w != DefaultRootWindow(d)) {
        found = w;
        return true;
    }
    return false;
}

}  // namespace

XClient::XClient(const std::string& display)
{
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(display.c_str());
    if (!display_) throw std::runtime_error("cannot open X display " + display);
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
        throw std::runtime_error("the X server has no XTEST extension");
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

std::optional<WindowInfo> XClient::refresh(const WindowInfo& w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, w.id, &a) || a.map_state != IsViewable) return std::nullopt;
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(display_, w.id, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child);
    return WindowInfo{w.id, rx, ry, a.width, a.height};
}

std::optional<WindowInfo> XClient::wait_for_window(int width, int height, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Window found = 0;
        XSync(display_, False);
        if (find_in(display_, DefaultRootWindow(display_), width, height, found)) {
            if (auto info = refresh(WindowInfo{found})) return info;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
    if (!XTranslateCoordinates(display_, w.id, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child)) return {w.x, w.y};
    return {rx, ry};
}

void XClient::move_pointer(const WindowInfo& w, int x, int y)
{
    const auto [wx, wy] = origin(w);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), wx + x, wy + y, CurrentTime);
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

void XClient::focus(const WindowInfo& w)
{
    move_pointer(w, w.width / 2, w.height / 2);
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    sync();
}

bool XClient::close_window(const WindowInfo& w)
{
    // The protocol is set on the top-level window: walk up from the drawing window.
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    Window win = w.id;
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
    const auto [wx, wy] = origin(w);
    XImage* xi = XGetImage(display_, DefaultRootWindow(display_), wx + left, wy + top, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!xi) return {};
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(xi, x, y);
            image.set(x, y, {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                             static_cast<int>(p & 0xff)});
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
