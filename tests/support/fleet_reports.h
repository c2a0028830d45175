// Reports for kit-fleet's tests and benchmark: a report.json in kit-check's format
// (schema version 1) with the checks of kit-check's three sessions, any of which can be
// made to fail, and any of the strings a hostile or odd machine might report.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace kit {

struct SyntheticReport {
    std::string host = "workstation";
    std::string renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    std::string sdl = "sdl12-compat (SDL 1.2 on SDL2): /usr/lib/x86_64-linux-gnu/libSDL-1.2.so.0";
    std::string sound_server = "a private PulseAudio server started by kit-check, null sink \"kit\" at 22050 Hz mono; "
                               "Server Name: pulseaudio; Server Version: 16.1";
    std::string cube_stderr;                // cube_demo's standard error
    std::string check_name_suffix;          // added to every check's name
    std::set<int> failed;                   // indexes of checks (0 to kChecks - 1) that failed
    int schema_version = 1;
    // report.json's hardware, when `hardware` is set: one GPU (none when `gpu` is empty)
    // and one sound card (none when `sound_card` is empty), and whether the run used them.
    bool hardware = false;
    std::string gpu = "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22";
    std::string gpu_driver = "amdgpu";
    std::string sound_card = "HDA Intel PCH";
    bool gpu_used = false, sound_card_played = false;
};

constexpr int kSyntheticChecks = 17;        // as many as kit-check makes on a working kit

std::string synthetic_report(const SyntheticReport& r);
// A check's "PROGRAM: NAME" as the fleet page's columns name it.
std::string synthetic_check(int index, const std::string& suffix = "");

// A results folder as the fleet playbook leaves it for `count` hosts named ws-0, ws-1, ...:
// one in ten with two failed checks, one in a hundred not reached and one in a hundred
// with a truncated report.json; the others passed, on a few renderers, SDL
// implementations and sound servers. Each host's folder has its own index.html.
struct SyntheticFleet {
    std::vector<std::string> passed, failed, unreachable, unreadable;
};
SyntheticFleet write_synthetic_fleet(const std::string& results, int count);

}  // namespace kit
