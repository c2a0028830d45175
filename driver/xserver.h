// A private X server: Xvfb with GLX (Mesa's software OpenGL), on a free display number
// that the server picks itself (-displayfd), so that several can run at once. The
// server is ended with the object.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child.h"

namespace kit {

class XServer {
public:
    // Starts the server and waits (with a deadline) until it accepts clients. `depth` is
    // the screen's bits per pixel: 24 (TrueColor) unless another visual is wanted.
    // `options` are further Xvfb options, each one word ("+iglx", "-extension", a path,
    // "X-Resource"), for a server unlike the usual one.
    explicit XServer(int width = 1024, int height = 768, int depth = 24, const std::vector<std::string>& options = {});
    // A screen made of monitors of these sizes (width, height), side by side and joined with
    // Xinerama, as a workstation with several monitors has: Xephyr (package xserver-xephyr),
    // in windows of `host`'s display, with GLX and XTEST like the usual server.
    XServer(const std::string& host, const std::vector<std::pair<int, int>>& monitors);
    ~XServer();
    const std::string& display() const { return display_; }  // ":N"
    bool running() { return server_->running(); }
    // Kills the server, as a crash of the display would.
    void kill();

private:
    // Runs `command` (a bash command line) with the pipe's write end as descriptor 3, and
    // waits for the display number it writes there.
    void start(const std::string& command, const std::map<std::string, std::string>& env, const std::string& what,
               const std::string& package);
    // Kills the server, then removes the lock file and socket a killed server leaves.
    void kill_and_clean_up();

    std::unique_ptr<Child> server_;
    std::string display_;
};

}  // namespace kit
