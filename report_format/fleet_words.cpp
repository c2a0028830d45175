#include "fleet_words.h"

#include <cstdio>

namespace report_format {

namespace {

struct Words {
    std::string_view id, words;
};

// fleet-run.json's stages, in the order a host goes through them.
constexpr Words kStages[] = {
    {"reach", "reaching the host"},
    {"copy_kit", "copying the kit folder"},
    {"install_package", "installing the kit's package"},
    {"install_deps", "installing the packages the check needs"},
    {"start", "running kit-check"},
    {"collect", "running kit-check"},
    {"unpack", "collecting the report"},
    {"done", "done"},
};

// kit-check's --progress ids that are not a program's name (and kit-start's "starting",
// before kit-check's first).
constexpr Words kProgress[] = {
    {"starting", "starting"},
    {"setting_up", "setting up"},
    {"noting_the_machine", "noting how the machine served the kit"},
};

template <size_t N>
std::string word_of(const Words (&table)[N], std::string_view id)
{
    for (const auto& w : table)
        if (w.id == id) return std::string(w.words);
    return std::string(id);
}

// What came from elsewhere, in brackets after the words, when there is some.
std::string with_detail(const std::string& words, const std::string& detail)
{
    return detail.empty() ? words : words + " (" + detail + ")";
}

// What went wrong at the record's stage, from its faults (version 2).
std::string what_went_wrong(const FleetRun& run)
{
    const RunFaults& f = run.faults;
    constexpr const char* stays = "; its report stays on the host";
    if (f.report_not_written) return "the report could not be written here (" + run.detail + ")" + stays;
    if (f.no_report)
        return "kit-check ended" + (f.no_report_status ? " with status " + std::to_string(*f.no_report_status) : std::string()) +
               " and wrote no report (its lines are in kit-check.log)";
    if (f.connection_not_back)
        return "the connection was lost and did not come back by the deadline (" + run.detail + ")" + stays + " for the next run";
    if (f.still_running_at_deadline) return std::string("kit-check was still running at the deadline") + stays + " for the next run";
    if (f.collect_failed)
        return "kit-collect failed" + (f.collect_failed_status ? " with status " + std::to_string(*f.collect_failed_status) : std::string()) +
               (run.detail.empty() ? "" : ": " + run.detail);
    if (f.run_not_found) return "kit-check's run was not found in the host's spool";
    if (f.spool_unusable) return with_detail("the host's report folder cannot be written", run.spool);
    if (f.run_not_started) return "kit-check's run did not start within 30 s";
    return run.detail;
}

}  // namespace

std::string stage_words(std::string_view stage)
{
    return word_of(kStages, stage);
}

std::string progress_words(std::string_view at)
{
    return word_of(kProgress, at);
}

std::string spool_full_words(const RunFaults& f)
{
    return "the host's report folder is full" +
           (f.spool_full_during.empty() ? "" : " (it filled during " + progress_words(f.spool_full_during) + ")");
}

std::string restarted_words(const RunFaults& f)
{
    return "cut short: the host restarted during " + progress_words(f.restarted_during);
}

std::string why_unreachable(const FleetRun& run)
{
    const std::string said = run.version == 0 ? run.message : run.detail;
    if (run.faults.lost_on_the_way) return "the connection was lost while " + stage_words(run.stage) + ": " + said;
    return said.empty() ? "not reached" : said;
}

std::string why_no_report(const FleetRun& run)
{
    // What cut the run short, in the words of the events: a full disk before a restart
    // (a run whose status the full disk kept out looks stopped).
    if (run.faults.spool_full) return spool_full_words(run.faults);
    if (!run.faults.restarted_during.empty()) return restarted_words(run.faults);
    const std::string stage = run.stage.empty() ? "no report.json" : stage_words(run.stage);
    const std::string wrong = run.version == 0 ? run.message : what_went_wrong(run);
    return stage + (wrong.empty() ? "" : ": " + wrong);
}

std::vector<std::string> event_words(const RunFaults& f)
{
    std::vector<std::string> out;
    double lost = 0;
    for (const double s : f.connection_lost_s) lost += s;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f s", lost);
    if (f.collected_late) out.push_back(std::string("collected after the connection was lost for ") + seconds);
    else if (!f.connection_lost_s.empty()) out.push_back(std::string("the connection was lost for ") + seconds);
    // A run stopped on a full disk is the disk's doing, not a restart's.
    if (f.spool_full) out.push_back(spool_full_words(f));
    else if (!f.restarted_during.empty()) out.push_back(restarted_words(f));
    if (f.from_earlier_run) out.push_back("its kit-check was started by an earlier run, still running when this one came");
    const size_t earlier = f.earlier_reports.size();
    if (earlier == 1) out.push_back("collected a report an earlier run left on the host");
    if (earlier > 1) out.push_back("collected " + std::to_string(earlier) + " reports earlier runs left on the host");
    return out;
}

}  // namespace report_format
