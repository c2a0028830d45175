// What changed in a fleet since the previous run its history holds: what the history
// says of this run's hosts (HistoryView, read from the history file: history.h), and what
// kit-fleet makes of it (Changes), which the page, kit-fleet's lines and its exit status
// say.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fleet.h"

namespace kit_fleet {

constexpr size_t kStripRuns = 10;  // the runs a host's strip shows, this one the last

// A host's report in a run the history recorded.
struct PastReport {
    std::string run_at;  // the run's time, "2027-01-04T03:00:00Z"
    Host::State state = Host::State::passed;
    std::string report_id;
    std::string why;  // unreachable, no report, unreadable: the reason
    // Each check's key (CheckResult::key) and result.
    std::vector<std::pair<std::string, report_format::Result>> checks;
    // The stack's versions: each package ("libgl1-mesa-dri:amd64") and its version, and
    // "kernel" with the kernel's release. Empty for a report without a stack.
    std::vector<std::pair<std::string, std::string>> packages;
};

// What the history says of one host, from the runs recorded before this one.
struct HostPast {
    std::string name;
    // Its state in each of the last kStripRuns - 1 runs before this one (as
    // HistoryView::strip_runs_at lists them); none where the host was not in that run.
    std::vector<std::optional<Host::State>> strip;
    std::optional<PastReport> last;       // its newest report in the history
    std::optional<PastReport> last_pass;  // its newest passed report
};

// What the history holds before this run. A run the history already recorded (the same
// results read again) is compared with the run before it, so reading it twice says the
// same both times.
struct HistoryView {
    std::optional<std::string> previous_run_at;  // none: the history has no earlier run
    std::vector<std::string> strip_runs_at;       // the last kStripRuns - 1 runs before this one, oldest first
    std::vector<HostPast> hosts;                  // this run's hosts the history has seen, by name
    std::vector<PastReport> gone_reports;         // each host of the previous run that is not in this one
    std::vector<std::string> gone;                // their names, in the same order
};

// A package whose version differs between a host's last pass and now.
struct VersionChange {
    std::string package;   // "libgl1-mesa-dri:amd64", or "kernel"
    std::string from, to;  // empty: not in that run's stack
    bool operator==(const VersionChange& o) const { return package == o.package && from == o.from && to == o.to; }
};

// How one host changed since its last recorded run.
struct HostChange {
    enum class Kind {
        newly_failing,      // fails (or left no readable report) now; passed, or was not reached, then
        fails_more,         // failed then and now, and a check fails now that passed then
        recovered,          // passed now, did not then
        newly_unreachable,  // not reached now; reached then
        new_host,           // not in the history
        gone,               // in the previous run, not in this one
    };
    Kind kind;
    std::string name;
    const Host* host = nullptr;                // this run's host; none for one gone
    std::optional<Host::State> before;         // its state in its last recorded run
    std::string before_at;                     // that run's time
    // Check keys failing now that passed in its last recorded run (or, when that run did
    // not reach it, in its last pass).
    std::vector<std::string> newly_failed;
    std::string last_pass_at;                  // its last pass's run time; empty: none recorded
    std::vector<VersionChange> since_last_pass;  // the stack's versions changed since then
    bool versions_known = false;                 // both reports said which versions they ran
};

// A check that newly fails on several hosts at once.
struct CheckBreak {
    std::string check;                // the check's key
    std::vector<std::string> hosts;   // by name
    // The versions that changed on those hosts since their last pass, each with how
    // many of them it changed on, the most first.
    std::vector<std::pair<VersionChange, size_t>> versions;
};

struct Changes {
    bool has_history = false;          // a history was given and read
    std::optional<std::string> previous_run_at;
    std::vector<HostChange> hosts;     // by kind, then name
    std::vector<CheckBreak> breaks;    // the most hosts first
    // Each host's strip: the runs' times (oldest first, this run last as "now") and the
    // host's state in each (none: not in that run). By host name.
    std::vector<std::string> strip_runs_at;
    std::vector<std::pair<std::string, std::vector<std::optional<Host::State>>>> strips;
};

// A report's stack as the history records it: each part's package with its version (a
// package the stack names twice, once), by package, and "kernel" with the kernel's
// release; empty for a report without a stack.
std::vector<std::pair<std::string, std::string>> stack_packages(const report_format::ReportJson& report);

// The checks that fail in `now` and passed in `then`, by key, in the order `now` lists them.
std::vector<std::string> newly_failed(const std::vector<report_format::CheckResult>& now, const PastReport& then);

// The packages whose versions differ between two such lists, by package.
std::vector<VersionChange> version_changes(const std::vector<std::pair<std::string, std::string>>& from,
                                           const std::vector<std::pair<std::string, std::string>>& to);

// "libgl1-mesa-dri 22.3.6-1+deb12u1 → 23.0.1-1", "libfoo 1.2 added", "kernel 6.1.0-17-amd64
// → 6.1.0-18-amd64": a version change in words (the package's architecture left out).
std::string change_words(const VersionChange& change);

// Compares this run's fleet with what the history held before it.
Changes compare(const Fleet& fleet, const HistoryView& past);

// kit-fleet's lines for the changes ("NEWLY FAILING ws-3: ..."), one a line, without
// their ends; none without a previous run.
std::vector<std::string> change_lines(const Changes& changes);

}  // namespace kit_fleet
