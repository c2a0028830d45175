// The desktops workstations run, started for one test the way XServer and PulseServer
// are: a private D-Bus session bus, a window manager on an Xvfb (mutter, xfwm4 with its
// compositor, openbox), Weston's headless backend with XWayland (weston.h), and PipeWire with
// WirePlumber and pipewire-pulse. Each process has a hard deadline and ends with its
// object; each is awaited until it does its job (a bus address printed, the screen
// managed, an X client connected, a stream-capable sound server), never by a sleep.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "pipewire.h"
#include "weston.h"
#include "xserver.h"

namespace test_support {
using namespace kit;

// How long a desktop's processes may live: longer than any test that uses them.
constexpr std::chrono::milliseconds kDesktopHardTimeout = std::chrono::seconds(175);

// A private session bus (dbus-daemon in the foreground, so its Child owns it), listening
// on a socket in `dir`.
class SessionBus {
public:
    explicit SessionBus(const std::string& dir);
    const std::string& address() const { return address_; }  // DBUS_SESSION_BUS_ADDRESS
    Child& child() { return *daemon_; }

private:
    std::unique_ptr<Child> daemon_;
    std::string address_;
};

enum class WindowManagerKind { mutter, xfwm4, openbox };

// A window manager on an X display, ready once it manages the screen: it owns WM_S0 and
// its _NET_SUPPORTING_WM_CHECK window names itself (and, for a compositing manager, it
// owns _NET_WM_CM_S0). `env` reaches the session bus.
class WindowManager {
public:
    WindowManager(WindowManagerKind kind, const std::string& display, const std::map<std::string, std::string>& env);
    ~WindowManager();
    const std::string& name() const { return name_; }  // as it calls itself (_NET_WM_NAME)
    Child& child() { return *wm_; }

private:
    std::unique_ptr<Child> wm_;
    std::string name_;
};

// pw-dump's JSON of the server's graph as it stands: its nodes with what each asked for.
std::string pipewire_dump(const PipeWireServer& server);

// A whole stack: what runs the programs' windows and what plays their sound.
struct DesktopStack {
    enum class Display { none, xvfb, weston };  // none: the user of the stack starts its own
    enum class Sound { none, pipewire, pipewire_without_session_manager };
    Display display = Display::xvfb;
    std::optional<WindowManagerKind> window_manager;
    Sound sound = Sound::none;
    bool session_bus = true;
    int width = 1024, height = 768;  // the Xvfb's screen, pixels
    std::string openbox_rc = "";     // openbox's rc.xml, when not its defaults
    // With two or more, the screen is made of monitors of these sizes side by side
    // (Xephyr with Xinerama, in an Xvfb of its own) instead of width x height.
    std::vector<std::pair<int, int>> monitors = {};
};

class Desktop {
public:
    explicit Desktop(const DesktopStack& stack);
    ~Desktop();
    // The Debian packages the stack needs whose programs are not installed.
    static std::vector<std::string> missing_packages(const DesktopStack& stack);

    std::string display() const;       // ":N", or empty when the stack has no display of its own
    std::string wayland_socket() const;  // Weston's socket (a path, for WAYLAND_DISPLAY), or empty
    std::string pulse_server() const;  // "unix:...", or empty when it has no sound server
    // PipeWire as the desktop session starts it, with pipewire-pulse, a null sink made
    // through the PulseAudio interface, and (unless left out) WirePlumber, which makes the
    // sink the default; null without PipeWire.
    const PipeWireServer* pipewire() const { return pipewire_.get(); }
    // What a client of the stack needs in its environment (the session bus).
    std::map<std::string, std::string> env() const;
    // The output of every process of the stack, for a failing test.
    std::string logs() const;

private:
    std::unique_ptr<TempDir> runtime_dir_;  // private, 0700: XDG_RUNTIME_DIR and HOME of the stack
    std::unique_ptr<SessionBus> bus_;
    std::unique_ptr<XServer> host_;  // Xephyr's, for a screen of several monitors
    std::unique_ptr<XServer> xvfb_;
    std::unique_ptr<Weston> weston_;
    std::unique_ptr<WindowManager> wm_;
    std::unique_ptr<PipeWireServer> pipewire_;
};

}  // namespace test_support
