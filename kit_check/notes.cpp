/*
 * Turns what a run saw into notes for a person and into the report's hardware rows. observe
 * gathers the facts into one Observed, from the finished report, the setup, sysfs and a fresh look
 * at the sound server; notes_for and hardware_rows then work from that record alone. In between,
 * two classifiers sort the renderer string and the sink into kinds by searching for known words,
 * and the wording follows from the kind and from the hardware found. observe belongs after the
 * checks, since it reads their results and takes the current default sink as the one at the end.
 */
#include "notes.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>

#include <nlohmann/json.hpp>

#include "child.h"
#include "hardware.h"
#include "machine.h"
#include "session.h"

namespace kit_check {

namespace {

namespace fs = std::filesystem;

// tolower is undefined for negative values other than EOF, so each byte is taken as unsigned. Only
// the text is lowered, so the word lists it is matched against must be in lower case.
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A plain, case-sensitive substring search: a word also matches inside a longer one, and an empty
// text matches none of the words used here.
template <typename Words>
bool has_any(const std::string& text, const Words& words)
{
    return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return text.find(w) != std::string::npos; });
}
// A braced list gives the template nothing to deduce its type from, hence this overload. The
// explicit template argument makes the call go to the template and not back to this function.
bool has_any(const std::string& text, std::initializer_list<const char*> words)
{
    return has_any<std::initializer_list<const char*>>(text, words);
}

// The CPU drawing: Mesa's Gallium software drivers and its older swrast and Xlib
// drivers, Google's SwiftShader, Windows' WARP and GDI fallbacks, Apple's fallback.
const char* const kSoftwareRenderers[] = {
    "llvmpipe", "softpipe", "swrast", "software rasterizer", "mesa x11", "swiftshader",
    "microsoft basic render driver", "gdi generic", "apple software renderer"};
// A virtual machine's GPU: virtio-gpu (virgl, venus), VMware's SVGA, WSL's D3D12,
// Parallels, VirtualBox (its old "Chromium" pass-through too), macOS guests, Hyper-V.
const char* const kVirtualRenderers[] = {
    "virgl", "virtio", "svga3d", "vmware svga", "d3d12", "parallels", "virtualbox", "chromium",
    "apple paravirtual", "hyper-v"};

// A missing property and an empty one read the same, which suits the comparisons in classify_sink.
std::string property(const Sink& sink, const std::string& key)
{
    const auto p = sink.properties.find(key);
    return p == sink.properties.end() ? "" : p->second;
}

std::string describe(const Sink& sink)
{
    return "\"" + sink.name + "\"" + (sink.driver.empty() ? "" : " (" + sink.driver + ")");
}

// "A (d), B (d) and C (d)".
template <typename Things>
std::string listing(const Things& things)
{
    // The separator goes before each item: of three, the second gets ", " and the last " and "; of
    // two, the second is already the last and gets " and ". describe is picked by the type of the
    // item, so this serves GPUs and sound cards alike.
    std::string out;
    for (size_t i = 0; i < things.size(); ++i)
        out += (i == 0 ? "" : i + 1 == things.size() ? " and " : ", ") + describe(things[i]);
    return out;
}

// Gives a clause without a full stop, because sound_note puts it both at the start and in the
// middle of its sentences and adds its own ending.
std::string cards_clause(const Observed& s)
{
    const auto& cards = s.hardware.sound_cards;
    if (cards.empty()) return "this machine has no sound card (none in /proc/asound/cards)";
    return "this machine has " + std::string(cards.size() == 1 ? "the sound card " : "the sound cards ") + listing(cards);
}

std::string where_drawn(DisplayKind display)
{
    // Without a default case, compilers can warn when a new display kind is added and not handled
    // here.
    switch (display) {
    case DisplayKind::given: return "on the display given to kit-check";
    case DisplayKind::private_software: return "on kit-check's own virtual display (Xvfb)";
    case DisplayKind::private_gpu: return "on kit-check's own display meant to draw on the GPU";
    }
    return "";
}

// Software OpenGL, told apart by where it was drawn and what the machine has: kit-check's
// own Xvfb draws in software whatever the machine holds, so there the note names the GPU
// the run did not exercise; elsewhere a GPU with its driver points at the driver, a GPU
// without one at the missing driver, and no GPU at all at the hardware.
Note software_note(const Observed& s)
{
    const auto& gpus = s.hardware.gpus;
    std::vector<Gpu> driven;
    // Keeps apart the GPUs that have a kernel driver. The texts still list every GPU, but which
    // advice is given depends on whether at least one is driven.
    std::copy_if(gpus.begin(), gpus.end(), std::back_inserter(driven), [](const Gpu& g) { return !g.driver.empty(); });
    const std::string drawn = "OpenGL was drawn in software, by the CPU (renderer \"" + s.renderer + "\"), " + where_drawn(s.display);
    const std::string no_gpu = "this machine has no GPU (no DRM card in /sys/class/drm, no PCI display controller)";
    std::string text;
    // This has to be tested first: on the private software display a working GPU driver says
    // nothing about the fault, and the later branches would blame it.
    if (s.display == DisplayKind::private_software) {
        text = drawn + ", which has no GPU behind it and draws in software by construction: ";
        if (gpus.empty())
            text += no_gpu + " either, so software is all any display here can draw with";
        else
            text += "this run did not exercise the machine's " + std::string(gpus.size() == 1 ? "GPU, " : "GPUs, ") +
                    listing(gpus) +
                    (driven.empty() ? ", which has no kernel driver bound (look at lspci -k and dmesg)" : "") +
                    "; to check it, run kit-check on the desktop's display (--display, as the desktop's user) or on a "
                    "private display that draws on the GPU (--private-display weston)";
    } else if (!driven.empty()) {
        // Names the drivers of the driven GPUs only, so with one GPU on i915 and another without a
        // driver the text lists both GPUs but just "i915".
        std::string drivers;
        for (const auto& g : driven) drivers += (drivers.empty() ? "" : ", ") + g.driver;
        text = drawn + ", though this machine has the " + std::string(gpus.size() == 1 ? "GPU " : "GPUs ") + listing(gpus) +
               ": the likely fault is the OpenGL side of its driver (" + drivers +
               "): Mesa's DRI driver for it, or the vendor's libGL, did not load; look at glxinfo -B, "
               "LIBGL_DEBUG=verbose glxinfo and the GLX and DRI lines of the X server's log";
    } else if (!gpus.empty()) {
        text = drawn + ", and this machine's " + std::string(gpus.size() == 1 ? "GPU, " : "GPUs, ") + listing(gpus) +
               ", has no kernel driver bound: the GPU's driver is missing or did not load, so 3D programs run slowly and "
               "load the CPU; look at lspci -k, dmesg and the driver's firmware package";
    } else {
        text = drawn + ", and " + no_gpu + ": 3D programs run slowly and load the CPU; look at whether a GPU was expected "
                                             "here (a card not seated, a virtual machine given none)";
    }
    return {"software-opengl", text};
}

std::optional<Note> sound_note(const Observed& s)
{
    // Without a sink there is nothing to classify, so no sound note is made, not even about a
    // missing card.
    if (!s.sink) return std::nullopt;
    const SinkKind kind = classify_sink(*s.sink);
    if (kind == SinkKind::null) {
        // The most specific case comes first: a private null sink with a stated reason for not
        // playing aloud. That reason is put into the sentence as it stands, so not_aloud must read
        // as a clause. The next case takes private sinks without a reason, and the last a null
        // sink that the server itself had.
        if (s.private_sink && !s.not_aloud.empty())
            return Note{"null-sink", "sound reached only kit-check's own null sink " + describe(*s.sink) +
                                         ", which discards it: the playback was checked, but not that anyone could hear it; " +
                                         s.not_aloud +
                                         (s.hardware.sound_cards.empty()
                                              ? ": look at the sound hardware and its driver (lspci -k, dmesg)"
                                              : ": to play through it, run kit-check where that card is free, or in the "
                                                "desktop session that holds it with --pulse-server default")};
        // With no reason given, playing aloud is still open, so this text suggests --audible when
        // there is a card, and the hardware and its driver when there is none.
        if (s.private_sink)
            return Note{"null-sink", "sound reached only kit-check's own null sink " + describe(*s.sink) +
                                         ", which discards it: the playback was checked, but not that anyone could hear it; " +
                                         cards_clause(s) +
                                         (s.hardware.sound_cards.empty()
                                              ? ": look at the sound hardware and its driver (lspci -k, dmesg)"
                                              : std::string(s.hardware.sound_cards.size() == 1 ? ", which was" : ", which were") +
                                                    " not played; to play through " +
                                                    (s.hardware.sound_cards.size() == 1 ? "it" : "them") +
                                                    ", run kit-check with --audible (its own sound server on the card) or "
                                                    "in the desktop session with --pulse-server default")};
        return Note{"null-sink", "sound reached only the null sink " + describe(*s.sink) +
                                     ", which discards it: usually the sound server found no sound card, or lost it; " +
                                     cards_clause(s) + ": look at pactl list sinks, the card's driver (lspci -k, dmesg) " +
                                     "and the sound server's log"};
    }
    // Only for a local server, because the card list describes this machine and says nothing about
    // a remote server's cards. Card and network sinks are left out: the first have a card, the
    // second are known to send the sound on.
    if (kind == SinkKind::other && s.local_server && s.hardware.sound_cards.empty())
        return Note{"no-sound-card", cards_clause(s) + ", though sound reached the sink " + describe(*s.sink) +
                                         ": no speaker here plays it unless that sink sends it on; look at the sound hardware "
                                         "and its driver (lspci -k, dmesg) and at where that sink leads"};
    return std::nullopt;
}

// Resolves symbolic links, so that two names for one file compare equal in the SDL check. A path
// that cannot be resolved comes back unchanged.
std::string canonical(const std::string& path)
{
    std::error_code ec;
    const fs::path c = fs::canonical(path, ec);
    return ec ? path : c.string();
}

// The sink `name` of the server `env` reaches (its default sink when `name` is empty),
// and whether that server is local.
std::optional<Sink> sink_of(const std::map<std::string, std::string>& env, const std::string& name, bool& local)
{
    const nlohmann::json info = pactl_json(env, {"info"});
    // A default sink name is required even when `name` is given. On this return `local` keeps the
    // value the caller had.
    if (!info.is_object() || !info.value("default_sink_name", nlohmann::json()).is_string()) return std::nullopt;
    // A server that does not say whether it is local counts as local.
    local = info.value("is_local", "yes") == "yes";
    Sink sink;
    // From here on a sink is returned even if the list lacks it. It then has a name but no driver
    // or properties, and classify_sink has only the name to go by.
    sink.name = name.empty() ? info["default_sink_name"].get<std::string>() : name;
    const nlohmann::json sinks = pactl_json(env, {"list", "sinks"});
    if (!sinks.is_array()) return sink;
    for (const auto& j : sinks) {
        if (!j.is_object() || j.value("name", "") != sink.name) continue;
        sink.driver = j.value("driver", "");
        if (j.contains("properties") && j["properties"].is_object())
            for (const auto& [key, value] : j["properties"].items())
                if (value.is_string()) sink.properties[key] = value.get<std::string>();
    }
    return sink;  // PipeWire names "auto_null" as the default when it has no sink at all
}

}  // namespace

// Software words are tried before virtual ones, so a string with both, such as "D3D12 (Microsoft
// Basic Render Driver)", counts as software. Whatever matches neither list counts as hardware, and
// so would an empty string, which is why callers test for that first.
RendererKind classify_renderer(const std::string& renderer)
{
    const std::string r = lower(renderer);
    if (has_any(r, kSoftwareRenderers)) return RendererKind::software;
    if (has_any(r, kVirtualRenderers)) return RendererKind::virtual_gpu;
    return RendererKind::hardware;
}

SinkKind classify_sink(const Sink& sink)
{
    // The kinds are tried in the order null, network, card, other, and the first match wins. A
    // sink that discards its sound is therefore null whatever else its properties say, and one
    // with a tunnel property is network even if it also mentions a card's API.
    const std::string driver = lower(sink.driver);
    if (has_any(driver, {"null-sink", "dummy"}) || property(sink, "factory.name") == "support.null-audio-sink" ||
        sink.name == "auto_null")
        return SinkKind::null;
    // Looks at the names of the properties, not their values: having a key such as
    // "tunnel.remote.server" is enough. The names are matched as they come, without lowering.
    const bool remote_property = std::any_of(sink.properties.begin(), sink.properties.end(), [](const auto& p) {
        return has_any(p.first, {"tunnel.", "raop.", "roc.", "rtp.", "pulse.server.address"});
    });
    if (remote_property || has_any(driver, {"tunnel", "raop", "rtp", "roc-"})) return SinkKind::network;
    // Either the API, the device class or the driver is enough to make it a card, since a server
    // need not fill in all three.
    const std::string api = lower(property(sink, "device.api"));
    if (has_any(api, {"alsa", "bluez", "oss", "jack"}) || property(sink, "device.class") == "sound" ||
        has_any(driver, {"alsa", "bluez", "oss", "jack"}))
        return SinkKind::card;
    return SinkKind::other;
}

// Each test stands alone, so one run can give several notes, in the fixed order of the code.
// Values that were not observed, such as an empty string, a zero or an unset optional, make no
// note.
std::vector<Note> notes_for(const Observed& s)
{
    std::vector<Note> out;
    if (!s.renderer.empty()) {
        switch (classify_renderer(s.renderer)) {
        case RendererKind::software: out.push_back(software_note(s)); break;
        case RendererKind::virtual_gpu:
            out.push_back({"virtual-gpu", "OpenGL runs on a virtual GPU (renderer \"" + s.renderer +
                                              "\"): this is a virtual machine, whose 3D is passed to the host's GPU or drawn "
                                              "in software there; look at whether the workstation itself was meant to be "
                                              "checked, and at the virtual machine's 3D acceleration"});
            break;
        case RendererKind::hardware: break;
        }
    }
    // Apart from the renderer: an indirect context may report no renderer at all.
    if (!s.direct)
        out.push_back({"indirect-rendering", "GLX rendering is indirect: every OpenGL call goes through the X server, "
                                             "which is slow and offers only old OpenGL; usually a display reached over "
                                             "the network (ssh -X) or LIBGL_ALWAYS_INDIRECT set; look at DISPLAY, "
                                             "LIBGL_ALWAYS_INDIRECT and the DRI lines of the X server's log"});
    // A depth of 0 means that the depth is unknown, not that the display is shallow.
    if (s.depth > 0 && s.depth < kFullDepthBits)
        out.push_back({"shallow-display", "the display is " + std::to_string(s.depth) + " bits deep, below " +
                                              std::to_string(kFullDepthBits) + ": colours come out banded or dithered; "
                                              "usually a remote-desktop session or a fallback video mode; look at the X "
                                              "server's default depth (xdpyinfo) and its configuration"});
    // Zero is left out because it stands for no measured rate; a rate equal to the limit makes no
    // note either.
    if (s.frames_per_second > 0 && s.frames_per_second < kSlowFramesPerSecond)
        out.push_back({"slow-frames", "the cube drew " + fixed(s.frames_per_second) + " frames per second, far below the " +
                                          fixed(kFramesPerSecondAllowed, 0) +
                                          " its 10 ms sleep per frame allows: OpenGL takes a slow path (software rendering, "
                                          "an overloaded CPU, a compositor holding frames back); look at the renderer and "
                                          "the machine's load (top)"});
    if (auto n = sound_note(s)) out.push_back(*n);
    if (const auto& played = s.session_sink) {
        // A muted sink gets no remark about its volume, since raising the volume would not make it
        // heard.
        if (!played->muted && played->volume_percent < kQuietVolumePercent)
            out.push_back({"quiet-sink", "the default sink plays at " + std::to_string(played->volume_percent) +
                                             " % volume (" + played->name +
                                             "): the tune was judged by its shape, not its loudness, and a person may "
                                             "hear it faintly or not at all; look at the sink's volume (pactl "
                                             "set-sink-volume " + played->name + " 100%, or the desktop's sound settings)"});
        // An empty name at the end means that the server gave no answer then, which is no evidence
        // of a change.
        if (!s.default_sink_at_end.empty() && s.default_sink_at_end != played->name)
            out.push_back({"default-sink-changed", "the default sink changed during the run, from " + played->name + " to " +
                                                       s.default_sink_at_end +
                                                       ": the tune was recorded from the monitor of the sink its stream played "
                                                       "on, which the server may have moved to the new default"});
    }
    // Both sides must be known, and both are resolved paths, so a link to the carried file is not
    // taken for another library. A folder that carries no SDL makes no note.
    if (!s.sdl_loaded.empty() && !s.sdl_carried.empty() &&
        std::find(s.sdl_carried.begin(), s.sdl_carried.end(), s.sdl_loaded) == s.sdl_carried.end())
        out.push_back({"other-sdl", "the programs load SDL 1.2 from " + s.sdl_loaded +
                                        ", not the one the kit folder carries (" + s.sdl_carried.front() +
                                        "): the checks tried that other library; usually the kit's file is built for "
                                        "another machine or damaged, or LD_PRELOAD names another; look at file and ldd "
                                        "on the programs and on the kit's library"});
    return out;
}

bool drew_on_gpu(const Observed& s)
{
    // The test for an empty renderer matters: classify_renderer would call it hardware, and a run
    // without OpenGL would be reported as drawn on a GPU.
    return !s.renderer.empty() && classify_renderer(s.renderer) == RendererKind::hardware;
}

bool played_on_card(const Observed& s)
{
    // The server must be local too, because a card behind a remote server is not one of this
    // machine's.
    return s.sink && s.local_server && classify_sink(*s.sink) == SinkKind::card;
}

// Each row starts with what the machine has and adds what the run did with it. When there is no
// hardware and the run used none, nothing is added, because "none" already says it.
std::vector<std::pair<std::string, std::string>> hardware_rows(const Observed& s)
{
    const auto& gpus = s.hardware.gpus;
    std::string gpu;
    for (const auto& g : gpus) {
        // Either name may be empty, as for a GPU without a DRM card; the comma and the " on "
        // appear only when there is something to join.
        std::string where = g.card;
        if (!g.render_node.empty()) where += (where.empty() ? "" : ", ") + g.render_node;
        gpu += (gpu.empty() ? "" : "; ") + describe(g) + (where.empty() ? "" : " on " + where);
    }
    if (gpus.empty()) gpu = "none found (no DRM card in /sys/class/drm, no PCI display controller)";
    // The order matters, as the empty renderer has to be caught before the string is classified.
    // The last branch is left with software drawing and speaks up only if a GPU stood idle.
    if (s.renderer.empty()) gpu += "; no OpenGL context was made";
    else if (drew_on_gpu(s)) gpu += "; the run drew on a GPU (renderer \"" + s.renderer + "\")";
    else if (classify_renderer(s.renderer) == RendererKind::virtual_gpu) gpu += "; the run drew on a virtual GPU";
    else if (!gpus.empty()) gpu += std::string("; not used: the run drew in software ") + where_drawn(s.display);

    const auto& cards = s.hardware.sound_cards;
    std::string card = cards.empty() ? "none (none in /proc/asound/cards)" : listing(cards);
    // A card is called played only if the sink was a local card's; any other sink leaves the
    // listed cards marked as not played.
    if (!s.sink) card += "; the sound server named no sink";
    else if (played_on_card(s)) card += "; played: the tune went to the card's sink " + describe(*s.sink);
    else if (!cards.empty())
        card += "; not played: the tune went to " + std::string(s.private_sink ? "kit-check's own null sink " : "the sink ") +
                describe(*s.sink);
    return {{"GPU", gpu}, {"Sound card", card}};
}

void observe_sdl(const std::string& kit, Observed& s)
{
    const SdlLibrary sdl = sdl_library(kit);
    s.sdl_loaded = sdl.path.empty() ? "" : canonical(sdl.path);
    s.sdl_carried.clear();
    // With an error code the iterator does not throw when the folder is missing; the loop then
    // runs zero times and the list stays empty.
    std::error_code ec;
    // Matches by prefix, so both "libSDL-1.2.so.0" and a longer versioned name count. A link and
    // its target resolve to one path, which may then be in the list twice; that does no harm to
    // the search.
    for (const auto& f : fs::directory_iterator(kit + "/solaris-lib/lib", ec))
        if (f.path().filename().string().rfind("libSDL-1.2.so", 0) == 0) s.sdl_carried.push_back(canonical(f.path().string()));
    // Directory order is unspecified; sorting keeps the file that the other-sdl note names the
    // same from run to run.
    std::sort(s.sdl_carried.begin(), s.sdl_carried.end());
}

Observed observe(const Setup& setup, const Report& report, DisplayKind display, bool private_sink)
{
    Observed s;
    s.display = display;
    s.hardware = read_hardware();
    s.renderer = report.display.opengl.renderer;
    // When OpenGL gave an error there was no context to ask, so the run counts as direct;
    // otherwise notes_for would add a false remark about indirect rendering to the failure.
    s.direct = report.display.opengl.direct || !report.display.opengl.error.empty();
    s.depth = report.display.depth;
    // If several sections carry a frame rate, the last one is kept.
    for (const auto& section : report.sections)
        if (section.frames_per_second) s.frames_per_second = *section.frames_per_second;

    s.private_sink = private_sink;
    s.session_sink = setup.session_sink;
    // An empty name asks for the server's default sink. The call also fills in local_server, which
    // sound_note and played_on_card read.
    s.sink = sink_of(setup.audio_env, setup.session_sink ? setup.session_sink->name : "", s.local_server);
    // Asked now, after the run, to be compared with the sink noted in the setup; without a session
    // sink there is nothing to compare.
    if (setup.session_sink) s.default_sink_at_end = sound_server(setup.audio_env).default_sink;

    observe_sdl(setup.kit, s);
    return s;
}

}  // namespace kit_check
