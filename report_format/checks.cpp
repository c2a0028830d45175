// The table of checks (checks.h): which a run makes, and finding an entry.
#include "checks.h"

#include <algorithm>
#include <iterator>

namespace report_format {

namespace {

bool made_in(const CheckDef& c, RunKind run)
{
    switch (c.made_in) {
    case MadeIn::every_run: return true;
    case MadeIn::unattended: return !run.guided;
    case MadeIn::guided: return run.guided;
    case MadeIn::listen: return run.listen;
    // Such a row appears in a report only on failure, so it is never among the checks expected
    // beforehand.
    case MadeIn::stopping: return false;
    }
    return false;
}

}  // namespace

std::vector<const CheckDef*> checks_made(RunKind run, std::string_view program)
{
    std::vector<const CheckDef*> out;
    // For wav_playback_test, a run neither guided nor listening gets 4 rows; with both it gets 6.
    // The pointers lead into kChecks itself and stay valid for the whole run.
    for (const CheckDef& c : kChecks)
        if (made_in(c, run) && (program.empty() || c.program == program)) out.push_back(&c);
    return out;
}

const CheckDef* find_check(std::string_view id)
{
    const auto c = std::find_if(std::begin(kChecks), std::end(kChecks), [&](const CheckDef& d) { return d.id == id; });
    return c == std::end(kChecks) ? nullptr : &*c;
}

const CheckDef* find_check(std::string_view program, std::string_view sentence)
{
    // Both must match exactly, so a sentence that has since been reworded in the table is not
    // found.
    const auto c = std::find_if(std::begin(kChecks), std::end(kChecks),
                                [&](const CheckDef& d) { return d.program == program && d.sentence == sentence; });
    return c == std::end(kChecks) ? nullptr : &*c;
}

std::string list_checks()
{
    std::string out;
    for (const CheckDef& c : kChecks)
        out += std::string(c.id) + "\t" + std::string(c.program) + "\t" + std::string(c.sentence) + "\n";
    return out;
}

bool in_table(const CheckDef& def)
{
    // Compares addresses, not contents: a copy of a row does not count. kChecks is an inline
    // variable, so its rows have the same addresses in every source file.
    return std::any_of(std::begin(kChecks), std::end(kChecks), [&](const CheckDef& c) { return &c == &def; });
}

}  // namespace report_format
