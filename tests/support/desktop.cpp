/*
 * Builds a private desktop for a test out of child processes: session bus, display, window manager
 * and sound, each only if the DesktopStack asks for it. The Desktop constructor starts them in
 * that order, because later ones need the bus address or the display name of earlier ones. The
 * bus, Weston, the window manager and the sound session are all given the same temporary
 * directory. The accessors then tell a test how to reach what was started, and missing_packages
 * tells beforehand what the machine lacks.
 */
#include "desktop.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "screen_managed.h"
#include "wait.h"

namespace test_support {
using namespace kit;

namespace {

constexpr auto kStartTimeout = 30s;  // for any one server to be ready on a busy machine
constexpr auto kPoll         = 20ms; // between looks at a server that is starting
constexpr auto kStopTimeout  = 3s;   // from SIGTERM to SIGKILL

// The last part of a process's output, for a failing test.
std::string log_of(const std::string& name, Child* child)
{
    // Null stands for a server that was not started, so logs() can pass its bus without a check.
    if (!child) return "";
    return "--- " + name + (child->running() ? " (running)" : " (ended)") + ":\n" + tail_of(child->stderr_text()) + "\n";
}

// Ends a server politely so it can remove its sockets, then by force.
void stop(Child& child)
{
    child.signal(SIGTERM);
    if (!child.wait_exit(kStopTimeout)) child.kill_now();
}

}  // namespace

SessionBus::SessionBus(const std::string& dir)
{
    ChildOptions o;
    // In the foreground and on a socket of its own, so nothing outlives the object.
    o.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
              "--address=unix:path=" + dir + "/bus"};
    o.capture_stdout = true;
    // The daemon hands its environment to services it starts, so the caller's own bus and display
    // are kept out of it.
    o.unset_env = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY"};
    o.hard_timeout = kDesktopHardTimeout;
    daemon_ = std::make_unique<Child>(o);
    bool printed = false;
    wait_until(
        [&] {
            const std::string out = daemon_->stdout_text();
            const auto end = out.find('\n');
            // Output can arrive in pieces; the address is complete only once its newline is there.
            printed = end != std::string::npos;
            if (printed) address_ = out.substr(0, end);
            // Ending on the daemon's exit as well spares the rest of the timeout when it fails
            // early.
            return printed || !daemon_->running();
        },
        kStartTimeout, kPoll);
    if (printed) return;
    throw std::runtime_error("dbus-daemon printed no address (is the dbus package installed?): " +
                             tail_of(daemon_->stderr_text()));
}

WindowManager::WindowManager(WindowManagerKind kind, const std::string& display,
                             const std::map<std::string, std::string>& env)
{
    ChildOptions o;
    std::string what;
    bool compositing = false;
    switch (kind) {
    case WindowManagerKind::mutter:
        o.argv = {"mutter", "--x11", "--replace", "--sm-disable"};
        what = "mutter";
        compositing = true;
        break;
    case WindowManagerKind::xfwm4:
        o.argv = {"xfwm4", "--compositor=on"};
        what = "xfwm4";
        compositing = true;
        break;
    case WindowManagerKind::openbox:
        o.argv = {"openbox"};
        what = "openbox";
        break;
    }
    o.set_env = env;
    // Set after the copy of env, so the display argument wins over any DISPLAY in it.
    o.set_env["DISPLAY"] = display;
    // No accessibility bus: xfwm4 would start one through the session bus and wait for it.
    o.set_env["NO_AT_BRIDGE"] = "1";
    o.unset_env = {"SESSION_MANAGER", "WAYLAND_DISPLAY"};
    o.hard_timeout = kDesktopHardTimeout;
    wm_ = std::make_unique<Child>(o);
    name_ = wait_managed(display, compositing, *wm_, what, kStartTimeout);
}

// Runs only for a fully constructed object; if the wait in the constructor throws, cleaning up is
// left to the Child's own destructor.
WindowManager::~WindowManager()
{
    stop(*wm_);
}

std::string pipewire_dump(const PipeWireServer& server)
{
    ChildOptions o;
    o.argv = {"pw-dump"};
    o.set_env = server.env();
    o.c_locale = true;
    o.capture_stdout = true;
    o.hard_timeout = 5s;
    return run(o).out;
}

// Each server belongs to a unique_ptr member, so if a later step throws, those already started are
// destroyed with the members. Parts not asked for stay null, which the accessors test.
Desktop::Desktop(const DesktopStack& stack) : runtime_dir_(std::make_unique<TempDir>("kit-desktop"))
{
    // A runtime directory must be open to its owner alone.
    std::filesystem::permissions(runtime_dir_->path(), std::filesystem::perms::owner_all);
    if (stack.session_bus) bus_ = std::make_unique<SessionBus>(runtime_dir_->path());
    // Must follow the bus's start: env() reads bus_, and gives an empty map without one.
    const auto bus_env = env();
    std::map<std::string, std::string> desktop_env = bus_env;
    // Home, configuration and cache go inside the temporary directory, so the user's own settings
    // do not affect a test.
    desktop_env["HOME"] = runtime_dir_->path();
    desktop_env["XDG_CONFIG_HOME"] = *runtime_dir_ / "config";
    desktop_env["XDG_CACHE_HOME"] = *runtime_dir_ / "cache";
    desktop_env["XDG_RUNTIME_DIR"] = runtime_dir_->path();
    switch (stack.display) {
    case DesktopStack::Display::none:
        break;
    case DesktopStack::Display::xvfb:
        if (stack.monitors.size() < 2) {
            xvfb_ = std::make_unique<XServer>(stack.width, stack.height, 24);
            break;
        }
        {
            int width = 0, height = 0;  // room for Xephyr's windows, one a monitor
            // Monitors are counted side by side: 1280x1024 and 800x600 need 2080x1024, and with
            // the margin the host is 2144x1088.
            for (const auto& [w, h] : stack.monitors) {
                width += w;
                height = std::max(height, h);
            }
            host_ = std::make_unique<XServer>(width + 64, height + 64, 24);
            // Nested in host_, which must therefore exist first; display() gives this inner
            // server, not the host.
            xvfb_ = std::make_unique<XServer>(host_->display(), stack.monitors);
        }
        break;
    case DesktopStack::Display::weston:
        weston_ = std::make_unique<Weston>(Weston::Options{1280, 1024, false, runtime_dir_->path(), desktop_env,
                                                           kDesktopHardTimeout, kStartTimeout});
        break;
    }
    if (stack.window_manager) {
        // display() reads the servers started above, so it is empty here only for Display::none.
        if (display().empty()) throw std::invalid_argument("a window manager needs a display of the desktop's own");
        if (!stack.openbox_rc.empty()) {
            // Written before the start, because openbox reads rc.xml from the configuration
            // directory as it comes up.
            std::filesystem::create_directories(desktop_env["XDG_CONFIG_HOME"] + "/openbox");
            write_file(desktop_env["XDG_CONFIG_HOME"] + "/openbox/rc.xml", stack.openbox_rc);
        }
        wm_ = std::make_unique<WindowManager>(*stack.window_manager, display(), desktop_env);
    }
    if (stack.sound != DesktopStack::Sound::none) {
        PipeWireServer::Options o;
        o.start_timeout = kStartTimeout;
        o.hard_timeout = kDesktopHardTimeout;
        // The session gets the bus's environment only, without the private home, and its last
        // field is true just for Sound::pipewire, the case for which missing_packages also wants
        // wireplumber.
        pipewire_ = std::make_unique<PipeWireServer>(
            o, PipeWireSession{runtime_dir_->path(), bus_env, stack.sound == DesktopStack::Sound::pipewire});
    }
}

Desktop::~Desktop() = default;

// Mirrors the constructor's choices, so a server added there needs its program here. With two
// monitors and only Xephyr absent from the path, the result is "xserver-xephyr" alone; an empty
// result means every listed program was found.
std::vector<std::string> Desktop::missing_packages(const DesktopStack& stack)
{
    std::vector<std::pair<const char*, const char*>> needed;  // program, package
    if (stack.session_bus) needed.push_back({"dbus-daemon", "dbus"});
    if (stack.display == DesktopStack::Display::xvfb) needed.push_back({"Xvfb", "xvfb"});
    if (stack.display == DesktopStack::Display::xvfb && stack.monitors.size() > 1)
        needed.push_back({"Xephyr", "xserver-xephyr"});
    if (stack.display == DesktopStack::Display::weston) {
        needed.push_back({"weston", "weston"});
        needed.push_back({"Xwayland", "xwayland"});
    }
    if (stack.window_manager) {
        switch (*stack.window_manager) {
        case WindowManagerKind::mutter: needed.push_back({"mutter", "mutter"}); break;
        case WindowManagerKind::xfwm4: needed.push_back({"xfwm4", "xfwm4"}); break;
        case WindowManagerKind::openbox: needed.push_back({"openbox", "openbox"}); break;
        }
    }
    if (stack.sound != DesktopStack::Sound::none) {
        needed.push_back({"pipewire", "pipewire"});
        needed.push_back({"pipewire-pulse", "pipewire-pulse"});
        needed.push_back({"pactl", "pulseaudio-utils"});
        if (stack.sound == DesktopStack::Sound::pipewire) needed.push_back({"wireplumber", "wireplumber"});
    }
    std::vector<std::string> missing;
    for (const auto& [program, package] : needed)
        if (!on_path(program)) missing.push_back(package);
    return missing;
}

std::string Desktop::display() const
{
    if (weston_) return weston_->display();
    if (xvfb_) return xvfb_->display();
    return "";
}

std::string Desktop::wayland_socket() const
{
    return weston_ ? runtime_dir_->path() + "/kit-wayland" : "";
}

// Empty without sound; with it, at() throws if the client environment lacks the variable.
std::string Desktop::pulse_server() const
{
    return pipewire_ ? pipewire_->client_env().at("PULSE_SERVER") : "";
}

// Holds the bus address only; a caller that needs the display or the sound server takes them from
// their own accessors.
std::map<std::string, std::string> Desktop::env() const
{
    if (!bus_) return {};
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
}

std::string Desktop::logs() const
{
    std::string out = log_of("dbus-daemon", bus_ ? &bus_->child() : nullptr);
    if (weston_) out += log_of("weston", &weston_->child());
    if (wm_) out += log_of("window manager " + wm_->name(), &wm_->child());
    if (pipewire_) out += pipewire_->logs();
    return out;
}

}  // namespace test_support
