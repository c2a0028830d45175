/*
 * Loads a report page or a fleet page inside a probe page, whose script writes what it found as
 * tab-separated lines, and parses those lines into structs that tests can compare. It also parses
 * what kit-check printed into a KitCheckOutput, which then serves as the yardstick for report.json
 * and junit.xml. Checks are matched by their ids in report_format's table, so printed sentences
 * are turned into ids first. The parsers of browser output collect lines they don't recognise in
 * an errors string instead of failing themselves, so a caller has to look at errors before it
 * relies on the other fields.
 */
#include "browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <iostream>
#include <iterator>
#include <sstream>

#include "report_format.h"

namespace test_support {
using namespace kit;

namespace {

// What the browser made of the report, gathered by a page of the test's own that holds
// the report in a frame and lists, once everything has loaded, the title, the page's
// height, each image (source, natural and laid-out width), each check with its class
// and whether it is the person's, the dexterity table's rows and the lines of doubt.
const char* const kProbePage = R"(<!DOCTYPE html>
<html><body><pre id="result"></pre>
<iframe id="report" src="PAGE" width="1300" height="900"></iframe>
<script>
window.addEventListener('load', function () {
  var out = [];
  try {
    var d = document.getElementById('report').contentDocument;
    out.push('title\t' + d.title);
    out.push('verdict\t' + d.querySelector('.verdict').textContent);
    for (const n of d.querySelectorAll('.notes li.note')) out.push('note\t' + n.dataset.note);
    out.push('height\t' + d.body.scrollHeight);
    for (const i of d.images)
      out.push('img\t' + i.getAttribute('src') + '\t' + i.naturalWidth + '\t' + Math.round(i.getBoundingClientRect().width));
    for (const r of d.querySelectorAll('tr.check'))
      out.push('check\t' + (r.classList.contains('fail') ? 'fail' : r.classList.contains('skip') ? 'skip' :
                             r.classList.contains('notrun') ? 'notrun' : 'pass') +
               '\t' + r.dataset.id + '\t' + (r.classList.contains('person') ? 'person' : 'kit-check'));
    for (const r of d.querySelectorAll('table.dexterity tr.target'))
      out.push('target\t' + r.dataset.outcome + '\t' + r.dataset.reactionMs + '\t' + r.dataset.click + '\t' +
               r.dataset.shownUs + '\t' + r.dataset.clickUs);
    for (const p of d.querySelectorAll('p.dexterity-results')) out.push('results\t' + p.textContent);
    for (const l of d.querySelectorAll('.doubts li')) out.push('doubt\t' + l.textContent);
    for (const p of d.querySelectorAll('section'))
      for (const line of p.querySelector('pre.stderr').textContent.split('\n'))
        out.push('stderr\t' + p.id + '\t' + line);
    out.push('scripts\t' + d.querySelectorAll('script').length);
    out.push('pwned\t' + d.defaultView.pwned);
    out.push('injected\t' + d.querySelectorAll(INJECTED).length);
    out.push('text\t' + encodeURIComponent(d.body.textContent));
  } catch (e) { out.push('error\t' + e); }
  document.getElementById('result').textContent = out.join('\n');
});
</script></body></html>
)";

// What a reported string holding markup would make, were it taken as markup: an element
// of its own, an event handler, a script.
const char* const kInjected = "'kit-pwn, [onerror], script'";

// Fills the probe's INJECTED placeholder with a quoted selector list, so that the script calls
// querySelectorAll on a JavaScript string literal. Just the first occurrence is replaced, and both
// probe pages hold exactly one. A probe without it would make replace throw std::out_of_range, as
// find would return npos. The PAGE placeholder is left as it is.
std::string with_injected(std::string probe)
{
    probe.replace(probe.find("INJECTED"), 8, kInjected);
    return probe;
}

// Everything the browser found on the fleet page, one tab-separated line per item.
const char* const kFleetProbePage = R"(<!DOCTYPE html>
<html><body><pre id="result"></pre>
<iframe id="page" src="PAGE" width="1600" height="900"></iframe>
<script>
window.addEventListener('load', function () {
  var out = [];
  try {
    var d = document.getElementById('page').contentDocument;
    out.push('title\t' + d.title);
    out.push('scripts\t' + d.querySelectorAll('script').length);
    out.push('pwned\t' + d.defaultView.pwned);
    for (const r of d.querySelectorAll('table.fleet tr.host')) {
      const host = r.dataset.host;
      out.push('row\t' + host + '\t' + [...r.classList].filter(c => c !== 'host' && c !== 'unexercised').join(' '));
      const cell = function (cls) { const c = r.querySelector('td.' + cls); return c ? c.textContent : ''; };
      if (r.querySelector('td.gpu'))
        out.push('hardware\t' + host + '\t' + cell('gpu') + '\t' + cell('gpu-used') + '\t' + cell('sound-card') + '\t' +
                 cell('card-played') + '\t' + (r.classList.contains('unexercised') ? 'marked' : ''));
      for (const c of r.querySelectorAll('.cell')) {
        const a = c.querySelector('a');
        out.push('cell\t' + host + '\t' + c.dataset.check + '\t' + c.className.replace('cell ', '') + '\t' +
                 (a ? a.getAttribute('href') : ''));
        if (c.checkVisibility()) out.push('shown\t' + host + '\t' + c.dataset.check);
      }
      for (const s of r.querySelectorAll('details > summary')) out.push('folded\t' + host + '\t' + s.textContent);
      // A reason may hold several lines (a step's standard error): sent encoded, as one.
      for (const w of r.querySelectorAll('td.why')) out.push('why\t' + host + '\t' + encodeURIComponent(w.textContent));
      for (const w of r.querySelectorAll('td.renderer')) out.push('renderer\t' + host + '\t' + w.textContent);
      for (const w of r.querySelectorAll('td.display')) out.push('display\t' + host + '\t' + w.textContent);
      for (const w of r.querySelectorAll('td.sdl')) out.push('sdl\t' + host + '\t' + w.textContent);
      for (const w of r.querySelectorAll('td.sound')) out.push('sound\t' + host + '\t' + w.textContent);
    }
    for (const th of d.querySelectorAll('table.fleet tr:first-child th')) out.push('column\t' + th.textContent);
    for (const id of ['counts', 'passed']) {
      const p = d.getElementById(id);
      if (p) out.push(id + '\t' + p.textContent);
    }
    let group = 0;
    for (const r of d.querySelectorAll('table.passed tr.group')) {
      const cell = function (cls) { const c = r.querySelector('td.' + cls); return c ? c.textContent : ''; };
      out.push(['group', group, r.querySelector('th.count').textContent, cell('renderer'), cell('sdl'), cell('sound'),
                cell('display'), cell('gpu'), cell('gpu-used'), cell('sound-card'), cell('card-played'),
                r.classList.contains('unexercised') ? 'marked' : '-'].join('\t'));
      for (const n of r.querySelectorAll('td.names .host'))
        out.push('grouped\t' + group + '\t' + n.dataset.host + '\t' + (n.getAttribute('href') || '-'));
      ++group;
    }
    const unexercised = d.getElementById('unexercised');
    if (unexercised) {
      out.push('unexercised\t' + unexercised.textContent);
      out.push('unexercised-background\t' + getComputedStyle(unexercised).backgroundColor);
    }
    out.push('width\t' + d.documentElement.scrollWidth + '\t' + d.documentElement.clientWidth);
    for (const r of d.querySelectorAll('table.unreachable tr.host'))
      out.push('unreachable\t' + r.dataset.host + '\t' + encodeURIComponent(r.querySelector('td.why').textContent));
    for (const s of d.querySelectorAll('section.failures')) {
      const pre = s.querySelector('pre.stderr');  // none when no program failed
      out.push('failure\t' + s.dataset.host + '\t' + s.querySelector('h3').textContent + '\t' +
               (pre ? pre.textContent.split('\n')[0] : ''));
    }
    for (const l of d.querySelectorAll('ul.refused li')) out.push('refused\t' + l.textContent);
    for (const a of d.querySelectorAll('[href]')) out.push('link\t' + a.getAttribute('href'));
    for (const a of d.querySelectorAll('[src]')) out.push('link\t' + a.getAttribute('src'));
    for (const a of d.querySelectorAll('[data-host] [href], [data-host][href]')) {
      const url = new URL(a.href);
      let file;
      try { file = url.protocol === 'file:' && !url.search && !url.hash ? decodeURIComponent(url.pathname) : a.href; }
      catch (e) { file = a.href; }
      out.push('opens\t' + a.closest('[data-host]').dataset.host + '\t' + file);
    }
    out.push('injected\t' + d.querySelectorAll(INJECTED).length);
    out.push('text\t' + encodeURIComponent(d.body.textContent));
  } catch (e) { out.push('error\t' + e); }
  document.getElementById('result').textContent = out.join('\n');
});
</script></body></html>
)";

}  // namespace

// Reads the report probe's lines by their first field and their field count. A line of a known
// kind with too few fields falls through to the last branch and lands in errors, as does the
// "error" line the probe's script writes when it throws. A new kind of line in kProbePage
// therefore needs a branch here, or every page that sends it gets a non-empty errors.
Rendered render(const std::string& index_html, const TempDir& dir)
{
    Rendered out;
    // One item per line and one tab per field is the whole protocol, so the probe sends the body
    // text through encodeURIComponent: its line breaks and tabs would otherwise split it into
    // lines of no known kind. It is decoded again in the "text" branch.
    std::istringstream in(probe_in_browser(with_injected(kProbePage), index_html, dir.path()));
    for (std::string line; std::getline(in, line);) {
        const auto f = fields(line);
        if (f.empty()) continue;
        if (f[0] == "title" && f.size() > 1) out.title = f[1];
        else if (f[0] == "verdict" && f.size() > 1) out.verdict = f[1];
        else if (f[0] == "note" && f.size() > 1) out.notes.insert(f[1]);
        else if (f[0] == "height" && f.size() > 1) out.height = std::stol(f[1]);
        else if (f[0] == "img" && f.size() == 4) out.images.push_back({f[1], std::stol(f[2]), std::stol(f[3])});
        else if (f[0] == "check" && f.size() == 4) {
            (f[1] == "fail" ? out.failed : f[1] == "skip" ? out.skipped : f[1] == "notrun" ? out.not_run : out.passed).insert(f[2]);
            // A check judged by the person is in two sets, the one for its outcome, filled just
            // above, and this one. The sets are no partition of the checks once by_person is
            // counted among them.
            if (f[3] == "person") out.by_person.insert(f[2]);
        } else if (f[0] == "target" && f.size() >= 2)
            out.targets.push_back({{"outcome", f[1]},
                                   {"reaction_ms", f.size() > 2 ? f[2] : ""},
                                   {"click", f.size() > 3 ? f[3] : ""},
                                   {"shown_us", f.size() > 4 ? f[4] : ""},
                                   {"click_us", f.size() > 5 ? f[5] : ""}});
        else if (f[0] == "results" && f.size() > 1) out.dexterity_results = f[1];
        else if (f[0] == "doubt" && f.size() > 1) out.doubts.push_back(f[1]);
        else if (f[0] == "stderr" && f.size() >= 2) {
            // Standard error is sent unencoded and may hold tabs of its own, so the fields from
            // the fourth on are joined back with the tabs that split them. For example, "stderr",
            // "cube_demo", "a", "b" becomes the line "a\tb" of cube_demo. With no third field the
            // line was empty and is kept as an empty string, which keeps the count of lines right.
            std::string shown = f.size() > 2 ? f[2] : "";
            for (size_t i = 3; i < f.size(); ++i) shown += "\t" + f[i];
            // This must run before the push_back below, which creates the program's entry in
            // stderr_lines. The missing entry is what marks a line as the program's first; in the
            // other order stderr_first_line would stay empty.
            if (!out.stderr_lines.count(f[1])) out.stderr_first_line[f[1]] = shown;
            out.stderr_lines[f[1]].push_back(shown);
        } else if (f[0] == "scripts" && f.size() == 2) out.scripts = f[1];
        else if (f[0] == "pwned" && f.size() == 2) out.pwned = f[1];
        else if (f[0] == "injected" && f.size() == 2) out.injected = f[1];
        else if (f[0] == "text" && f.size() <= 2) out.text = f.size() == 2 ? percent_decoded(f[1]) : "";
        else out.errors += line + "\n";
    }
    return out;
}

namespace {

namespace fs = std::filesystem;

// The id of the check a summary line names by "program: sentence", as the table of checks
// gives it; a line the table does not know stays as it is, to fail the test that meets it.
std::string id_of(const std::string& program_and_sentence)
{
    // The split is at the first ": ", so a sentence may hold a colon of its own.
    // "wav_playback_test: the recording holds the whole tune" gives the program
    // "wav_playback_test" and, two characters after the colon's place, the sentence.
    const auto colon = program_and_sentence.find(": ");
    if (colon == std::string::npos) return program_and_sentence;
    const auto* def = report_format::find_check(program_and_sentence.substr(0, colon), program_and_sentence.substr(colon + 2));
    return def ? std::string(def->id) : program_and_sentence;
}

// Whether report.json beside the page `index_html` says the tune's recording had a dropout.
bool dropout_in(const std::string& index_html)
{
    // The path is empty when kit-check printed no "report: " line, and then there is no folder to
    // look in. Like a missing file, that counts as no dropout.
    if (index_html.empty()) return false;
    const std::string file = fs::path(index_html).parent_path() / "report.json";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    // The last argument turns exceptions off, so text that is not JSON gives a discarded value.
    // That is not an object, and the next line answers false for it instead of the test ending in
    // a parse error.
    const auto report = nlohmann::json::parse(read_file(file), nullptr, false);
    if (!report.is_object() || !report.contains("programs")) return false;
    for (const auto& p : report["programs"])
        if (p.value("name", "") == report_format::kWav && p.contains("dropout") && p["dropout"].is_object()) return true;
    return false;
}

}  // namespace

// Sorts the printed lines by their prefix into sets of check ids, and keeps the same checks in
// in_order as "outcome id", for example "passed wav.whole-tune". expect_machine_readable compares
// in_order with the status and id read from report.json and from junit.xml, so the outcome words
// used here have to be the ones those files yield. Lines with no known prefix or totals wording
// are ignored.
KitCheckOutput kit_check_output(const std::string& out)
{
    KitCheckOutput s;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // from a terminal
        // "PASS program: check", then " [the person]" for the person's, then " (why)" unless passed.
        auto name = [&](bool why, size_t from = 5) {
            // With a reason on the line, the name ends at the first " (". If there is none, npos
            // less from is still larger than the line, and substr takes all that is left. For
            // passed and not run checks the whole rest of the line is the name, so a parenthesis
            // in it is kept.
            std::string n = why ? line.substr(from, line.find(" (") - from) : line.substr(from);
            const std::string person = " [the person]";
            // The size test comes first because n.size() - person.size() is unsigned and would
            // wrap for a shorter name. The suffix has to go before id_of, which looks for the
            // exact sentence and would otherwise return the text unchanged.
            if (n.size() > person.size() && n.compare(n.size() - person.size(), person.size(), person) == 0)
                n.erase(n.size() - person.size());
            return id_of(n);
        };
        // Takes the text after the first " (" and drops one closing parenthesis at the end, so a
        // reason may hold parentheses itself: " (took 3 s (limit 2))" gives "took 3 s (limit 2)".
        // Without a reason the result is empty.
        auto why = [&] {
            const auto open = line.find(" (");
            if (open == std::string::npos) return std::string();
            std::string w = line.substr(open + 2);
            if (!w.empty() && w.back() == ')') w.pop_back();
            return w;
        };
        if (line.rfind("PASS ", 0) == 0) {
            s.passed.insert(name(false));
            s.in_order.push_back("passed " + name(false));
        }
        // The reason is stored under the same id as the failure and in the same branch, so each id
        // in failed has an entry in why. failed_but_for_load dereferences its lookup on the
        // strength of that.
        if (line.rfind("FAIL ", 0) == 0) {
            s.failed.insert(name(true));
            s.in_order.push_back("failed " + name(true));
            s.why[name(true)] = why();
        }
        if (line.rfind("SKIP ", 0) == 0) {
            s.skipped.insert(name(true));
            s.in_order.push_back("skipped " + name(true));
            s.why[name(true)] = why();
        }
        // "NOT RUN program: check", then " [the person]" for the person's; no reason.
        if (line.rfind("NOT RUN ", 0) == 0) {
            // The prefix "NOT RUN " has eight characters where the others have five, hence the
            // explicit start.
            s.not_run.insert(name(false, 8));
            s.in_order.push_back("not run " + name(false, 8));
        }
        if (line.rfind("NOTE ", 0) == 0) s.notes.insert(line.substr(5, line.find(": ") - 5));
        if (line.find(" checks passed") != std::string::npos || line.find(" checks failed") != std::string::npos)
            s.totals = line;
        if (line.rfind("report: ", 0) == 0) s.report = line.substr(8);
    }
    // Only after the loop is the report's path known, wherever its line stood in the output.
    s.dropout = dropout_in(s.report);
    return s;
}

// Leaves out two checks on the tune, and those only if report.json recorded a dropout; without one
// they count as failures like the rest. What is left out is printed with its reason, so that a
// test passing this way still shows it in its log. The lookup in why is not tested against end(),
// so a KitCheckOutput built by hand needs a reason for these checks.
std::set<std::string> failed_but_for_load(const KitCheckOutput& s)
{
    std::set<std::string> out;
    for (const auto& check : s.failed) {
        const auto why = s.why.find(check);
        if (s.dropout && (check == "wav.whole-tune" || check == "wav.matches-file"))
            std::cout << "left to the tune's own tests, a dropout under this machine's load: " << check << " (" << why->second
                      << ")\n";
        else
            out.insert(check);
    }
    return out;
}

std::set<std::string> notes_but_for_load(const KitCheckOutput& s)
{
    // Works on a copy, so s.notes still holds the note for comparisons with report.json. erase
    // returns the number removed, and the message is printed only if the note was there.
    std::set<std::string> out = s.notes;
    if (out.erase("slow-frames")) std::cout << "left to the notes' own tests, slow frames under this machine's load\n";
    return out;
}

// Has a Python script read the report folder, given the schema as well, and checks the lines it
// prints against the console output in s. The expectations don't stop the function, so after a
// failed script it still returns what it could parse, and the comparisons at the end fail too.
// Lines of an unknown kind are passed over here, unlike in the page parsers.
MachineReadable expect_machine_readable(const std::string& report_dir, const KitCheckOutput& s)
{
    const RunResult r = run({"python3", KIT_READ_REPORT_FILES, report_dir, KIT_REPORT_SCHEMA},
                            std::chrono::seconds(60));
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    MachineReadable m;
    std::vector<std::string> json_checks, junit_cases, junit_errors;
    std::string json_interrupted;
    std::map<std::string, std::string> json_stderr, junit_stderr;
    size_t suite_tests = 0, suite_failures = 0, suite_skipped = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const auto f = fields(line);
        if (f.empty()) continue;
        if (f[0] == "check" && f.size() == 6) {
            // Status first and then id, the same form as the entries of in_order, so the two lists
            // can be compared directly.
            json_checks.push_back(f[4] + " " + f[1]);
            m.judged_by[f[1]] = f[5];
            m.checks.push_back({f[1], f[2], f[3], f[5]});
        }
        else if (f[0] == "program" && f.size() >= 3) {
            m.exit_status[f[1]] = f[2];
            json_stderr[f[1]] = f.size() > 3 ? f[3] : "";
        } else if (f[0] == "suite" && f.size() == 10) {
            // Fields 2 to 5 are the numbers the suite states in its attributes (tests, failures,
            // skipped, errors), and fields 6 to 9 are the elements counted in it, in the same
            // order.
            EXPECT_EQ(f[2], f[6]) << f[1] << ": the suite's tests attribute against its test cases";
            EXPECT_EQ(f[3], f[7]) << f[1] << ": the suite's failures attribute against its failures";
            EXPECT_EQ(f[4], f[8]) << f[1] << ": the suite's skipped attribute against its skipped cases";
            EXPECT_EQ(f[5], f[9]) << f[1] << ": the suite's errors attribute against its errors";
            // Errors are taken off because a run cut short adds a test case that is no printed
            // check. A suite of 5 tests with 1 error adds 4, and the sum over the suites has to
            // equal the number of checks printed.
            suite_tests += std::stoul(f[2]) - std::stoul(f[5]);
            suite_failures += std::stoul(f[3]);
            suite_skipped += std::stoul(f[4]);
        } else if (f[0] == "case" && f.size() == 5) {
            // Named by the check's id, under its program, with its sentence as a property.
            junit_cases.push_back(f[3] + " " + f[2]);
            // For an id that is not in the table def is null, and the case is compared with empty
            // strings instead of being read through the null pointer.
            const auto* def = report_format::find_check(f[2]);
            EXPECT_EQ(f[1], def ? std::string(def->program) : "") << f[2] << ": the test case's classname";
            EXPECT_EQ(f[4], def ? std::string(def->sentence) : "") << f[2] << ": the test case's check property";
        }
        else if (f[0] == "error" && f.size() == 4) junit_errors.push_back(f[1] + ": " + f[2] + ": " + f[3]);
        else if (f[0] == "interrupted" && f.size() == 3) json_interrupted = "interrupted during " + f[1] + " (" + f[2] + ")";
        else if (f[0] == "stderr" && f.size() >= 2) junit_stderr[f[1]] = f.size() > 2 ? f[2] : "";
        else if (f[0] == "verdict" && f.size() == 2) m.verdict = f[1];
        else if (f[0] == "note" && f.size() == 2) m.notes.insert(f[1]);
        else if (f[0] == "figure" && f.size() >= 3) m.figures[f[1]] = {std::stod(f[2]), f.size() > 3 ? f[3] : ""};
        else if (f[0] == "total" && f.size() == 4) {
            // An interrupted run counts one test more than were printed, and that one is the
            // error: 20 printed checks give "21" tests and "1" error. This relies on the script
            // printing its "interrupted" line before "total", since json_interrupted is read at
            // this point.
            EXPECT_EQ(f[1], std::to_string(s.in_order.size() + (json_interrupted.empty() ? 0 : 1)));
            EXPECT_EQ(f[2], std::to_string(s.failed.size()));
            EXPECT_EQ(f[3], json_interrupted.empty() ? "0" : "1");
        }
    }
    // Both sides are vectors, so a check listed twice or in another order fails as well, which the
    // sets of ids would not show.
    EXPECT_EQ(json_checks, s.in_order) << "report.json holds other checks than were printed";
    EXPECT_EQ(junit_cases, s.in_order) << "junit.xml holds other checks than were printed";
    // A run cut short is an error of junit.xml's, and only that.
    const std::vector<std::string> cut_short = {"kit-check: ran to its end: kit-check was " + json_interrupted};
    // cut_short is built even for a run that ended normally, with nothing after "was", but it is
    // compared only when json_interrupted was filled.
    EXPECT_EQ(junit_errors, json_interrupted.empty() ? std::vector<std::string>{} : cut_short);
    EXPECT_EQ(suite_tests, s.in_order.size());
    EXPECT_EQ(suite_failures, s.failed.size());
    // Checks that were skipped and checks that were not run share the skipped count in junit.xml,
    // while s keeps them in separate sets.
    EXPECT_EQ(suite_skipped, s.skipped.size() + s.not_run.size());
    // junit.xml holds the first lines of what report.json holds whole.
    for (auto& [program, err] : json_stderr)
        err = report_format::stderr_excerpt(err).with_left_out("the whole standard error is in report.json and index.html");
    EXPECT_EQ(junit_stderr, json_stderr) << "junit.xml's system-err is not the first lines of report.json's stderr";
    // Holds for interrupted and failed runs too: report.json has to give an exit status for three
    // programs whatever became of them.
    EXPECT_EQ(m.exit_status.size(), 3u) << r.out;
    EXPECT_EQ(m.notes, s.notes) << "report.json holds other notes than were printed";
    return m;
}

// Checks ids, programs, sentences and judges against the table, and that the order is the table's.
// Given a kind of run, the list must also be complete for that kind; with nullopt a part of the
// table is enough, as long as its order is kept.
void expect_as_the_table(const MachineReadable& m, std::optional<report_format::RunKind> whole)
{
    // The position is a pointer difference, which has meaning only because find_check hands out
    // pointers into kChecks itself. A find_check returning a copy would break it.
    auto place = [](const report_format::CheckDef* def) { return def - std::begin(report_format::kChecks); };
    std::vector<std::string> ids;
    // Starts below the first position, so an entry at 0 passes. Positions must then rise strictly:
    // after 0 and 3, a 2 is out of order and another 3 is a repeat, and both fail the same
    // comparison.
    std::ptrdiff_t last = -1;
    for (const auto& c : m.checks) {
        ids.push_back(c.id);
        const report_format::CheckDef* def = report_format::find_check(c.id);
        // An assertion, as the lines below read through def. It returns from this function, which
        // has to be void for that, but the calling test goes on.
        ASSERT_NE(def, nullptr) << c.id << ": not in the table of checks";
        EXPECT_EQ(c.program, def->program) << c.id;
        EXPECT_EQ(c.name, def->sentence) << c.id;
        EXPECT_EQ(c.judged_by, def->judged_by == report_format::JudgedBy::person ? "person" : "kit-check") << c.id;
        EXPECT_GT(place(def), last) << c.id << ": out of the table's order, or twice";
        last = place(def);
    }
    if (!whole) return;
    std::vector<std::string> made;
    for (const auto* def : report_format::checks_made(*whole)) made.push_back(std::string(def->id));
    EXPECT_EQ(ids, made) << "report.json holds other checks than the table says such a run makes";
}

namespace {

// Parses the fleet probe's lines in the order they come. That order matters for the groups: a
// "group" line is accepted only if its number equals the count of groups so far, and a "grouped"
// line only if it belongs to the latest one. With three groups read, "grouped" with number 2 fits,
// and other numbers go to errors. Columns that may be empty are accepted with one field fewer,
// since an empty last field is not among the split fields.
FleetPage read_fleet_page(const std::string& text)
{
    FleetPage p;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto f = fields(line);
        if (f.empty()) continue;
        if (f[0] == "title" && f.size() == 2) p.title = f[1];
        else if (f[0] == "scripts" && f.size() == 2) p.scripts = f[1];
        else if (f[0] == "pwned" && f.size() == 2) p.pwned = f[1];
        else if (f[0] == "row" && f.size() == 3) p.rows.push_back({f[1], f[2]});
        else if (f[0] == "cell" && f.size() >= 4) p.cells[f[1]][f[2]] = {f[3], f.size() > 4 ? f[4] : ""};
        else if (f[0] == "why" && f.size() == 3) p.why[f[1]] = percent_decoded(f[2]);
        // A machine's column may be empty (a run cut short before it was known).
        else if (f[0] == "renderer" && (f.size() == 2 || f.size() == 3)) p.renderer[f[1]] = f.size() == 3 ? f[2] : "";
        else if (f[0] == "display" && (f.size() == 2 || f.size() == 3)) p.display[f[1]] = f.size() == 3 ? f[2] : "";
        else if (f[0] == "sdl" && (f.size() == 2 || f.size() == 3)) p.sdl[f[1]] = f.size() == 3 ? f[2] : "";
        else if (f[0] == "sound" && (f.size() == 2 || f.size() == 3)) p.sound[f[1]] = f.size() == 3 ? f[2] : "";
        else if (f[0] == "injected" && f.size() == 2) p.injected = f[1];
        else if (f[0] == "text" && f.size() <= 2) p.text = f.size() == 2 ? percent_decoded(f[1]) : "";
        else if (f[0] == "unreachable" && f.size() == 3) p.unreachable[f[1]] = percent_decoded(f[2]);
        else if (f[0] == "failure" && f.size() >= 3) {
            p.failure_heading[f[1]] = f[2];
            // Empty when the section has no pre.stderr, or when its first line is blank; the two
            // cases look alike here.
            p.failure_stderr[f[1]] = f.size() > 3 ? f[3] : "";
        } else if (f[0] == "refused" && f.size() == 2) p.refused.insert(f[1]);
        else if (f[0] == "link" && f.size() == 2) p.links.insert(f[1]);
        else if (f[0] == "opens" && f.size() == 3) p.opens[f[1]].push_back(f[2]);
        else if (f[0] == "hardware" && f.size() >= 6)
            p.hardware[f[1]] = {f[2], f[3], f[4], f[5], f.size() > 6 && f[6] == "marked"};
        else if (f[0] == "column" && f.size() == 2) p.columns.push_back(f[1]);
        else if (f[0] == "counts" && f.size() == 2) p.counts = f[1];
        else if (f[0] == "passed" && f.size() == 2) p.passed = f[1];
        else if (f[0] == "group" && f.size() == 12 && std::stoul(f[1]) == p.groups.size())
            p.groups.push_back({std::stoul(f[2]), f[3], f[4], f[5], f[6], {f[7], f[8], f[9], f[10], f[11] == "marked"}, {}});
        else if (f[0] == "grouped" && f.size() == 4 && std::stoul(f[1]) + 1 == p.groups.size()) {
            // A host of the group: its machine's columns are the group's.
            const FleetPage::Group& g = p.groups.back();
            // The probe sends "-" for a host without a link, which keeps the line at four fields;
            // it is stored as an empty string. The host's own entry is made in the group, while
            // the columns below go into the maps that hosts with a row of their own also fill, so
            // a test can look up a host without knowing which table it stands in.
            p.groups.back().links[f[2]] = f[3] == "-" ? "" : f[3];
            p.renderer[f[2]] = g.renderer;
            p.sdl[f[2]] = g.sdl;
            p.sound[f[2]] = g.sound;
            p.display[f[2]] = g.display;
            p.hardware[f[2]] = g.hardware;
        }
        else if (f[0] == "unexercised" && f.size() == 2) p.unexercised = f[1];
        else if (f[0] == "unexercised-background" && f.size() == 2) p.unexercised_background = f[1];
        else if (f[0] == "shown" && f.size() == 3) p.shown[f[1]].insert(f[2]);
        else if (f[0] == "folded" && f.size() == 3) p.folded[f[1]] = f[2];
        else if (f[0] == "width" && f.size() == 3) {
            // Both widths are in CSS pixels, measured in the probe's frame, which is 1600 wide. A
            // scroll width above the client width means that the page has to be scrolled sideways.
            p.scroll_width = std::stoi(f[1]);
            p.client_width = std::stoi(f[2]);
        }
        else p.errors += line + "\n";
    }
    return p;
}

}  // namespace

// Only fetches and parses. Parsing is a function of its own that takes plain text, so it needs no
// browser, and what the page should hold is left to the calling test, beginning with errors being
// empty.
FleetPage render_fleet(const std::string& index_html, const TempDir& dir)
{
    return read_fleet_page(probe_in_browser(with_injected(kFleetProbePage), index_html, dir.path()));
}

}  // namespace test_support
