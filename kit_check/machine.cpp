/*
 * Gathers what the report says about the machine by asking Xlib and GLX, the dynamic loader,
 * pactl, /proc and uname. The sound functions all go through pactl_json, which turns a failed run
 * or bad output into a JSON null, so their callers test the type of the result before reading it.
 * Each call asks afresh and nothing is cached, so two calls can differ if the server changes in
 * between. Failures come back as error text, empty strings, zeros or an empty optional, according
 * to the function.
 */
#include "machine.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "child.h"

namespace kit_check {

OpenGl opengl_info(const std::string& display)
{
    OpenGl gl;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        gl.error = "cannot open display " + display;
        return gl;
    }
    // The sizes are minimums, so a visual with 8 bits per colour also matches. GLX_RGBA and
    // GLX_DOUBLEBUFFER are flags that take no value, and None ends the list.
    int attributes[] = {GLX_RGBA, GLX_RED_SIZE, 5, GLX_GREEN_SIZE, 5, GLX_BLUE_SIZE, 5, GLX_DEPTH_SIZE, 16, GLX_DOUBLEBUFFER, None};
    XVisualInfo* visual = glXChooseVisual(d, DefaultScreen(d), attributes);
    if (!visual) {
        XCloseDisplay(d);
        gl.error = "no GLX visual with 5-bit colour, a 16-bit depth buffer and double buffering";
        return gl;
    }
    // True only asks for direct rendering; GLX may still give an indirect context, which is why
    // glXIsDirect is asked below.
    GLXContext context = glXCreateContext(d, visual, nullptr, True);
    const Window root = RootWindow(d, visual->screen);
    XSetWindowAttributes swa{};
    // The chosen visual may differ from the root window's, and X refuses such a window with
    // BadMatch unless it gets a colormap made for that visual.
    swa.colormap = XCreateColormap(d, root, visual->visual, AllocNone);
    const Window w = XCreateWindow(d, root, 0, 0, 16, 16, 0, visual->depth, InputOutput, visual->visual, CWColormap, &swa);
    // glGetString answers only while a context is current, so the strings are copied out before
    // the context is released. The window is never mapped and nothing appears on the screen.
    if (context && glXMakeCurrent(d, w, context)) {
        auto str = [](GLenum name) {
            // glGetString may return null, from which a std::string must not be built.
            const auto* s = reinterpret_cast<const char*>(glGetString(name));
            return std::string(s ? s : "");
        };
        gl.renderer = str(GL_RENDERER);
        gl.version = str(GL_VERSION);
        gl.vendor = str(GL_VENDOR);
        gl.direct = glXIsDirect(d, context);
        // A context that is still current is not destroyed until it is released, so it is released
        // before the clean-up below.
        glXMakeCurrent(d, None, nullptr);
    } else {
        gl.error = "no GLX context could be made current";
    }
    if (context) glXDestroyContext(d, context);
    XDestroyWindow(d, w);
    XFreeColormap(d, swa.colormap);
    XFree(visual);
    XCloseDisplay(d);
    return gl;
}

std::vector<std::pair<std::string, std::string>> opengl_rows(const OpenGl& gl)
{
    if (!gl.error.empty()) return {{"OpenGL", gl.error}};
    // An indirect context on a server whose own GL does not work reports empty strings.
    auto shown = [](const std::string& s) { return s.empty() ? std::string("(none)") : s; };
    return {{"OpenGL renderer", shown(gl.renderer)}, {"OpenGL version", shown(gl.version)}, {"OpenGL vendor", shown(gl.vendor)},
            {"GLX direct rendering", gl.direct ? "yes" : "no"}};
}

SdlLibrary sdl_library(const std::string& kit)
{
    // The first of the programs the loader can tell about (one may have been replaced).
    std::string path;
    // An answer of "not found" does not end the search: the next program is tried, and the first
    // real path wins.
    for (const char* program : {"cube_demo", "wav_playback_test", "dexterity_test"}) {
        kit::ChildOptions o;
        o.argv = {"ldd", kit + "/" + program};
        o.c_locale = true;  // "not found" and the like are ldd's words
        o.hard_timeout = std::chrono::seconds(10);
        const kit::RunResult r = kit::run(o);
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("libSDL-1.2.so.0 => ");
            if (at == std::string::npos) continue;
            // The searched text is 19 characters long, so "libSDL-1.2.so.0 =>
            // /usr/lib/libSDL-1.2.so.0 (0x7f...)" leaves "/usr/lib/libSDL-1.2.so.0" once the load
            // address is cut off. "not found" has no " (" and stays whole, which the tests below
            // rely on.
            path = line.substr(at + 19);
            path = path.substr(0, path.find(" ("));
        }
        if (!path.empty() && path != "not found") break;
    }
    if (path.empty() || path == "not found") return {"unknown", "libSDL-1.2.so.0 not found for the programs in " + kit, ""};
    // sdl12-compat loads SDL2 at run time and names it in its own file.
    const bool compat = kit::read_file(path).find("libSDL2-2.0.so.0") != std::string::npos;
    return {compat ? "compat" : "classic", (compat ? "sdl12-compat (SDL 1.2 on SDL2): " : "classic SDL 1.2: ") + path, path};
}

Screen screen_of(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    const int n = DefaultScreen(d);
    const Screen s{DisplayWidth(d, n), DisplayHeight(d, n), DefaultDepth(d, n)};
    XCloseDisplay(d);
    return s;
}

nlohmann::json pactl_json(const std::map<std::string, std::string>& env, const std::vector<std::string>& what,
                          std::string* error)
{
    kit::ChildOptions o;
    o.argv = {"pactl", "--format=json"};
    o.argv.insert(o.argv.end(), what.begin(), what.end());
    o.set_env = env;
    o.c_locale = true;
    o.hard_timeout = std::chrono::seconds(10);
    const kit::RunResult r = kit::run(o);
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw; the next
    // line makes it null, so callers have one failure to test for.
    nlohmann::json j = r.status.code == 0 ? nlohmann::json::parse(r.out, nullptr, false) : nlohmann::json();
    if (j.is_discarded()) j = nullptr;
    // `error` is written only on failure, so a caller should pass in an empty string.
    if (error && j.is_null()) {
        *error = r.status.code == 0 ? "pactl printed no JSON" : r.err;
        while (!error->empty() && std::isspace(static_cast<unsigned char>(error->back()))) error->pop_back();
        // Reached when pactl failed without a message; the exit status then stands in, so that a
        // failure never leaves the error empty.
        if (error->empty()) *error = "pactl " + r.status.describe();
    }
    return j;
}

SoundServer sound_server(const std::map<std::string, std::string>& env)
{
    SoundServer s;
    const nlohmann::json info = pactl_json(env, {"info"}, &s.error);
    if (!info.is_object()) {
        // Valid JSON that is not an object sets no error in pactl_json. Without this text
        // answers() would report success with every field blank.
        if (s.error.empty()) s.error = "pactl info said something other than the server's details";
        return s;
    }
    auto text = [&](const char* key) {
        const auto v = info.find(key);
        return v != info.end() && v->is_string() ? v->get<std::string>() : std::string();
    };
    s.name = text("server_name");
    s.version = text("server_version");
    s.default_sink = text("default_sink_name");
    s.sample_spec = text("default_sample_specification");
    return s;
}

std::string SoundServer::describe() const
{
    if (!answers()) return "pactl info failed: " + error;
    std::string out;
    // Empty values are left out along with their labels, so a server giving only a name and a sink
    // reads "Server Name: A; Default Sink: B".
    for (const auto& [label, value] : {std::pair<const char*, const std::string&>{"Server Name", name},
                                       {"Server Version", version},
                                       {"Default Sink", default_sink},
                                       {"Default Sample Format", sample_spec}})
        if (!value.empty()) out += (out.empty() ? "" : "; ") + std::string(label) + ": " + value;
    return out;
}

std::string SoundServer::software() const
{
    if (on_pipewire()) return "PipeWire";
    if (name == "pulseaudio") return "PulseAudio";
    return "";
}

std::string SoundServer::software_version() const
{
    if (on_pipewire()) {
        // "on PipeWire " is 12 characters long. In "PulseAudio (on PipeWire 0.3.65)" it starts at
        // 12, so the version runs from 24 up to the bracket at 30: "0.3.65".
        const auto from = name.find("on PipeWire ") + 12;
        return name.substr(from, name.find(')', from) - from);
    }
    return name == "pulseaudio" ? version : "";
}

namespace {

// The sinks pactl lists, as JSON objects; empty when the server does not answer.
std::vector<nlohmann::json> sinks_of(const std::map<std::string, std::string>& env)
{
    const nlohmann::json sinks = pactl_json(env, {"list", "sinks"});
    std::vector<nlohmann::json> out;
    if (sinks.is_array())
        for (const auto& j : sinks)
            if (j.is_object()) out.push_back(j);
    return out;
}

}  // namespace

std::optional<SinkState> sink_state(const std::map<std::string, std::string>& env, const std::string& sink)
{
    for (const auto& s : sink_states(env))
        if (s.name == sink) return s;
    return std::nullopt;
}

std::vector<SinkState> sink_states(const std::map<std::string, std::string>& env)
{
    std::vector<SinkState> out;
    for (const auto& j : sinks_of(env)) {
        SinkState s;
        s.name = j.value("name", "");
        const std::string& sink = s.name;
        s.monitor = j.value("monitor_source", "");
        if (s.monitor.empty()) s.monitor = sink + ".monitor";
        s.muted = j.value("mute", false);
        // "volume": {"front-left": {"value": 26214, "value_percent": "40%", ...}, ...},
        // 65536 being the nominal level.
        if (j.contains("volume") && j["volume"].is_object()) {
            // Starting at -1 tells "no readable channel", which keeps the default of 100, from a
            // real volume of 0.
            long loudest = -1;
            for (const auto& [channel, v] : j["volume"].items())
                if (v.is_object() && v.contains("value") && v["value"].is_number()) loudest = std::max(loudest, v["value"].get<long>());
            // Adding half of 65536 rounds to the nearest percent: 26214 gives 2654168 / 65536,
            // which is 40, where plain division would give 39.
            if (loudest >= 0) s.volume_percent = static_cast<int>((loudest * 100 + 32768) / 65536);
        }
        out.push_back(s);
    }
    return out;
}

std::string stream_sink(const std::map<std::string, std::string>& env, long pid)
{
    const nlohmann::json inputs = pactl_json(env, {"list", "sink-inputs"});
    if (!inputs.is_array()) return "";
    for (const auto& i : inputs) {
        if (!i.is_object() || !i.contains("properties") || !i["properties"].is_object()) continue;
        // The process id is a text property in pactl's output, so the number is compared as a
        // string.
        if (i["properties"].value("application.process.id", "") != std::to_string(pid)) continue;
        const long index = i.value("sink", -1L);
        // A stream names its sink by index, so the sinks are listed in a second pactl call to find
        // the name. The fallbacks -1 and -2 differ on purpose: a stream and a sink that both lack
        // an index must not match.
        for (const auto& s : sinks_of(env))
            if (s.value("index", -2L) == index) return s.value("name", "");
    }
    return "";
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "load average unknown (no /proc/loadavg)";
    return "load average " + one + ", " + five + ", " + fifteen + " (1, 5, 15 minutes) on " +
           std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs";
}

std::string host_name()
{
    // Zeroed first, so that a failing uname yields an empty name rather than stray bytes.
    utsname u{};
    uname(&u);
    return u.nodename;
}

std::string kernel()
{
    utsname u{};
    uname(&u);
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

std::string now_stamp(const char* format, bool utc)
{
    const std::time_t t = std::time(nullptr);
    // The expanded format has to fit in 63 characters plus the terminator; strftime does not
    // promise usable contents beyond that.
    char buf[64];
    std::tm parts{};
    if (utc) gmtime_r(&t, &parts);
    else localtime_r(&t, &parts);
    std::strftime(buf, sizeof buf, format, &parts);
    return buf;
}

}  // namespace kit_check
