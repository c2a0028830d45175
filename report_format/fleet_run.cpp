/*
 * Turns the JSON text of one fleet-run record into a FleetRun. The text is parsed, must be an
 * object at the top, and fills the plain members; its faults then go to one of two readers, chosen
 * by the version just read. The small helpers absorb a member that is missing or of another kind,
 * so past the check for an object nothing the record holds makes the read fail. What they look at
 * belongs to the parser's document, so everything kept is copied out of it.
 */
#include "fleet_run.h"

#include <simdjson.h>

namespace report_format {

namespace {

using Value = simdjson::dom::element;

// A member the record may lack, or have of another kind: "" then.
std::string text_of(Value object, const char* key)
{
    // get() returns an error code, and success is zero, so a true condition means there was no
    // string to take.
    std::string_view v;
    return object[key].get(v) ? std::string() : std::string(v);
}

// An empty optional keeps a missing number apart from a real 0. Only JSON integers count: 3 is
// read, 3.0 and "3" are not.
std::optional<long> number_of(Value object, const char* key)
{
    int64_t v = 0;
    if (object[key].get(v)) return std::nullopt;
    return static_cast<long>(v);
}

// Presence is the whole test: a member set to false or null counts as there.
bool has(Value object, const char* key)
{
    return object[key].error() == simdjson::SUCCESS;
}

// The numbers of an object's list, as far as they are seconds.
std::vector<double> seconds_in(Value object, const char* key)
{
    std::vector<double> out;
    simdjson::dom::array list;
    if (object[key].get(list)) return out;
    for (Value v : list) {
        double s = 0;
        // Entries are dropped one by one, not the whole list: [20, "x", -1, 2.5] gives 20 and 2.5.
        if (!v.get(s) && s >= 0) out.push_back(s);
    }
    return out;
}

// The strings of an object's list.
std::vector<std::string> ids_in(Value object, const char* key)
{
    std::vector<std::string> out;
    simdjson::dom::array list;
    if (object[key].get(list)) return out;
    for (Value v : list) {
        std::string_view id;
        if (!v.get(id)) out.push_back(std::string(id));
    }
    return out;
}

// Version 2: each fault an object of its figures, under its id.
void read_faults(RunFaults& f, Value faults)
{
    // Reused by each lookup below; the && keeps is_object() from looking at it unless that lookup
    // succeeded.
    Value v;
    if (!faults["connection_lost"].get(v) && v.is_object()) f.connection_lost_s = seconds_in(v, "seconds");
    f.collected_late = has(faults, "collected_late");
    if (!faults["spool_full"].get(v) && v.is_object()) {
        f.spool_full = true;
        f.spool_full_during = text_of(v, "during");
    }
    if (!faults["restarted"].get(v) && v.is_object()) f.restarted_during = text_of(v, "during");
    if (!faults["earlier_reports"].get(v) && v.is_object()) f.earlier_reports = ids_in(v, "ids");
    f.from_earlier_run = has(faults, "from_earlier_run");
    f.lost_on_the_way = has(faults, "lost_on_the_way");
    f.spool_unusable = has(faults, "spool_unusable");
    f.run_not_started = has(faults, "run_not_started");
    f.report_not_written = has(faults, "report_not_written");
    // The flag and its status are separate: a no_report object without an integer status still
    // sets the flag.
    if (!faults["no_report"].get(v) && v.is_object()) {
        f.no_report = true;
        f.no_report_status = number_of(v, "kit_check_status");
    }
    f.still_running_at_deadline = has(faults, "still_running_at_deadline");
    f.connection_not_back = has(faults, "connection_not_back");
    f.run_not_found = has(faults, "run_not_found");
    if (!faults["collect_failed"].get(v) && v.is_object()) {
        f.collect_failed = true;
        f.collect_failed_status = number_of(v, "status");
    }
}

// The previous release's faults: flags, lists and the sentences of what kit-check was at.
void read_old_faults(RunFaults& f, Value faults)
{
    f.connection_lost_s = seconds_in(faults, "connection_lost_s");
    if (faults["collected_late"].get(f.collected_late)) f.collected_late = false;
    if (faults["spool_full"].get(f.spool_full)) f.spool_full = false;
    if (faults["from_earlier_run"].get(f.from_earlier_run)) f.from_earlier_run = false;
    f.restarted_during = text_of(faults, "restarted_during");
    f.spool_full_during = text_of(faults, "spool_full_during");
    f.earlier_reports = ids_in(faults, "earlier_reports");
}

}  // namespace

std::optional<FleetRun> read_fleet_run(const std::string& text, std::string& error)
{
    // Kept per thread so that its buffers serve the next call too. That next parse overwrites the
    // document, so nothing returned may point into it.
    thread_local simdjson::dom::parser parser;
    Value record;
    if (const auto parsed = parser.parse(text).get(record)) {
        error = simdjson::error_message(parsed);
        return std::nullopt;
    }
    // Text such as [] or 3 is valid JSON and gets this far.
    if (!record.is_object()) {
        error = "fleet-run.json is not a JSON object";
        return std::nullopt;
    }
    FleetRun run;
    // Without an integer version the field stays 0, which leads to read_old_faults.
    if (const auto version = number_of(record, "version")) run.version = static_cast<int>(*version);
    if (record["reached"].get(run.reached)) run.reached = true;
    run.stage = text_of(record, "stage");
    run.detail = text_of(record, "detail");
    run.message = text_of(record, "message");
    run.spool = text_of(record, "spool");
    run.report_id = text_of(record, "report_id");
    run.kit_check_status = number_of(record, "kit_check_status");
    Value faults;
    if (!record["faults"].get(faults) && faults.is_object()) {
        // Needs run.version, so it comes after that is read: 2 and above go to read_faults,
        // anything lower to read_old_faults.
        if (run.version >= 2) read_faults(run.faults, faults);
        else read_old_faults(run.faults, faults);
    }
    return run;
}

}  // namespace report_format
