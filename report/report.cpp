/*
 * Gathers the verdicts of the sessions and turns them into a run's results: the page, the terminal
 * summary and the files in the report folder. Sessions add checks to their Section, which times
 * each one from the verdict before it, and the Report holds the sections and derives the overall
 * verdict from them. When a signal ends a run early, cut_short must come before the output is
 * made, because it fills in the checks that were not made. After that, html_text and summary only
 * read the report, so they can be called in either order. Two verdicts run through the output:
 * passed() looks at checks, while succeeded() also counts notes under --strict.
 */
#include "report.h"

#include "child.h"
#include "html.h"
#include "image.h"
#include "interruption.h"
#include "whole_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace report {

using namespace report_format;

namespace {

// A session makes only its own program's checks, each an entry of the table: a check
// made by a string, or filed under another program, would not be the table's.
void expect_own(const Section& s, const CheckDef& def)
{
    if (!in_table(def) || def.program != s.program)
        throw std::logic_error("check " + std::string(def.id) + " is not an entry of the table for " + s.program);
}

}  // namespace

// The check's time runs from mark to now, and mark then moves up to this verdict, so the times of
// a section's checks add up without gaps. With a start at 0 s and verdicts at 1.5 s and 4 s, the
// checks get 1.5 and 2.5 seconds. Make each call when its verdict is known; a late call charges
// the delay to this check.
void Section::check(const CheckDef& def, bool passed, const std::string& why, std::vector<Figure> measured)
{
    expect_own(*this, def);
    const auto now = kit::Clock::now();
    // Keeps the address of def, not a copy, and cut_short later finds made checks by that address.
    // This works because the table's entries live as long as the program and expect_own has just
    // turned away anything else.
    checks.push_back({&def, passed ? Result::passed : Result::failed, why, std::move(measured),
                      std::chrono::duration<double>(now - mark).count()});
    mark = now;
}

void Section::skip(const CheckDef& def, const std::string& why)
{
    expect_own(*this, def);
    const auto now = kit::Clock::now();
    checks.push_back({&def, Result::skipped, why, {}, std::chrono::duration<double>(now - mark).count()});
    // A skip moves mark too; otherwise the time spent finding out that the check had to be skipped
    // would be added to the next one.
    mark = now;
}

void Section::not_reached(const CheckDef& def, const std::string& why)
{
    expect_own(*this, def);
    auto place = [](const CheckDef* d) { return d - std::begin(kChecks); };
    const auto at = std::find_if(checks.begin(), checks.end(), [&](const Check& c) { return place(c.def) > place(&def); });
    // When no later check is in the list, at is the end and this appends. The time is 0 and mark
    // stays put, since the session spent nothing on this check.
    checks.insert(at, Check{&def, Result::not_run, why, {}, 0});
}

// One failure decides at once, while skipped and not run checks are passed over. A section with
// one passed and one skipped check passes; one with nothing but skipped checks, or none, does not.
bool Section::passed() const
{
    bool judged = false;  // a session that checked nothing proves nothing
    for (const auto& c : checks) {
        if (c.unjudged()) continue;
        if (c.failed()) return false;
        judged = true;
    }
    return judged;
}

std::string Section::result() const
{
    // The order matters: a section that was not run has no judged check, so passed() is false and
    // it would read "failed" if its flag were not tested first. Likewise "interrupted" wins over
    // whatever its checks showed up to then.
    return not_run ? "not run" : interrupted ? "interrupted" : passed() ? "passed" : "failed";
}

Report::Report(std::string dir) : dir_(std::move(dir))
{
    // The folder has to exist before canonical() is called, which throws on a missing path. The
    // resolved path is absolute, so path() keeps pointing at the same folder even if the working
    // directory changes later.
    std::filesystem::create_directories(dir_);
    dir_ = std::filesystem::canonical(dir_).string();
}

// An empty image, or one that gives no PNG, leaves neither a file nor an entry. The entry is added
// after the file is written, so a write that throws leaves no link to it on the page.
void Report::picture(Section& section, const std::string& file, const kit::Image& image, const std::string& caption)
{
    if (image.empty()) return;
    const std::string png = image.png();
    if (png.empty()) return;  // libpng could not encode it: the page goes without it
    kit::write_file_whole(path(file), png);
    // Wide means more than 640 pixels across: a picture of a 640x480 window is not wide, one of
    // 641 pixels is.
    section.pictures.push_back({file, caption, image.width() > 640});
}

bool Report::passed() const
{
    // A run that was cut short never passes, even when each check it got to did, and neither does
    // a run without sections.
    if (sections.empty() || interrupted) return false;
    for (const auto& s : sections)
        if (!s.passed()) return false;
    return true;
}

// Works through the programs in the order they run, adding a section for each one that has none,
// so appending keeps the sections in that order. Sections added here are marked not_run; a section
// that already exists keeps its flags as they are, including interrupted.
void Report::cut_short(const std::string& during, int signal, RunKind run)
{
    // Set first, because the reasons below are worded from it.
    interrupted = Interruption{during, signal};
    const std::string why = "not run: kit-check was " + interrupted->words();
    for (const std::string_view program : kPrograms) {
        auto s = std::find_if(sections.begin(), sections.end(), [&](const Section& d) { return d.program == program; });
        if (s == sections.end()) {
            Section not_reached;
            not_reached.program = std::string(program);
            not_reached.not_run = true;
            not_reached.intro = "Not run: kit-check was " + interrupted->words() + ".";
            // The insertion may move the vector's storage and invalidate s, so s is taken again
            // from what insert returns; the loop below needs it to point at the new section.
            s = sections.insert(sections.end(), not_reached);
        }
        // Asking for this kind of run keeps out checks it would not have made anyway: an
        // unattended run does not list the guided ones as not run. A check that was skipped
        // already has its entry and is not listed again.
        for (const CheckDef* def : checks_made(run, program)) {
            const bool made = std::any_of(s->checks.begin(), s->checks.end(), [&](const Check& c) { return c.def == def; });
            if (!made) s->not_reached(*def, why);
        }
    }
}

std::string Report::Interruption::words() const
{
    return "interrupted during " + program + " (" + kit::signal_name(signal) + ")";
}

namespace {

std::string count(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What follows the checks' verdict: ", with 2 notes"; with --strict, ", but 2 notes count
// as failures (--strict)".
std::string notes_clause(const Report& r)
{
    if (r.notes.empty()) return "";
    if (!r.strict) return ", with " + count(r.notes.size(), "note", "notes");
    // Chooses by passed(), not succeeded(), which is false whenever a strict report has notes.
    // "But" sets the notes against checks that passed; "and" adds them to a run that did not pass
    // anyway.
    return (r.passed() ? ", but " : ", and ") + count(r.notes.size(), "note counts", "notes count") + " as failures (--strict)";
}

// A check's row on the page, by its result.
const char* row_class(Result result)
{
    // The strings are class names on the page. There is no default case, so a compiler that warns
    // about unhandled enum values can point here when a result is added.
    switch (result) {
    case Result::passed: return "pass";
    case Result::failed: return "fail";
    case Result::skipped: return "skip";
    case Result::not_run: return "notrun";
    }
    return "";
}

// The page, top to bottom: the verdict and the notes, the machine, what is in doubt, every
// check, then a section per program.
class Page {
public:
    Page(const Report& r, Html& h) : r_(r), h_(h) {}

    void write()
    {
        h_.el("h1", "Workstation media check").line();
        // The colour class follows succeeded() but the words follow passed(). With --strict,
        // passing checks and two notes, the line has class "fail" and reads "Every check passed,
        // but 2 notes count as failures (--strict)". Interruption is tested first because passed()
        // is false then too.
        h_.el("p", {{"class", std::string("verdict ") + (r_.succeeded() ? "pass" : "fail")}},
              (r_.interrupted ? "Cut short: kit-check was " + r_.interrupted->words() + "; the checks after that were not run"
               : r_.passed()           ? std::string("Every check passed")
                                       : std::string("Some checks failed")) +
                  notes_clause(r_))
            .line();
        notes();
        machine();
        doubts();
        checks();
        for (const auto& s : r_.sections) section(s);
    }

private:
    void notes()
    {
        if (r_.notes.empty()) return;
        h_.el("div", {{"class", "notes"}}, [&] {
            h_.line().el("p", "How this workstation served the kit, where a person should know. Notes do not fail the check" +
                                  std::string(r_.strict ? ", except with --strict, as here"
                                                        : " (with --strict each counts as a failure)") +
                                  ".");
            h_.line().el("ul", [&] {
                for (const auto& n : r_.notes)
                    h_.line().el("li", {{"class", "note"}, {"data-note", n.id}}, [&] {
                        h_.el("span", {{"class", "id"}}, n.id).text(": " + n.text);
                    });
                h_.line();
            });
            h_.line();
        });
        h_.line();
    }

    void machine()
    {
        h_.el("h2", "Machine").line();
        h_.el("table", {{"class", "machine"}}, [&] {
            for (const auto& row : r_.machine)  // label, value
                h_.line().el("tr", [&] { h_.el("th", row.first).el("td", row.second); });
            h_.line();
        });
        h_.line();
        stack();
    }

    // The packages the run went through, one row a part.
    void stack()
    {
        const Stack& st = r_.stack;
        // The kernel has a fixed row of its own below, so a known kernel release is enough to show
        // the table even without any parts.
        if (st.parts.empty() && st.kernel_release.empty()) return;
        h_.el("h3", "Stack").line();
        if (!st.packages_error.empty()) h_.el("p", {{"class", "stack-error"}}, "Packages not known: " + st.packages_error).line();
        h_.el("table", {{"class", "stack"}}, [&] {
            h_.line().el("tr", [&] { h_.el("th", "part").el("th", "file").el("th", "package"); });
            h_.line().el("tr", {{"class", "stack-part"}, {"data-role", "kernel"}},
                         [&] { h_.el("td", "Kernel").el("td", st.kernel_release).el("td", st.kernel_version); });
            for (const auto& p : st.parts)
                h_.line().el("tr", {{"class", "stack-part"}, {"data-role", p.role}, {"data-package", p.package}, {"data-version", p.version}},
                             [&] { h_.el("td", role_words(p.role)).el("td", p.file).el("td", describe(p)); });
            h_.line();
        });
        h_.line();
    }

    void doubts()
    {
        if (r_.doubts.empty()) return;
        h_.el("div", {{"class", "doubts"}}, [&] {
            h_.el("h2", "In doubt").line();
            h_.el("ul", [&] {
                for (const auto& d : r_.doubts) h_.line().el("li", d);
                h_.line();
            });
        });
        h_.line();
    }

    void checks()
    {
        h_.el("h2", "Checks").line();
        h_.el("table", {{"class", "checks"}}, [&] {
            h_.line().el("tr", [&] { h_.el("th", "result").el("th", "judged by").el("th", "check").el("th", "what was seen"); });
            for (const auto& s : r_.sections) {
                h_.line().el("tr", [&] {
                    // The link leads to the section whose id is the program's name, set in
                    // section(); the two must stay the same. The span of 4 matches the four column
                    // headings above.
                    h_.el("th", {{"colspan", "4"}}, [&] { h_.el("a", {{"href", "#" + s.program}}, s.program); });
                });
                for (const auto& c : s.checks) check_row(c);
            }
            h_.line();
        });
        h_.line();
    }

    void check_row(const Check& c)
    {
        const bool person = c.judged_by() == JudgedBy::person;
        const char* verdict = row_class(c.result);
        // A failed check that the person judged gets the class "check fail person". The data-id is
        // the table's stable id, so a program reading the page need not rely on the sentence.
        const Attrs row = {{"class", std::string("check ") + verdict + (person ? " person" : "")},
                           {"data-id", c.id()}};
        h_.line().el("tr", row, [&] {
            h_.el("td", {{"class", "result"}}, shown_result(c.result));
            h_.el("td", {{"class", "judge"}}, person ? "the person" : "kit-check");
            h_.el("td", c.name()).el("td", c.why);
        });
    }

    void section(const Section& s)
    {
        h_.el("section", {{"id", s.program}}, [&] {
            h_.line().el("h2", s.program + " " + shown_result(s.result())).line();
            if (!s.intro.empty()) h_.el("p", s.intro).line();
            // The ending's words carry neither subject nor full stop; with "ended with exit status
            // 0" this reads "cube_demo ended with exit status 0."
            if (!s.ended.empty()) h_.el("p", s.program + " " + s.ended.words + ".").line();
            for (const auto& p : s.pictures) picture(p);
            for (const auto& t : s.tables) table(t);
            if (!s.files.empty()) {
                h_.el("ul", {{"class", "files"}}, [&] {
                    for (const auto& f : s.files)  // file, what it holds
                        h_.line().el("li", [&] { h_.el("a", {{"href", f.first}}, f.first).text(": " + f.second); });
                    h_.line();
                });
                h_.line();
            }
            h_.el("h3", "Standard error").line();
            h_.el("pre", {{"class", "stderr"}}, s.stderr_text.empty() ? std::string("(nothing)") : s.stderr_text).line();
        });
        h_.line();
    }

    void picture(const Picture& p)
    {
        h_.el("figure", [&] {
            h_.el("a", {{"href", p.file}}, [&] {
                Attrs img = {{"src", p.file}, {"alt", p.caption}};
                if (p.wide) img.push_back({"class", "wide"});
                h_.empty("img", img);
            });
            h_.el("figcaption", p.caption);
        });
        h_.line();
    }

    void table(const Table& t)
    {
        h_.el("h3", t.heading).line();
        h_.el("p", {{"class", t.name + "-results"}}, t.text).line();
        h_.el("table", {{"class", t.name}}, [&] {
            h_.line().el("tr", [&] {
                for (const auto& c : t.columns) h_.el("th", c);
            });
            for (const auto& r : t.rows) {
                Attrs attrs = {{"class", t.row_name}};
                // The prefix is added here, so a row's data holds bare names: "size" becomes the
                // attribute data-size.
                for (const auto& [name, value] : r.data) attrs.push_back({"data-" + name, value});
                h_.line().el("tr", attrs, [&] {
                    for (const auto& c : r.cells) h_.el("td", c);
                });
            }
            h_.line();
        });
        h_.line();
    }

    // Both are references, so a Page must not outlive the report or the Html it writes to;
    // html_text uses it as a temporary inside the callback.
    const Report& r_;
    Html& h_;
};

}  // namespace

std::string Report::html_text() const
{
    // The title goes by succeeded(), so notes under --strict make it say failed although each
    // check passed.
    return Html::page("Workstation check: " + shown_result(succeeded() ? "passed" : "failed"), "report",
                      [&](Html& h) { Page(*this, h).write(); });
}

void Report::write_files() const
{
    // The three texts are built before the call begins, so an exception while making one of them
    // leaves the folder untouched.
    kit::write_files_whole({{path("index.html"), html_text()}, {path("report.json"), json_text()}, {path("junit.xml"), junit_text()}});
}

std::string Report::summary() const
{
    std::string out;
    size_t failed = 0, skipped = 0, not_run = 0, total = 0;
    for (const auto& s : sections)
        for (const auto& c : s.checks) {
            // The checks a run cut short did not reach: one line each, their reason is
            // the interruption's, said once below.
            if (c.result == Result::not_run) {
                ++not_run;
                out += "NOT RUN " + s.program + ": " + c.name() + (c.judged_by() == JudgedBy::person ? " [the person]" : "") + "\n";
                continue;
            }
            // The total takes in skipped checks but not those that were not run, which have
            // already gone on to the next turn of the loop.
            ++total;
            if (c.result == Result::skipped) ++skipped;
            else if (c.failed()) ++failed;
            out += std::string(c.result == Result::skipped ? "SKIP " : c.passed() ? "PASS " : "FAIL ") + s.program + ": " + c.name();
            if (c.judged_by() == JudgedBy::person) out += " [the person]";
            if (!c.passed()) out += " (" + c.why + ")";
            out += "\n";
        }
    for (const auto& n : notes) out += "NOTE " + n.id + ": " + n.text + "\n";
    for (const auto& d : doubts) out += "in doubt: " + d + "\n";
    const std::string skips = skipped ? ", " + std::to_string(skipped) + " skipped" : "";
    // With 20 checks made, 2 of them skipped, a run without failures says "all 18 checks passed, 2
    // skipped"; with one failure it says "1 of 20 checks failed, 2 skipped".
    out += failed ? std::to_string(failed) + " of " + std::to_string(total) + " checks failed" + skips
                  : "all " + std::to_string(total - skipped) + " checks passed" + skips;
    if (not_run) out += ", " + std::to_string(not_run) + " not run";
    out += notes_clause(*this) + "\n";
    if (interrupted) out += "kit-check was " + interrupted->words() + ": the checks after that were not run\n";
    out += "report: " + path("index.html") + "\n";
    return out;
}

}  // namespace report
