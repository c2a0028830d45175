// The fleet as kit-fleet reads it from a results folder: one folder per host under
// hosts/, as the fleet playbook fetches them (the host's report folder, with report.json,
// and fleet-run.json, the playbook's own record of the run on that host), the reports
// earlier runs left on the hosts and this one collected, under earlier/HOST/ID/ (each
// folder named by the report's id, with its own fleet-run.json), and refused.json, the
// inventory names the playbook would not use as folder names.
//
// Everything in the folder came from other machines and is untrusted: nothing in it is
// used as a path, a file larger than kMaxFileBytes is not read, links are not followed,
// and a file that cannot be read makes its host "unreadable" with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet_run.h"
#include "hardware_types.h"

namespace kit_fleet {

constexpr std::uintmax_t kMaxFileBytes = 64u << 20;  // a report.json larger than this is not read

struct CheckResult {
    std::string id;      // the check's id (checks.h); for a version-1 report, the one the table
                         // gives its program and name, or empty when it gives none
    std::string program;
    std::string name;
    std::string result;  // "passed", "failed" or "skipped"
    std::string reason;
    // The key the fleet page lists it by: the id, or "PROGRAM: NAME" when it has none.
    std::string key() const { return id.empty() ? program + ": " + name : id; }
};

struct ProgramRun {
    std::string name;
    std::string stderr_text;
};

// What the run saw of a host's connection and of the host (fleet-run.json's faults).
using kit_check::RunFaults;

struct Host {
    std::string name;     // the folder's name under hosts/ (the inventory's name for it)
    std::string report_id;  // the run's id in the host's spool (fleet-run.json), if any
    enum class State { passed, failed, unreadable, no_report, unreachable } state = State::unreadable;
    std::string why;      // unreadable, no report, unreachable: the reason
    bool has_page = false;  // hosts/NAME/index.html is a regular file
    // What report.json says, as its values (the page words them: hosts.h). Version 1 has
    // the display and the sound server only as lines of its machine table: those are kept
    // whole, as `line`.
    int schema_version = 0;
    std::string reported_host, checked_at, kit_version;
    std::string sdl;  // the SDL implementation: "compat", "classic", "unknown"
    struct Display {
        std::string kind;  // "private-xvfb", "private-weston", "given"; empty in version 1
        std::string name;  // ":1"
        std::string line;  // version 1's
    } display;
    struct OpenGl {
        std::string renderer;
        std::string error;  // why there was no OpenGL; empty when there was
    } opengl;
    struct Sound {
        std::string kind;  // "private-null-sink", "private-card", "given"; empty in version 1
        std::string server_name, server_version;
        std::string error;  // why the server did not answer; empty when it did
        std::string line;   // version 1's
    } sound;
    std::vector<CheckResult> checks;
    std::vector<ProgramRun> programs;
    // A signal cut the run short, during this program. Version 2 says so only in a
    // sentence, "interrupted during PROGRAM (SIGNAL)", kept whole as interrupted_line.
    struct Interruption {
        std::string program, signal;  // "wav_playback_test", "SIGINT"
    };
    std::optional<Interruption> interrupted;
    std::string interrupted_line;
    bool was_cut_short() const { return interrupted || !interrupted_line.empty(); }
    // From report.json's hardware (reports written before kit-check read it have none):
    bool hardware_known = false;
    kit_check::Hardware hardware;
    bool gpu_used = false, sound_card_played = false;
    // The host has a GPU the run did not draw on, or a sound card it did not play.
    bool unexercised() const;
    // "Cut short: kit-check was interrupted during PROGRAM (SIGNAL)", for a run cut short.
    std::string cut_short() const;
    RunFaults faults;
    // What the run saw, in words (fleet_words.h); none for a run that went as it should.
    std::vector<std::string> events() const;
};

struct Fleet {
    std::vector<Host> hosts;
    std::vector<std::string> refused;  // inventory names the playbook did not use
    // Reports earlier runs left on the hosts, collected by this one: each report id once
    // (one that is also a host's report of this run is that report), by host and id.
    std::vector<Host> earlier;
};

constexpr unsigned kMaxThreads = 16;  // threads that read the hosts' folders (or write their suites), at most

// Where read_fleet's time went, for kit-fleet --times.
struct ReadTimes {
    unsigned readers = 0;             // the threads that read the hosts' folders
    double list_s = 0;                // listing results/hosts
    double read_s = 0;                // reading every host's folder, the threads at once
    double files_s = 0, parse_s = 0;  // of which, summed over the threads: reading the
                                      // files, and parsing and understanding them
};

// Reads results/hosts/* (several folders at once) and results/refused.json. Never throws
// for what a host's folder holds; throws std::runtime_error only when results/hosts cannot
// be listed at all. The hosts come in the order of their names.
Fleet read_fleet(const std::string& results, ReadTimes* times = nullptr);

// Reads one host's folder, as read_fleet does for each one under results/hosts.
Host read_host(const std::string& folder, const std::string& name);

// The fleet page (hosts with failures first) and the fleet's JUnit XML.
std::string fleet_html(const Fleet& fleet);
std::string fleet_junit(const Fleet& fleet);

}  // namespace kit_fleet
