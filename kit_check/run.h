// kit-check's run: the kit folder checked, the report folder taken, the display and
// sound server chosen, the three programs' sessions, the machine noted, the report
// written and its summary printed; a run cut short by a signal writes what it got.
#pragma once

#include "options.h"

namespace kit_check {

// Checks the workstation as `options` say; returns kit-check's exit status (0 when no
// check failed, 1 when one did, 128 + the signal for a run cut short). Throws
// std::runtime_error when the check cannot run.
int check_workstation(const Options& options);

}  // namespace kit_check
