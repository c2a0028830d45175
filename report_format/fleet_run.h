// fleet-run.json: the fleet playbook's record of a run on one host (docs/fleet.md), as
// kit-fleet reads it. Version 2 holds ids and figures only (fleet_words.h words them); a
// record without a version is the previous release's, whose stage and message were
// sentences: they are kept as they stand, and its faults read into the same fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace report_format {

constexpr int kFleetRunVersion = 2;  // the newest record this kit-fleet reads

// What the run saw of a host's connection and of the host (the record's faults).
struct RunFaults {
    std::vector<double> connection_lost_s;     // each time the connection was lost, for how long
    bool collected_late = false;               // the report came back after the connection was lost
    std::string restarted_during;              // a restart cut the run short while it was at this
    bool spool_full = false;                   // the host's report folder had no room
    std::string spool_full_during;             // what kit-check was at when it filled, if known
    std::vector<std::string> earlier_reports;  // the ids of reports earlier runs left, collected now
    bool from_earlier_run = false;             // the run's kit-check was started by an earlier run
    // Why a run left no report (version 2):
    bool lost_on_the_way = false;              // the connection was lost at the record's stage
    bool spool_unusable = false;               // the spool's folder cannot be written
    bool run_not_started = false;              // kit-check's run did not take its own session
    bool report_not_written = false;           // the report came back but could not be written
    bool no_report = false;                    // kit-check ended, and wrote no report
    std::optional<long> no_report_status;      // with this status, when known
    bool still_running_at_deadline = false;
    bool connection_not_back = false;          // lost, and not back by the deadline
    bool run_not_found = false;                // kit-collect did not list the run
    bool collect_failed = false;               // kit-collect failed
    std::optional<long> collect_failed_status; // with this status, when known
};

struct FleetRun {
    int version = 0;           // 0: a record of the previous release, without a version
    bool reached = true;
    std::string stage;         // reach, copy_kit, install_package, install_deps, start,
                               // collect, unpack or done; version 0: the stage's words
    std::string detail;        // what another program said: Ansible, apt, unpack-report
    std::string message;       // version 0's sentence
    std::string spool;         // the host's spool folder, when known
    std::string report_id;
    std::optional<long> kit_check_status;
    RunFaults faults;
};

// The record in `text` (which has simdjson::SIMDJSON_PADDING bytes of room after its end,
// or is copied), or nothing and `error` saying why it cannot be read. Members of an
// unexpected kind are left out.
std::optional<FleetRun> read_fleet_run(const std::string& text, std::string& error);

}  // namespace report_format
