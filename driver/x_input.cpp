#include "x_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <thread>

#include "wait.h"
#include "x_tree.h"

namespace kit {

namespace {

constexpr auto kRetryFocus = std::chrono::milliseconds(1000);  // a request the window manager let pass is sent again

}  // namespace

int XInput::keycode_for(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(c_.raw(), keysym);
    if (code == 0) return bind_keysym(keysym);
    return code;
}

int XInput::bind_keysym(unsigned long keysym)
{
    Display* d = c_.raw();
    KeyCode existing = XKeysymToKeycode(d, keysym);
    // A keycode that gives the keysym without a modifier counts.
    if (existing && XkbKeycodeToKeysym(d, existing, 0, 0) == keysym) return existing;
    int min_code, max_code;
    XDisplayKeycodes(d, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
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
    XChangeKeyboardMapping(d, spare, 1, syms, 1);
    c_.sync();
    return spare;
}

void XInput::key_down(unsigned long keysym)
{
    const int code = keycode_for(keysym);
    // The media libraries take a release followed by a press of the same key within
    // 2 ms of server time for the keyboard's auto-repeat and drop the pair: a real
    // second press comes later than that, so this one waits until it would.
    const auto released = last_release_.find(code);
    if (released != last_release_.end()) {
        c_.sync();
        std::this_thread::sleep_until(released->second + std::chrono::milliseconds(4));
    }
    XTestFakeKeyEvent(c_.raw(), static_cast<unsigned int>(code), True, CurrentTime);
    c_.maybe_sync();
}

void XInput::key_up(unsigned long keysym)
{
    const int code = keycode_for(keysym);
    XTestFakeKeyEvent(c_.raw(), static_cast<unsigned int>(code), False, CurrentTime);
    c_.maybe_sync();
    last_release_[code] = std::chrono::steady_clock::now();
}

void XInput::key_tap(unsigned long keysym)
{
    key_down(keysym);
    key_up(keysym);
}

void XInput::key_tap_now(unsigned long keysym)
{
    const int code = keycode_for(keysym);
    XTestFakeKeyEvent(c_.raw(), static_cast<unsigned int>(code), True, CurrentTime);
    XTestFakeKeyEvent(c_.raw(), static_cast<unsigned int>(code), False, CurrentTime);
    c_.maybe_sync();
    last_release_[code] = std::chrono::steady_clock::now();
}

std::pair<int, int> XInput::origin(const WindowInfo& w)
{
    Display* d = c_.raw();
    Window child;
    int rx = 0, ry = 0;
    if (XTranslateCoordinates(d, w.id, DefaultRootWindow(d), 0, 0, &rx, &ry, &child)) return {rx, ry};
    const unsigned long now = windows_.current(w);
    if (now != w.id && XTranslateCoordinates(d, now, DefaultRootWindow(d), 0, 0, &rx, &ry, &child)) return {rx, ry};
    return {w.x, w.y};
}

void XInput::move_pointer(const WindowInfo& w, int x, int y)
{
    Display* d = c_.raw();
    const auto [wx, wy] = origin(w);
    const int to_x = wx + x, to_y = wy + y;
    XTestFakeMotionEvent(d, DefaultScreen(d), to_x, to_y, CurrentTime);
    // A screen joined from several with Xinerama can keep XTEST's motion on its first
    // part (Xephyr does, absolute and relative): there the pointer is warped instead.
    // (Not looked at in a flood, which sends its requests without a round trip.)
    if (c_.autosync() && pointer() != std::pair{to_x, to_y})
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, to_x, to_y);
    c_.maybe_sync();
}

void XInput::button_down(int button)
{
    XTestFakeButtonEvent(c_.raw(), static_cast<unsigned int>(button), True, CurrentTime);
    c_.maybe_sync();
}

void XInput::button_up(int button)
{
    XTestFakeButtonEvent(c_.raw(), static_cast<unsigned int>(button), False, CurrentTime);
    c_.maybe_sync();
}

void XInput::click(const WindowInfo& w, int x, int y, int button)
{
    move_pointer(w, x, y);
    button_down(button);
    button_up(button);
}

std::pair<int, int> XInput::pointer()
{
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(c_.raw(), c_.root(), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

bool XInput::focus_within(unsigned long top)
{
    Display* d = c_.raw();
    const Window focused = windows_.focus_window();
    if (focused == PointerRoot) {
        // Keys go to the window under the pointer (Weston's XWayland leaves it so).
        Window root = 0, child = 0;
        int rx = 0, ry = 0, x = 0, y = 0;
        unsigned int mask = 0;
        XWindowAttributes a;
        return XGetWindowAttributes(d, top, &a) && XQueryPointer(d, top, &root, &child, &rx, &ry, &x, &y, &mask) &&
               x >= 0 && y >= 0 && x < a.width && y < a.height;
    }
    for (Window w = focused; w && w != DefaultRootWindow(d); w = parent_of(d, w))
        if (w == top) return true;
    return false;
}

bool XInput::focus(const WindowInfo& w, std::chrono::milliseconds timeout)
{
    move_pointer(w, w.width / 2, w.height / 2);
    if (!windows_.window_manager()) {
        // Nobody manages the focus: let it follow the pointer, which is over the window.
        XSetInputFocus(c_.raw(), PointerRoot, RevertToPointerRoot, CurrentTime);
        c_.sync();
        return true;
    }
    return ask_focus(w, timeout);
}

bool XInput::focus_keeping_pointer(const WindowInfo& w, std::chrono::milliseconds timeout)
{
    if (!windows_.window_manager()) {
        XSetInputFocus(c_.raw(), windows_.current(w), RevertToPointerRoot, CurrentTime);
        c_.sync();
        return true;
    }
    return ask_focus(w, timeout);
}

bool XInput::ask_focus(const WindowInfo& w, std::chrono::milliseconds timeout)
{
    // Source indication 2 (a pager) and a real timestamp: window managers honour that
    // request under focus-stealing prevention, which may refuse one from the program
    // itself and calls a timestamp of 0 a bug. The top-level window is looked up each
    // time, as the manager may reparent the window after it was found.
    auto next_request = std::chrono::steady_clock::now();
    return wait_until(
        [&] {
            const Window top = windows_.top_level(windows_.current(w));
            if (focus_within(top)) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_request) {
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = top;
                e.xclient.message_type = c_.atom("_NET_ACTIVE_WINDOW");
                e.xclient.format = 32;
                e.xclient.data.l[0] = 2;
                e.xclient.data.l[1] = static_cast<long>(c_.server_time());
                e.xclient.data.l[2] = 0;
                XSendEvent(c_.raw(), c_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
                c_.sync();
                next_request = now + kRetryFocus;
            }
            return false;
        },
        timeout);
}

}  // namespace kit
