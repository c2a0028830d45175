#include "weston.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "screen_managed.h"

namespace kit {

namespace {

constexpr auto kStopTimeout = 3s;  // from SIGTERM to SIGKILL

// The first match's group 1 of `pattern` in Weston's log, or "".
std::string logged(const std::string& log, const char* pattern)
{
    std::smatch m;
    return std::regex_search(log, m, std::regex(pattern)) ? m[1].str() : "";
}

}  // namespace

Weston::Weston(Options options)
{
    if (options.runtime_dir.empty()) {
        own_runtime_dir_ = std::make_unique<TempDir>("kit-weston");  // 0700, as XDG_RUNTIME_DIR must be
        options.runtime_dir = own_runtime_dir_->path();
    }
    ChildOptions o;
    o.argv = {"weston", "--backend=headless-backend.so", "--xwayland", "--width=" + std::to_string(options.width),
              "--height=" + std::to_string(options.height), "--socket=kit-wayland", "--idle-time=0"};
    if (options.gl) o.argv.emplace_back("--use-gl");
    o.set_env = options.env;
    o.set_env["XDG_RUNTIME_DIR"] = options.runtime_dir;
    o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    o.hard_timeout = options.hard_timeout;
    weston_ = std::make_unique<Child>(o);

    // Weston picks a free X display number itself and says which.
    if (!weston_->wait_for_stderr("xserver listening on display :", options.start_timeout))
        throw std::runtime_error("weston did not open an X display for XWayland (are the weston and xwayland packages "
                                 "installed?); its output:\n" + tail_of(weston_->stderr_text()));
    const std::string log = weston_->stderr_text();
    display_ = logged(log, "xserver listening on display (:[0-9]+)");
    if (display_.empty()) throw std::runtime_error("weston's line naming its X display is cut short:\n" + tail_of(log));
    version_ = logged(log, "weston ([0-9][0-9.]*)");
    if (options.gl) renderer_ = logged(log, "GL renderer: ([^\n]*)");
    // The first client starts Xwayland; Weston's X window manager then takes the screen.
    wait_managed(display_, false, *weston_, "weston's XWayland", options.start_timeout);
}

Weston::~Weston()
{
    const pid_t pid = weston_->pid();
    weston_->signal(SIGTERM);
    if (!weston_->wait_exit(kStopTimeout)) weston_->kill_now();
    // A weston killed by force leaves the lock file of its X display, naming itself.
    const std::string number = display_.empty() ? "" : display_.substr(1);
    if (number.empty()) return;
    const std::string lock = "/tmp/.X" + number + "-lock";
    try {
        if (std::atol(read_file(lock).c_str()) == pid) {
            unlink(lock.c_str());
            unlink(("/tmp/.X11-unix/X" + number).c_str());
        }
    } catch (const std::exception&) {
        // no lock left: weston removed it
    }
}

}  // namespace kit
