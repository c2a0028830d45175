// Reports for kit-fleet's tests and benchmark: a report.json in kit-check's format (its
// schema version, with the checks an unattended run makes on a working kit, from the
// table of checks), any of which can be made to fail, and any of the strings a hostile
// or odd machine might report.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "checks.h"
#include "report_format.h"

namespace test_support {

struct SyntheticReport {
    std::string host = "workstation";
    std::string renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    std::string sdl = "compat";                 // kit.sdl_implementation
    std::string sound_kind = "private-null-sink";
    std::string server_name = "pulseaudio";     // the sound server's, as pactl gives it
    std::string server_version = "16.1";
    std::string cube_stderr;                    // cube_demo's standard error
    std::string check_name_suffix;              // added to every check's name
    std::string check_id_suffix;                // added to every check's id
    std::set<int> failed;                       // indexes of checks (0 to kSyntheticChecks - 1) that failed
    // A program the run was cut short in by SIGTERM: its checks and the later programs'
    // are not run; empty for a run to its end.
    std::string interrupted_in;
    int schema_version = report_format::kReportSchemaVersion;  // 2: the interruption as a sentence, figures for fields
    // report.json's hardware, when `hardware` is set: one GPU (none when `gpu` is empty)
    // and one sound card (none when `sound_card` is empty), and whether the run used them.
    bool hardware = false;
    std::string gpu = "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22";
    std::string gpu_driver = "amdgpu";
    std::string sound_card = "HDA Intel PCH";
    bool gpu_used = false, sound_card_played = false;
    // Version 4's stack: the kernel, Mesa's DRI driver at this version, the others fixed.
    std::string mesa_version = "22.3.6-1+deb12u1";
    std::string checked_at = "2026-12-21T12:00:00Z";
};

// As many checks as an unattended run makes on a working kit.
inline const int kSyntheticChecks = static_cast<int>(report_format::checks_made({}).size());

std::string synthetic_report(const SyntheticReport& r);
// A check's column on the fleet page: its id, with the suffix of the report's ids.
std::string synthetic_check(int index, const std::string& id_suffix = "");

// A results folder as the fleet playbook leaves it for `count` hosts named ws-0, ws-1, ...:
// one in ten with two failed checks, one in a hundred not reached and one in a hundred
// with a truncated report.json; the others passed, on a few renderers, SDL
// implementations and sound servers. Each host's folder has its own index.html.
struct SyntheticFleet {
    std::vector<std::string> passed, failed, unreachable, unreadable;
};
// One night's run of the synthetic fleet, for a history of runs: with an id, every
// reached host's fleet-run.json names its report "ID-ws-N", and its report was checked at
// `checked_at`. Hosts can be left out of the run or found unreachable beyond the usual
// ones, and a change planted in any host's report.
struct SyntheticRun {
    std::string id;                                   // empty: the records name no report
    std::string checked_at = "2026-12-21T12:00:00Z";  // each report's checked_at
    std::set<int> gone, unreachable;                  // indexes of hosts
    std::function<void(int host, SyntheticReport&)> plant;
};
SyntheticFleet write_synthetic_fleet(const std::string& results, int count, const SyntheticRun& run = {});

}  // namespace test_support
