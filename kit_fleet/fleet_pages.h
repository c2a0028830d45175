// What kit-fleet writes of a fleet it has read (fleet.h): the fleet page (hosts with
// failures first), each host's changes page, and the fleet's JUnit XML.
#pragma once

#include <string>
#include <vector>

#include "changes.h"
#include "fleet.h"

namespace kit_fleet {

// The fleet page; with the changes since the previous run (changes.h), it opens with
// them, and each host's row has its strip of runs and a link to its changes page.
std::string fleet_html(const Fleet& fleet, const Changes* changes = nullptr);
std::string fleet_junit(const Fleet& fleet);

// A host's changes page: what changed on it between its last pass (`past`, what the
// history holds of it) and now: the checks that passed then and fail now, the stack's
// versions changed, and its strip of runs; or that no pass of it is recorded.
std::string host_changes_html(const Host& host, const HostPast& past, const Changes& changes);

// Writes results/hosts/NAME/changes.html for each host that does not pass now and that
// the history has seen (the pages the fleet page's rows link to), several at once, each
// beside its name and renamed over it; any other host's changes.html (an earlier reading
// of these results left it) is removed. Returns a line for each page that could not be
// written ("hosts/NAME/changes.html: WHY"), in the order of the names.
std::vector<std::string> write_change_pages(const std::string& results, const Fleet& fleet, const HistoryView& past,
                                            const Changes& changes);

}  // namespace kit_fleet
