// Notes beside the checks: how the workstation served each capability, where a person
// should know even when every check passed (OpenGL drawn by the CPU, sound that went to
// a sink that discards it, a library other than the kit's). The classification of what
// was seen is kept apart from gathering it, so it can be tried on other machines' strings.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware.h"
#include "machine.h"
#include "report_names.h"

namespace kit_check {

struct Setup;

constexpr int kFullDepthBits = 24;               // a display shallower than this bands colours
constexpr double kFramesPerSecondAllowed = 100;  // what cube_demo's 10 ms sleep per frame allows
constexpr double kSlowFramesPerSecond = 25;      // below this the cube took a slow path
constexpr int kQuietVolumePercent = 50;          // a sink played at less than this may go unheard

// What drew OpenGL, from the GL_RENDERER string: the CPU ("llvmpipe (LLVM 15.0.6, 256
// bits)"), a virtual machine's GPU ("virgl (...)", "SVGA3D; build: RELEASE; LLVM;") or,
// for any other string, a real GPU. A software renderer behind a virtual GPU is software.
enum class RendererKind { hardware, software, virtual_gpu };
RendererKind classify_renderer(const std::string& renderer);

// A sound server's sink, as pactl describes it.
struct Sink {
    std::string name;
    std::string driver;                            // "module-null-sink.c", "PipeWire"
    std::map<std::string, std::string> properties; // "device.api", "factory.name", ...
};
// What a sink does with the sound: plays it on a sound card (ALSA, Bluetooth), discards
// it (a null or dummy sink), sends it to another machine, or something else (a pipe, a
// sink on top of other sinks).
enum class SinkKind { card, null, network, other };
SinkKind classify_sink(const Sink& sink);

// The display the programs drew on.
enum class DisplayKind {
    given,             // given to kit-check (--display): the desktop's, as a rule
    private_software,  // kit-check's own Xvfb, which draws with Mesa's software renderer by construction
    private_gpu,       // kit-check's own display meant to draw on the GPU (Weston with its GL renderer)
};

// What kit-check saw of how the capabilities were served.
struct Observed {
    std::string renderer;                  // GL_RENDERER; empty when no context was made
    bool direct = true;                    // GLX direct rendering
    int depth = 0;                         // the display's depth in bits; 0: unknown
    double frames_per_second = 0;          // the cube's while it turned; 0: not measured
    DisplayKind display = DisplayKind::given;
    std::optional<Sink> sink;              // the sink played into: the server's default sink as the run began
    // On the person's own server: that sink's state as the run began, and the server's
    // default sink once it ended.
    std::optional<SinkState> session_sink;
    std::string default_sink_at_end;
    bool private_sink = false;             // kit-check's own null sink
    std::string not_aloud;                 // --audible could not play it aloud: why (then on the null sink)
    bool local_server = true;              // the sound server runs on this machine
    Hardware hardware;                     // this machine's GPUs and sound cards
    std::string sdl_loaded;                // the SDL 1.2 file the programs load (canonical)
    std::vector<std::string> sdl_carried;  // SDL 1.2 files in the kit's solaris-lib/lib (canonical)
};

// The notes for what was seen, in the order of the machine's table: OpenGL, display,
// frame rate, sound, SDL.
std::vector<Note> notes_for(const Observed& served);

// Whether the run drew on a GPU (a hardware renderer), and played into a sound card of
// this machine (a card's sink on a local server).
bool drew_on_gpu(const Observed& served);
bool played_on_card(const Observed& served);

// The machine table's rows for the hardware: the GPUs with their drivers and render
// nodes and whether the run drew on them; the sound cards and whether they were played.
std::vector<std::pair<std::string, std::string>> hardware_rows(const Observed& served);

// Gathers what was seen: the report's display and figures, the sound server the setup
// plays into, the machine's GPUs and sound cards and the kit folder.
Observed observe(const Setup& setup, const Report& report, DisplayKind display, bool private_sink);
// The SDL 1.2 file the kit's programs load, and those its solaris-lib/lib carries.
void observe_sdl(const std::string& kit, Observed& served);

}  // namespace kit_check
