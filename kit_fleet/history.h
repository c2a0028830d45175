// The fleet's history: one SQLite file beside the results folders in which kit-fleet
// records each run it reads (the run, each host's state and report, each check's result,
// the faults, the stack's versions), and from which it reads what the runs before this
// one said of its hosts (changes.h's HistoryView) and a host's runs for the command line.
//
// A report is recorded once (by its report id; a report without one, by its host and its
// checked_at), and a run read again is not recorded a second time. A run's rows are
// written in one transaction: all or none. A file that cannot be read as a history (not
// SQLite, another program's, of a newer schema) is refused and left as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "changes.h"
#include "fleet.h"

struct sqlite3;

namespace kit_fleet {

constexpr int kHistoryVersion = 1;                        // the newest schema this kit-fleet writes
constexpr std::int32_t kHistoryApplicationId = 0x4b695446;  // "KiTF": the file is a kit-fleet history
constexpr int kHistoryBusyTimeoutMs = 5000;               // how long another kit-fleet's lock is waited for

// Why the history could not be used; the message is one line, naming the file.
struct HistoryError {
    enum class Kind { none, not_a_history, newer_schema, locked, disk_full, other };
    Kind kind = Kind::none;
    std::string message;
    explicit operator bool() const { return kind != Kind::none; }
};

// The ids of fleet-run.json's faults the host's run met ("connection_lost", ...), as the
// record names them.
std::vector<std::string> fault_ids(const RunFaults& faults);

class History {
public:
    // Opens the history at `path`, making it (and its tables) when it does not exist or
    // is empty, and bringing an earlier schema up to this one. Nothing is written to a
    // file that is not a history.
    static std::unique_ptr<History> open(const std::string& path, HistoryError& error);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    // Reads ahead what view() reads most of (the latest runs' rows), while the fleet is
    // being read.
    void read_ahead();

    // What the runs before this fleet's run say of its hosts. A run the history already
    // holds (the same results read again) is read as it stood before that run.
    std::optional<HistoryView> view(const Fleet& fleet, HistoryError& error);

    // Records the fleet's run, unless the history holds it already (`recorded` false).
    bool record(const Fleet& fleet, HistoryError& error, bool* recorded = nullptr);

    // Each run of the host, oldest first; none when the history has no such host, or
    // (`error` set) cannot be read.
    std::optional<std::vector<PastReport>> host_runs(const std::string& host, HistoryError& error);

private:
    explicit History(sqlite3* db, std::string path);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kit_fleet
