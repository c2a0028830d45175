/*
 * Records the outcome of each check in its section, then turns the filled report into index.html
 * and a plain-text summary. Section::check and Section::skip append to the section's checks and
 * share its mark, from which each check's duration is taken, so they have to be called in the
 * order the work is done. Verdicts build upward: a section passes on its checks, the report on its
 * sections, while notes only add a clause to the verdict. The two writers change nothing in the
 * report, so its fields must be filled before either is called.
 */
#include "report.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kit_check {

namespace {

// A session makes only its own program's checks, each an entry of the table: a check
// made by a string, or filed under another program, would not be the table's.
void expect_own(const Section& s, const CheckDef& def)
{
    // Both callers ask this before they append, so a refused check leaves the section's list and
    // its mark as they were.
    if (!in_table(def) || def.program != s.program)
        throw std::logic_error("check " + std::string(def.id) + " is not an entry of the table for " + s.program);
}

}  // namespace

// The duration is the time since the previous check or skip, not a measurement of this check
// alone. With mark at 10.0 s, a check recorded at 12.5 s gets 2.5 s, and one recorded at 13.0 s
// gets 0.5 s. The entry keeps def's address, so def has to outlive the section.
void Section::check(const CheckDef& def, bool passed, const std::string& why, std::vector<Figure> measured)
{
    expect_own(*this, def);
    const auto now = kit::Clock::now();
    checks.push_back({&def, passed, why, false, std::move(measured), std::chrono::duration<double>(now - mark).count()});
    mark = now;
}

void Section::skip(const CheckDef& def, const std::string& why)
{
    expect_own(*this, def);
    const auto now = kit::Clock::now();
    // A skipped check is stored with passed false as well, so code that reads the list has to test
    // skipped before passed.
    checks.push_back({&def, false, why, true, {}, std::chrono::duration<double>(now - mark).count()});
    // Time spent before giving up on this check stays with it and is not added to the next one.
    mark = now;
}

// Skipped checks count neither way: passed, skipped, passed gives true; a single failure gives
// false whatever else passed; two skipped and nothing more gives false.
bool Section::passed() const
{
    bool judged = false;  // a session that checked nothing proves nothing
    for (const auto& c : checks) {
        if (c.skipped) continue;
        if (!c.passed) return false;
        judged = true;
    }
    return judged;
}

Report::Report(std::string dir) : dir_(std::move(dir))
{
    // canonical throws for a path that does not exist, so the folder is made first. The result is
    // absolute, and a later change of working directory does not move the report.
    std::filesystem::create_directories(dir_);
    dir_ = std::filesystem::canonical(dir_).string();
}

void Report::picture(Section& section, const std::string& file, const kit::Image& image, const std::string& caption)
{
    // An entry is added only once the image is written, so the page has no figure for a picture
    // that is not there.
    if (image.empty() || !image.write_png(path(file))) return;
    // The page shows pictures 400 pixels wide, and those marked wide at 900: an image of 640 stays
    // small, one of 641 is wide.
    section.pictures.push_back({file, caption, image.width() > 640});
}

bool Report::passed() const
{
    // Without this a run that stopped before its first session would count as passed.
    if (sections.empty()) return false;
    for (const auto& s : sections)
        if (!s.passed()) return false;
    return true;
}

std::string result_word(const Check& c)
{
    return c.skipped ? "skipped" : c.passed ? "passed" : "FAILED";
}

namespace {

// The class names here are the ones the functions below write into the page; a name changed on one
// side has to change on the other.
const char* const kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 1400px; }
h1 { margin-bottom: 0.2em; }
.verdict { font-size: 1.3em; font-weight: bold; padding: 0.4em 0.8em; display: inline-block; }
.verdict.pass, .check.pass .result { background: #d8f5d8; color: #135d13; }
.verdict.fail, .check.fail .result { background: #fbdada; color: #8a1010; }
.check.skip .result { background: #eee; color: #555; }
.judge { font-size: 0.85em; white-space: nowrap; }
.check.person .judge { font-weight: bold; color: #5a3d8a; }
.doubts { background: #fff4d6; border: 1px solid #e0c060; padding: 0.5em 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1em 0; }
td, th { border: 1px solid #ccc; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }
.result { font-weight: bold; white-space: nowrap; }
figure { display: inline-block; margin: 0 1em 1em 0; vertical-align: top; }
figure img { border: 1px solid #888; max-width: 100%; width: 400px; }
figure img.wide { width: 900px; }
figcaption { font-size: 0.9em; max-width: 640px; }
pre { background: #f4f4f4; border: 1px solid #ccc; padding: 0.5em; max-height: 20em; overflow: auto; white-space: pre-wrap; }
section { border-top: 2px solid #ddd; margin-top: 1.5em; }
.notes { border: 2px solid #d9a400; background: #fff6d6; padding: 0.3em 1em; margin: 0.8em 0; max-width: 1100px; }
.notes li { margin: 0.3em 0; }
.notes .id { font-family: monospace; font-weight: bold; }
)";

std::string check_rows(const Section& s)
{
    std::string out;
    for (const auto& c : s.checks) {
        // The person's checks get a second class, so a row may read "check fail person" and take
        // both styles.
        const bool person = c.judged_by() == JudgedBy::person;
        const char* verdict = c.skipped ? "skip" : c.passed ? "pass" : "fail";
        out += "<tr class=\"check " + std::string(verdict) + (person ? " person" : "") + "\" data-check=\"" +
               html_escape(s.program + ": " + c.name()) + "\"><td class=\"result\">" + result_word(c) +
               "</td><td class=\"judge\">" + (person ? "the person" : "kit-check") + "</td><td>" + html_escape(c.name()) +
               "</td><td>" + html_escape(c.why) + "</td></tr>\n";
    }
    return out;
}

std::string count(size_t n, const char* one, const char* many)
{
    // Only 1 takes the singular; 0 takes the plural.
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What follows the checks' verdict: ", with 2 notes"; with --strict, ", but 2 notes count
// as failures (--strict)".
std::string notes_clause(const Report& r)
{
    // The clause continues the verdict's sentence, hence the leading comma. Strict with two notes
    // gives "Every check passed, but 2 notes count as failures (--strict)"; after a failed check
    // the joining word is "and".
    if (r.notes.empty()) return "";
    if (!r.strict) return ", with " + count(r.notes.size(), "note", "notes");
    return (r.passed() ? ", but " : ", and ") + count(r.notes.size(), "note counts", "notes count") + " as failures (--strict)";
}

std::string notes_box(const Report& r)
{
    if (r.notes.empty()) return "";
    std::string html = "<div class=\"notes\">\n<p>How this workstation served the kit, where a person should know. "
                       "Notes do not fail the check" +
                       std::string(r.strict ? ", except with --strict, as here" : " (with --strict each counts as a failure)") +
                       ".</p>\n<ul>\n";
    for (const auto& n : r.notes)
        html += "<li class=\"note\" data-note=\"" + html_escape(n.id) + "\"><span class=\"id\">" + html_escape(n.id) +
                "</span>: " + html_escape(n.text) + "</li>\n";
    return html + "</ul>\n</div>\n";
}

std::string table_html(const Table& t)
{
    std::string html = "<h3>" + html_escape(t.heading) + "</h3>\n<p class=\"" + html_escape(t.name) + "-results\">" +
                       html_escape(t.text) + "</p>\n<table class=\"" + html_escape(t.name) + "\">\n<tr>";
    for (const auto& c : t.columns) html += "<th>" + html_escape(c) + "</th>";
    html += "</tr>\n";
    // Cells are written as they come, with no comparison to the headings, so each row has to hold
    // them in the order and number of the columns.
    for (const auto& r : t.rows) {
        html += "<tr class=\"" + html_escape(t.row_name) + "\"";
        // Escaping does not touch spaces, and a space ends an attribute's name, so these names
        // have to be single words.
        for (const auto& [name, value] : r.data) html += " data-" + html_escape(name) + "=\"" + html_escape(value) + "\"";
        html += ">";
        for (const auto& c : r.cells) html += "<td>" + html_escape(c) + "</td>";
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

}  // namespace

std::string Report::write_html() const
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Workstation check: " +
                       std::string(succeeded() ? "passed" : "FAILED") + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
    html += "<h1>Workstation media check</h1>\n";
    // The colour follows succeeded(), which also decides the run's exit status; the words follow
    // passed(). So a strict run can say that every check passed and still be shown as failed.
    html += std::string("<p class=\"verdict ") + (succeeded() ? "pass" : "fail") + "\">" +
            (passed() ? "Every check passed" : "Some checks failed") + notes_clause(*this) + "</p>\n";
    html += notes_box(*this);

    html += "<h2>Machine</h2>\n<table class=\"machine\">\n";
    for (const auto& [label, value] : machine)
        html += "<tr><th>" + html_escape(label) + "</th><td>" + html_escape(value) + "</td></tr>\n";
    html += "</table>\n";

    if (!doubts.empty()) {
        html += "<div class=\"doubts\"><h2>In doubt</h2>\n<ul>\n";
        for (const auto& d : doubts) html += "<li>" + html_escape(d) + "</li>\n";
        html += "</ul></div>\n";
    }

    html += "<h2>Checks</h2>\n<table class=\"checks\">\n<tr><th>result</th><th>judged by</th><th>check</th><th>what was "
            "seen</th></tr>\n";
    for (const auto& s : sections) {
        // The link leads to the section below whose id is the program's name, so each program
        // should have one section.
        html += "<tr><th colspan=\"4\"><a href=\"#" + html_escape(s.program) + "\">" + html_escape(s.program) + "</a></th></tr>\n";
        html += check_rows(s);
    }
    html += "</table>\n";

    for (const auto& s : sections) {
        html += "<section id=\"" + html_escape(s.program) + "\">\n<h2>" + html_escape(s.program) + " " +
                (s.passed() ? "passed" : "FAILED") + "</h2>\n";
        if (!s.intro.empty()) html += "<p>" + html_escape(s.intro) + "</p>\n";
        // ended is the rest of a sentence that starts with the program's name, without its full
        // stop: "exited with status 1" would fit.
        if (!s.ended.empty()) html += "<p>" + html_escape(s.program + " " + s.ended) + ".</p>\n";
        for (const auto& p : s.pictures)
            html += "<figure><a href=\"" + html_escape(p.file) + "\"><img src=\"" + html_escape(p.file) + "\" alt=\"" +
                    html_escape(p.caption) + "\"" + (p.wide ? " class=\"wide\"" : "") + "></a><figcaption>" +
                    html_escape(p.caption) + "</figcaption></figure>\n";
        for (const auto& t : s.tables) html += table_html(t);
        if (!s.files.empty()) {
            html += "<ul class=\"files\">\n";
            for (const auto& [file, what] : s.files)
                html += "<li><a href=\"" + html_escape(file) + "\">" + html_escape(file) + "</a>: " + html_escape(what) + "</li>\n";
            html += "</ul>\n";
        }
        html += "<h3>Standard error</h3>\n<pre class=\"stderr\">" +
                (s.stderr_text.empty() ? std::string("(nothing)") : html_escape(s.stderr_text)) + "</pre>\n</section>\n";
    }
    html += "</body></html>\n";

    std::string file = path("index.html");
    std::ofstream out(file, std::ios::binary);
    out << html;
    // Also reached when the file could not be opened, since writing to an unopened stream sets its
    // failure state.
    if (!out) throw std::runtime_error("cannot write " + file);
    return file;
}

// One line for each check, then notes, doubts, the verdict and the page's path. Of 10 checks with
// 2 failed and 1 skipped it says "2 of 10 checks failed, 1 skipped"; with none failed and 1
// skipped, "all 9 checks passed, 1 skipped".
std::string Report::summary() const
{
    std::string out;
    size_t failed = 0, skipped = 0, total = 0;
    for (const auto& s : sections)
        for (const auto& c : s.checks) {
            ++total;
            if (c.skipped) ++skipped;
            else if (!c.passed) ++failed;
            out += std::string(c.skipped ? "SKIP " : c.passed ? "PASS " : "FAIL ") + s.program + ": " + c.name();
            if (c.judged_by() == JudgedBy::person) out += " [the person]";
            // Holds for skipped checks too, so their reason is printed as well.
            if (!c.passed) out += " (" + c.why + ")";
            out += "\n";
        }
    for (const auto& n : notes) out += "NOTE " + n.id + ": " + n.text + "\n";
    for (const auto& d : doubts) out += "in doubt: " + d + "\n";
    const std::string skips = skipped ? ", " + std::to_string(skipped) + " skipped" : "";
    out += failed ? std::to_string(failed) + " of " + std::to_string(total) + " checks failed" + skips
                  : "all " + std::to_string(total - skipped) + " checks passed" + skips;
    // Ends the verdict's line, which was left open above for this clause.
    out += notes_clause(*this) + "\n";
    out += "report: " + path("index.html") + "\n";
    return out;
}

}  // namespace kit_check
