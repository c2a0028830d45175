// What the machine runs the kit on, for the report.
#pragma once

#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "report_names.h"

namespace kit_check {

// OpenGL as a GLX context on `display` reports it (hardware_types.h).
OpenGl opengl_info(const std::string& display);
// The lines of the page's machine table for it.
std::vector<std::pair<std::string, std::string>> opengl_rows(const OpenGl& gl);

// The SDL 1.2 library the kit's programs load (from the dynamic loader, which honours
// the programs' search path), and which implementation it is: "compat" (sdl12-compat,
// which loads SDL2) or "classic". `description` names the file.
struct SdlLibrary {
    std::string implementation;
    std::string description;
    std::string path;  // the file; empty when the loader finds none
};
SdlLibrary sdl_library(const std::string& kit);

// The size in pixels and the depth in bits of the display's default screen; zeros when
// it cannot be opened.
struct Screen {
    int width = 0, height = 0, depth = 0;
};
Screen screen_of(const std::string& display);

// pactl --format=json WHAT... on the sound server `env` reaches, run in the C locale
// (its values, "is_local": "ja" say, change with the language); null when the server
// does not answer or the output is not JSON. `error` gets pactl's own message then.
nlohmann::json pactl_json(const std::map<std::string, std::string>& env, const std::vector<std::string>& what,
                          std::string* error = nullptr);

// The sound server a client with `env` reaches, from pactl info.
struct SoundServer {
    std::string error;         // why pactl got no answer; empty when it answered
    std::string name;          // "pulseaudio", "PulseAudio (on PipeWire 0.3.65)"
    std::string version;
    std::string default_sink;
    std::string sample_spec;   // the server's default sample format, "s16le 2ch 44100Hz"
    bool answers() const { return error.empty(); }
    bool on_pipewire() const { return name.find("on PipeWire") != std::string::npos; }
    // The program serving, and its version: PipeWire's from a name "PulseAudio (on
    // PipeWire 0.3.65)", else PulseAudio's for pulseaudio's own name ("pulseaudio",
    // server_version); empty for a server that names itself otherwise.
    std::string software() const;
    std::string software_version() const;
    // "Server Name: ...; Server Version: ...; Default Sink: ...; Default Sample
    // Format: ...", or "pactl info failed: why".
    std::string describe() const;
};
SoundServer sound_server(const std::map<std::string, std::string>& env);

// A sink of that server as pactl list sinks gives it: what records what it plays (its
// monitor source, by name: "speakers.monitor"), how loud it plays (the loudest channel's
// volume, 100 the sink's nominal level) and whether it is muted.
struct SinkState {
    std::string name;
    std::string monitor;
    int volume_percent = 100;
    bool muted = false;
};
std::optional<SinkState> sink_state(const std::map<std::string, std::string>& env, const std::string& sink);
// Every sink of that server, likewise.
std::vector<SinkState> sink_states(const std::map<std::string, std::string>& env);
// The sink that process `pid`'s playback stream plays on (pactl list sink-inputs), by
// name; empty when it has no stream there.
std::string stream_sink(const std::map<std::string, std::string>& env, long pid);

// The machine's load as /proc/loadavg has it, for a reason that a busy machine may
// explain: "load average 18.03, 11.75, 5.28 (1, 5, 15 minutes) on 15 CPUs".
std::string load_average();

std::string host_name();
std::string kernel();
// The time now, local or UTC.
std::string now_stamp(const char* format, bool utc = false);

}  // namespace kit_check
