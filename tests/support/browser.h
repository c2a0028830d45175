// The report kit-check writes, opened in a real browser (headless Chromium) by a page of
// the test's own that lists what the browser made of it; its report.json and junit.xml
// as other programs read them; and kit-check's printed summary.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checks.h"
#include "child.h"
#include "headless_chromium.h"

namespace test_support {
using namespace kit;

struct Rendered {
    std::string title;
    std::string verdict;
    std::set<std::string> notes;  // the notes box's, by id
    long height = 0;
    struct Img { std::string src; long natural_width, width; };
    std::vector<Img> images;
    std::set<std::string> passed, failed, skipped, not_run;  // by check id
    std::set<std::string> by_person;                       // the checks marked as the person's, by id
    std::map<std::string, std::string> stderr_first_line;  // by program
    std::map<std::string, std::vector<std::string>> stderr_lines;  // by program: the text shown, line by line
    // The number of script elements; window.pwned, which nothing a program wrote may set.
    std::string scripts, pwned;
    // The dexterity table's rows: outcome, reaction_ms, click ("x,y"), and the program's
    // log's times of the target's update and of the click (shown_us, click_us).
    std::vector<std::map<std::string, std::string>> targets;
    std::string dexterity_results;                         // the line above that table
    std::vector<std::string> doubts;
    // The number of elements a reported string would make, were it taken as markup (its
    // own element, an event handler, a script), and the whole page's text.
    std::string injected, text;
    std::string errors;
};

// Renders index.html in headless Chromium (with `dir` for its profile and the probe page).
Rendered render(const std::string& index_html, const TempDir& dir);

// The fleet page kit-fleet writes, as the browser made of it: the table's rows in order
// (host, state), each host's cells (check: class, link), what each row's columns say, the
// passed hosts' groups, the unreachable and refused hosts, the failures' sections, and
// every link on the page.
struct FleetPage {
    // title; the number of script elements; window.pwned, which no reported string may set
    std::string title, scripts, pwned;
    std::vector<std::pair<std::string, std::string>> rows;                   // host, state, in order
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> cells;  // host, check: class, href
    std::map<std::string, std::set<std::string>> shown;  // host: the checks in sight without a click
    std::map<std::string, std::string> folded;           // host: the line over the checks a click away
    // By host, from its row or, for a host that passed, from its group's row.
    std::map<std::string, std::string> renderer, display, sdl, sound;
    std::map<std::string, std::string> why, unreachable, failure_heading, failure_stderr;
    std::set<std::string> refused, links;
    // By host: the file each link in its row and its failures leads to, as the browser
    // resolves the link (the path of the file: URL, decoded).
    std::map<std::string, std::vector<std::string>> opens;
    // By host: the hardware columns' text (the GPU, drew on it, the sound card, played on
    // it) and whether the row is marked as not exercising its hardware.
    struct HostHardware {
        std::string gpu, gpu_used, sound_card, card_played;
        bool marked = false;
    };
    std::map<std::string, HostHardware> hardware;  // from its row, or its group's
    // The passed hosts' rows, a row per kind of machine, in order: how many hosts the row
    // says, its machine's columns, and its hosts' names with each one's link ("" for none).
    struct Group {
        size_t count = 0;
        std::string renderer, sdl, sound, display;
        HostHardware hardware;
        std::map<std::string, std::string> links;
    };
    std::vector<Group> groups;
    std::vector<std::string> columns;  // the table's first row of headers
    std::string counts, passed;        // the line counting the hosts, and the one over the passed hosts' rows
    std::string unexercised;           // the line counting the hosts that did not exercise their hardware
    std::string unexercised_background;  // that line's background colour, as computed ("rgba(0, 0, 0, 0)": none)
    int scroll_width = 0, client_width = 0;  // the page's whole width and the width in view, in CSS pixels
    std::string injected, text;  // as Rendered has them
    std::string errors;
};

FleetPage render_fleet(const std::string& index_html, const TempDir& dir);

// kit-check's own output: the checks it printed as passed, failed, skipped and not run
// (and why, for those failed or skipped), by the id the table gives each line's program
// and sentence, its notes (by id), the totals line and the report; and whether the
// report's report.json has a dropout of the tune.
struct KitCheckOutput {
    std::set<std::string> passed, failed, skipped, not_run, notes;
    std::map<std::string, std::string> why;  // by failed or skipped check
    std::vector<std::string> in_order;  // "passed ID", "failed ID", "skipped ID", "not run ID", as printed
    std::string totals;
    std::string report;
    bool dropout = false;
};
KitCheckOutput kit_check_output(const std::string& out);

// The failed checks less those a busy machine explains: the checks of the tune's
// recording (wav.whole-tune, wav.matches-file), failed in a run whose report.json has a
// dropout of the tune. A test about
// something else asserts on these, and leaves dropouts to the tests about the tune; it
// prints each one it left.
std::set<std::string> failed_but_for_load(const KitCheckOutput& s);
// Its notes less the one a busy machine gives a working kit (slow-frames: the cube drew
// far fewer frames than it could), printing it when set aside.
std::set<std::string> notes_but_for_load(const KitCheckOutput& s);

// report.json and junit.xml as another program reads them (tests/support/read_report_files.py):
// the JSON follows the schema, the XML parses, and both hold exactly the printed checks
// in the printed order, with the counts of the run (failing the test where they do not).
struct MachineReadable {
    struct CheckSeen {
        std::string id, program, name, judged_by;
    };
    std::vector<CheckSeen> checks;                   // report.json's, in order
    std::map<std::string, std::string> exit_status;  // by program, as report.json has it
    std::string verdict;
    std::set<std::string> notes;
    std::map<std::string, std::string> judged_by;    // by check id: "kit-check" or "person"
    std::map<std::string, std::pair<double, std::string>> figures;  // by "id: figure": value, unit
};
MachineReadable expect_machine_readable(const std::string& report_dir, const KitCheckOutput& s);

// report.json's checks (which expect_machine_readable has held to the printed lines and
// junit.xml) are entries of the table of checks, with the table's program, name and
// judge, in the table's order; and, for a run that got through every step (`whole`),
// exactly the checks the table says such a run makes.
void expect_as_the_table(const MachineReadable& m, std::optional<report_format::RunKind> whole = std::nullopt);

}  // namespace test_support
