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
#include "report_format.h"
#include "report_json.h"

namespace kit_fleet {

constexpr std::uintmax_t kMaxFileBytes = 64u << 20;  // a report.json larger than this is not read

// A report's checks and programs, as report_json.h reads them.
using report_format::CheckResult;
using report_format::ProgramRun;

// What the run saw of a host's connection and of the host (fleet-run.json's faults).
using report_format::RunFaults;

// A host of the fleet: what its report.json says, as its values (the page words them:
// hosts.h), and what kit-fleet found of it.
struct Host : report_format::ReportJson {
    std::string name;     // the folder's name under hosts/ (the inventory's name for it)
    std::string report_id;  // the run's id in the host's spool (fleet-run.json), if any
    using State = report_format::HostState;
    State state = State::unreadable;
    std::string why;      // unreadable, no report, unreachable: the reason
    bool has_page = false;  // hosts/NAME/index.html is a regular file
    bool had_changes_page = false;  // hosts/NAME/changes.html is there, from an earlier reading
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

}  // namespace kit_fleet
