#include "fleet_reports.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "child.h"

namespace kit {

namespace {

// kit-check's checks, as a working kit passes them.
const std::pair<const char*, const char*> kChecks[kSyntheticChecks] = {
    {"cube_demo", "opens its 640x480 OpenGL window"},
    {"cube_demo", "turns at 96 degrees per second"},
    {"cube_demo", "shows the colour cube at the angles it was drawn at"},
    {"cube_demo", "space pauses it: frames go on, the picture stands still"},
    {"cube_demo", "space again resumes it without a jump"},
    {"cube_demo", "Escape ends it with status 0 and nothing on standard error"},
    {"wav_playback_test", "plays to the end and ends with status 0"},
    {"wav_playback_test", "reports the audio driver it was given"},
    {"wav_playback_test", "the recording holds the whole tune"},
    {"wav_playback_test", "the recorded tune matches the file"},
    {"dexterity_test", "opens its 640x480 window and shows a target"},
    {"dexterity_test", "a click on a target prints \"Got target\" and brings the next one"},
    {"dexterity_test", "a click beside the target prints \"Miss\" and brings the next one"},
    {"dexterity_test", "minus makes the targets larger, plus smaller"},
    {"dexterity_test", "an unclicked target expires after 2 s without a message"},
    {"dexterity_test", "Escape ends it with status 0"},
    {"dexterity_test", "standard error holds exactly the hits and misses"},
};

// What the synthetic fleet's passed hosts run on, in turn.
const char* const kRenderers[] = {"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                                  "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)"};
const char* const kSdls[] = {"sdl12-compat (SDL 1.2 on SDL2): /usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0",
                             "classic SDL 1.2: /var/tmp/media-kit/solaris-lib/lib/libSDL-1.2.so.0"};
const char* const kSoundServers[] = {
    "a private PulseAudio server started by kit-check, null sink \"kit\" at 22050 Hz mono; Server Name: pulseaudio; "
    "Server Version: 16.1",
    "the given server (default): Server Name: PulseAudio (on PipeWire 0.3.65); Server Version: 15.0.0; "
    "Default Sink: alsa_output.pci-0000_00_1f.3.analog-stereo"};

}  // namespace

std::string synthetic_check(int index, const std::string& suffix)
{
    return std::string(kChecks[index].first) + ": " + kChecks[index].second + suffix;
}

std::string synthetic_report(const SyntheticReport& r)
{
    using nlohmann::json;
    json checks = json::array();
    for (int i = 0; i < kSyntheticChecks; ++i) {
        const bool failed = r.failed.count(i) > 0;
        checks.push_back({{"program", kChecks[i].first},
                          {"name", std::string(kChecks[i].second) + r.check_name_suffix},
                          {"result", failed ? "failed" : "passed"},
                          {"judged_by", "kit-check"},
                          {"reason", failed ? "seen otherwise than expected (check " + std::to_string(i) + ")" : "as expected"},
                          {"figures", json::array({{{"name", "duration"}, {"value", 1.5}, {"unit", "s"}}})},
                          {"duration_s", 1.5}});
    }
    json programs = json::array();
    for (const char* name : {"cube_demo", "wav_playback_test", "dexterity_test"})
        programs.push_back({{"name", name}, {"result", "passed"}, {"done", "ran it"}, {"ended", "ended with exit status 0"},
                            {"exit_status", 0}, {"signal", nullptr}, {"timed_out", false},
                            {"stderr", std::string(name) == "cube_demo" ? r.cube_stderr : ""},
                            {"pictures", json::array()}, {"files", json::array()}});
    json machine = json::array();
    const std::pair<const char*, std::string> entries[] = {
        {"Host", r.host}, {"Display", ":1 (a private Xvfb, 1024x768, 24 bits, started by kit-check)"},
        {"OpenGL renderer", r.renderer}, {"SDL implementation", r.sdl}, {"Sound server", r.sound_server}};
    const char* const keys[] = {"host", "display", "opengl_renderer", "sdl_implementation", "sound_server"};
    for (size_t i = 0; i < std::size(entries); ++i)
        machine.push_back({{"key", keys[i]}, {"label", entries[i].first}, {"value", entries[i].second}});
    json report = {{"schema_version", r.schema_version},
                         {"verdict", r.failed.empty() ? "passed" : "failed"},
                         {"host", r.host},
                         {"checked_at", "2026-12-21T12:00:00Z"},
                         {"kit", {{"version", "1.0.0"}, {"folder", "/var/tmp/media-kit"}, {"sdl_implementation", "compat"},
                                  {"probe_library", "/var/tmp/media-kit/check/libkit_probe.so"}}},
                         {"machine", machine},
                         {"checks", checks},
                         {"programs", programs}};
    if (r.hardware) {
        json gpus = json::array(), cards = json::array();
        if (!r.gpu.empty())
            gpus.push_back({{"card", "card0"}, {"vendor_id", "1002"}, {"device_id", "73df"}, {"name", r.gpu},
                            {"driver", r.gpu_driver}, {"render_node", "renderD128"}});
        if (!r.sound_card.empty())
            cards.push_back({{"index", 0}, {"id", "PCH"}, {"name", r.sound_card}, {"driver", "snd_hda_intel"},
                             {"vendor_id", "8086"}, {"device_id", "a348"}});
        report["hardware"] = {{"gpus", gpus}, {"sound_cards", cards}, {"gpu_used", r.gpu_used},
                              {"sound_card_played", r.sound_card_played}};
    }
    return report.dump(2);
}

SyntheticFleet write_synthetic_fleet(const std::string& results, int count)
{
    SyntheticFleet fleet;
    for (int i = 0; i < count; ++i) {
        SyntheticReport r;
        r.host = "ws-" + std::to_string(i);
        r.renderer = kRenderers[i % std::size(kRenderers)];
        r.sdl = kSdls[(i / 3) % std::size(kSdls)];
        r.sound_server = kSoundServers[(i / 6) % std::size(kSoundServers)];
        const std::string folder = results + "/hosts/" + r.host;
        std::filesystem::create_directories(folder);
        if (i % 100 == 1) {
            write_file(folder + "/fleet-run.json", nlohmann::json{{"host", r.host}, {"reached", false}, {"stage", "reaching the host"},
                                                                  {"message", "ssh: connect to host " + r.host + " port 22: No route to host"}}
                                                       .dump());
            fleet.unreachable.push_back(r.host);
            continue;
        }
        if (i % 10 == 0) {
            r.failed = {1, 8};
            r.cube_stderr = "frame took 212 ms\n";
        }
        std::string report = synthetic_report(r);
        if (i % 100 == 2) {
            report.resize(report.size() / 2);
            fleet.unreadable.push_back(r.host);
        } else {
            (r.failed.empty() ? fleet.passed : fleet.failed).push_back(r.host);
        }
        write_file(folder + "/report.json", report);
        write_file(folder + "/index.html", "<!DOCTYPE html><title>" + r.host + "</title>");
    }
    return fleet;
}

}  // namespace kit
