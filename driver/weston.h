// Weston's headless backend with XWayland: a display with no screen that X programs run
// on as XWayland clients. kit-check starts one as its private display when the machine
// has a GPU (--private-display weston|auto): with its GL renderer (--use-gl), Weston
// composites through EGL on the GPU's render node, and XWayland's clients draw with the
// same GPU; without a render node the same path runs on Mesa's software EGL device.
// Started without GL, it composites with Weston's default renderer. The server has a
// hard deadline and ends with the object; it is ready once an X client has
// connected to its X display (which starts Xwayland) and Weston's own X window manager
// manages the screen, never after a sleep.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "child.h"

namespace kit {

class Weston {
public:
    struct Options {
        int width = 1280;
        int height = 1024;
        bool gl = false;                           // --use-gl: the GL renderer instead of Pixman's
        std::string runtime_dir;                   // XDG_RUNTIME_DIR (0700); empty: a private one of its own
        std::map<std::string, std::string> env;    // added to its environment (a session bus)
        std::chrono::milliseconds hard_timeout = std::chrono::seconds(175);
        std::chrono::milliseconds start_timeout = std::chrono::seconds(30);
    };
    explicit Weston(Options options);
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    const std::string& display() const { return display_; }  // XWayland's ":N"
    const std::string& version() const { return version_; }  // "10.0.1", from its log
    // With gl: what its GL renderer composites with ("llvmpipe (LLVM 15.0.6, 256 bits)",
    // or a GPU's name), from its log; empty without.
    const std::string& renderer() const { return renderer_; }
    Child& child() { return *weston_; }

private:
    std::unique_ptr<TempDir> own_runtime_dir_;
    std::unique_ptr<Child> weston_;
    std::string display_;
    std::string version_;
    std::string renderer_;
};

}  // namespace kit
