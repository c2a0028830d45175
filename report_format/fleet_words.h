// The words kit-fleet says a run of the fleet in, from the ids of fleet-run.json
// (fleet_run.h) and of kit-check's --progress: the one place they are written. Beside
// the table of checks: kit-fleet's page, lines and JUnit XML all say them from here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fleet_run.h"

namespace report_format {

// "reaching the host", "running kit-check", ...; an id it does not know, as it stands.
std::string stage_words(std::string_view stage);
// What kit-check was at: "setting up", a program's name, ...; unknown ids as they stand.
std::string progress_words(std::string_view at);

// "the host's report folder is full", with what kit-check was at when it filled.
std::string spool_full_words(const RunFaults& f);
// "cut short: the host restarted during wav_playback_test"
std::string restarted_words(const RunFaults& f);

// Why a host that was not reached is out: Ansible's words, or the step it was lost at.
std::string why_unreachable(const FleetRun& run);
// Why a reached host has no report: the stage, and what went wrong there.
std::string why_no_report(const FleetRun& run);

// What the run saw, in words: "collected after the connection was lost for 20 s", "cut
// short: the host restarted during wav_playback_test", ...; none for a run that went as
// it should.
std::vector<std::string> event_words(const RunFaults& f);

}  // namespace report_format
