#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "changes_page.h"
#include "checks.h"
#include "fleet.h"
#include "fleet_pages.h"
#include "hosts.h"
#include "html.h"
#include "report_format.h"

namespace kit_fleet {

namespace {

using report_format::Html;

constexpr size_t kReasonChars = 160;      // a failed check's reason in its cell, at most

// A check's cell on the page, by its result: a check not run is marked as one skipped.
const char* cell_class(report_format::Result result)
{
    return result == report_format::Result::passed ? "passed" : result == report_format::Result::failed ? "failed" : "skipped";
}

std::string shorten(const std::string& text, size_t chars)
{
    return text.size() <= chars ? text : text.substr(0, chars) + "...";
}

// A failed program's standard error on the page: its first lines (report_format.h), and
// "..." after them when more follows.
std::string shown_stderr(const std::string& text)
{
    const report_format::Excerpt e = report_format::stderr_excerpt(text);
    return e.kept + (e.cut() ? "..." : "");
}

// Every host passed, and no inventory name was refused.
bool all_passed(const Fleet& fleet)
{
    return !fleet.hosts.empty() && fleet.refused.empty() &&
           std::all_of(fleet.hosts.begin(), fleet.hosts.end(), [](const Host& h) { return h.state == Host::State::passed; });
}

// A check as the hosts' table lists it, keyed by its id (or, for a check a version-1
// report names by a sentence the table does not know, by "PROGRAM: NAME").
struct Column {
    std::string key, program, name;
};

// The checks of the hosts, each program's checks together, programs in the order they
// first come and checks in the order the reports list them. A check the table knows
// is headed by the table's sentence, whatever a report calls it.
std::vector<Column> columns_of(const std::vector<const Host*>& hosts)
{
    std::vector<Column> columns;
    std::set<std::string> seen;
    for (const Host* h : hosts)
        for (const auto& c : h->checks)
            if (seen.insert(c.key()).second) {
                const auto* def = c.id.empty() ? nullptr : report_format::find_check(c.id);
                columns.push_back({c.key(), def ? std::string(def->program) : c.program, def ? std::string(def->sentence) : c.name});
            }
    std::vector<std::string> programs;
    for (const auto& c : columns)
        if (std::find(programs.begin(), programs.end(), c.program) == programs.end()) programs.push_back(c.program);
    std::stable_sort(columns.begin(), columns.end(), [&](const Column& a, const Column& b) {
        return std::find(programs.begin(), programs.end(), a.program) < std::find(programs.begin(), programs.end(), b.program);
    });
    return columns;
}

// The passed hosts of one kind of machine: the same renderer, SDL implementation, sound
// server, kind of display and hardware, and so the same row on the page but for their
// names. (The display's name is left out: two hosts on their own Xvfb, one on :0 and one
// on :1, are machines of one kind.)
struct PassedGroup {
    const Host* first;                // its machine, as every host of the group has it
    std::vector<const Host*> hosts;   // in the order of their names
};

std::string machine_of(const Host& h)
{
    std::string key;
    // The display's name is left out, its kind kept (version 1's whole line).
    const Host::Display& d = h.display;
    for (const std::string& part : {h.opengl.renderer, h.opengl.error, h.sdl, h.sound.kind, h.sound.server_name,
                                    h.sound.server_version, h.sound.error, h.sound.line, d.kind, d.kind.empty() ? d.line : "",
                                    std::string(h.hardware_known ? "1" : "0"),
                                    joined(h.hardware.gpus), std::string(h.gpu_used ? "1" : "0"), joined(h.hardware.sound_cards),
                                    std::string(h.sound_card_played ? "1" : "0")})
        key += part + '\0';
    return key;
}

// The passed hosts grouped by their machine, the largest group first.
std::vector<PassedGroup> passed_groups(const std::vector<const Host*>& hosts)
{
    std::map<std::string, PassedGroup> by_machine;
    for (const Host* h : hosts)
        if (h->state == Host::State::passed) {
            auto& group = by_machine.try_emplace(machine_of(*h), PassedGroup{h, {}}).first->second;
            group.hosts.push_back(h);
        }
    std::vector<PassedGroup> groups;
    for (auto& [machine, group] : by_machine) groups.push_back(std::move(group));
    std::stable_sort(groups.begin(), groups.end(), [](const PassedGroup& a, const PassedGroup& b) { return a.hosts.size() > b.hosts.size(); });
    return groups;
}

// The hosts the table has a row for: those that failed or left no readable report.
std::vector<const Host*> with_rows(const std::vector<const Host*>& hosts)
{
    std::vector<const Host*> out;
    for (const Host* h : hosts)
        if (h->state != Host::State::passed && h->state != Host::State::unreachable) out.push_back(h);
    return out;
}

// What the page's sections read: the fleet, its hosts in the page's order, the hosts the
// hosts' table has a row for and that table's columns, and how many hosts are in each state.
struct Page {
    Page(const Fleet& f, const Changes* c)
        : fleet(f), hosts(in_page_order(f)), rows(with_rows(hosts)), columns(columns_of(rows)),
          changes(c ? std::optional<ChangesIndex>(std::in_place, *c) : std::nullopt)
    {
        for (const auto& host : f.hosts) ++counts[host.state];
    }
    size_t count(Host::State s) const
    {
        const auto c = counts.find(s);
        return c == counts.end() ? 0 : c->second;
    }

    const Fleet& fleet;
    const std::vector<const Host*> hosts;
    const std::vector<const Host*> rows;  // the hosts the table has a row for
    const std::vector<Column> columns;
    // With a history: each host's strip of runs, and which hosts have a changes page.
    const std::optional<ChangesIndex> changes;
    std::map<Host::State, size_t> counts;
};

// A "drew on it" or "played" cell: yes when the run used the hardware, no when the host
// has it and the run passed it by, "-" when it has none or did not report it.
void used_cell(Html& h, const char* column, bool used, bool present, bool known = true)
{
    const char* state = !known ? "unknown" : used ? "yes" : present ? "no" : "none";
    const char* word = !known || (!used && !present) ? "-" : used ? "yes" : "no";
    h.el("td", {{"class", std::string(column) + " " + state}}, word);
}

// The hardware columns' cells: the GPUs and whether the run drew on one, the sound
// cards and whether the tune was played on one.
void hardware_cells(Html& h, const Host& host)
{
    const auto& hw = host.hardware;
    if (!host.hardware_known) {
        h.el("td", {{"class", "gpu"}}, "not reported");
        used_cell(h, "gpu-used", false, false, false);
        h.el("td", {{"class", "sound-card"}}, "not reported");
        used_cell(h, "card-played", false, false, false);
        return;
    }
    h.el("td", {{"class", "gpu"}}, hw.gpus.empty() ? "none" : joined(hw.gpus));
    used_cell(h, "gpu-used", host.gpu_used, !hw.gpus.empty());
    h.el("td", {{"class", "sound-card"}}, hw.sound_cards.empty() ? "none" : joined(hw.sound_cards));
    used_cell(h, "card-played", host.sound_card_played, !hw.sound_cards.empty());
}

// One check of a host: its result (a link to the host's report), its program and
// sentence, and a failed check's reason under them.
void check_item(Html& h, const Host& host, const Column& column, const CheckResult& c)
{
    const std::string shown = report_format::shown_result(c.result);
    h.el("li", {{"class", std::string("cell ") + cell_class(c.result)}, {"data-check", column.key}}, [&] {
        if (host.has_page) h.el("a", {{"href", host_link(host)}, {"title", c.reason}}, shown);
        else h.text(shown);
        h.text(" " + column.program + ": " + column.name);
        if (c.failed()) h.el("span", {{"class", "reason"}}, shorten(c.reason, kReasonChars));
    });
}

// The host's checks in one cell, so that a row fits the page's width: its failed
// checks listed, each with its reason, and the rest folded away under a line that
// counts them. Each check links to the host's own report.
void checks_cell(Html& h, const Host& host, const std::vector<Column>& columns)
{
    std::vector<std::pair<const Column*, const CheckResult*>> failed, rest;
    for (const auto& column : columns) {
        const auto c = std::find_if(host.checks.begin(), host.checks.end(), [&](const CheckResult& r) { return r.key() == column.key; });
        if (c != host.checks.end()) (c->failed() ? failed : rest).emplace_back(&column, &*c);
    }
    h.el("td", {{"class", "checks"}}, [&] {
        if (!failed.empty())
           h.el("ul", {{"class", "failed-checks"}}, [&] {
               for (const auto& [column, c] : failed) check_item(h, host, *column, *c);
           });
        if (rest.empty()) return;
        // "16 other checks passed", or "16 other checks: 10 passed, 6 not run": the
        // results in the order they first come.
        std::vector<std::pair<std::string, size_t>> by_result;
        for (const auto& [column, c] : rest) {
           const std::string result = report_format::result_name(c->result);
           auto r = std::find_if(by_result.begin(), by_result.end(), [&](const auto& b) { return b.first == result; });
           if (r == by_result.end()) by_result.emplace_back(result, 1);
           else ++r->second;
        }
        std::string summary = std::to_string(rest.size()) + (failed.empty() ? "" : " other") + (rest.size() == 1 ? " check" : " checks");
        if (by_result.size() == 1) {
           summary += " " + by_result.begin()->first;
        } else {
           summary += ":";
           for (auto r = by_result.begin(); r != by_result.end(); ++r)
               summary += (r == by_result.begin() ? " " : ", ") + std::to_string(r->second) + " " + r->first;
        }
        h.el("details", [&] {
           h.el("summary", summary);
           h.el("ul", [&] {
               for (const auto& [column, c] : rest) check_item(h, host, *column, *c);
           });
        });
    });
}

// The machine's columns, then one for the checks.
void head_row(Html& h)
{
    h.el("tr", [&] {
        h.el("th", "host").el("th", "result");
        for (const char* heading : {"OpenGL renderer", "SDL implementation", "sound server", "display", "GPU", "drew on the GPU",
                                   "sound card", "played on the card", "checks"})
           h.el("th", heading);
    });
    h.line();
}

void host_row(Html& h, const Host& host, const Page& page)
{
    const std::string row = std::string("host ") + state_class(host.state) + (host.unexercised() ? " unexercised" : "");
    h.el("tr", {{"class", row}, {"data-host", host.name}}, [&] {
        h.el("th", host.name).el("td", {{"class", state_class(host.state)}}, [&] {
           h.text(state_word(host.state));
           if (host.was_cut_short()) h.el("span", {{"class", "reason"}}, host.cut_short());
           // With a history, its last runs under its result: a column of their own would
           // make the table wider than a laptop's screen.
           if (page.changes) strip_of(h, *page.changes, host, "div");
        });
        if (host.state == Host::State::unreadable || host.state == Host::State::no_report) {
           h.el("td", {{"class", "why"}, {"colspan", "9"}}, host.why);
           return;
        }
        h.el("td", {{"class", "renderer"}}, renderer_words(host)).el("td", {{"class", "sdl"}}, sdl_words(host));
        h.el("td", {{"class", "sound"}}, sound_words(host)).el("td", {{"class", "display"}}, display_words(host));
        hardware_cells(h, host);
        checks_cell(h, host, page.columns);
    });
    h.line();
}

// The hosts whose run passed by their GPU or sound card: checked on a private display
// or into a null sink, they passed without the hardware a person would use. Marked as
// a warning only when there are such hosts; no line when no host reported its hardware.
void unexercised_line(Html& h, const Fleet& fleet)
{
    size_t unexercised = 0, reported = 0;
    for (const auto& host : fleet.hosts) {
        unexercised += host.unexercised() ? 1 : 0;
        reported += host.hardware_known ? 1 : 0;
    }
    if (reported == 0) return;
    const std::string their = reported == 1 ? " that reported its hardware" : " that reported their hardware";
    if (unexercised == 0) {
        h.el("p", {{"class", "exercised"}, {"id", "unexercised"}},
             (reported == 1 ? "The 1 host" + their : "All " + hosts_word(reported) + their) +
                 " exercised it: the run drew on each GPU and played on each sound card there was")
            .line();
        return;
    }
    h.el("p", {{"class", "unexercised"}, {"id", "unexercised"}},
         std::to_string(unexercised) + " of " + hosts_word(reported) + their +
             " did not exercise it (a GPU the run did not draw on, or a sound card it did not play): " +
             (unexercised == 1 ? "its row is" : "their rows are") + " marked at the left, and the \"no\" cells stand out")
        .line();
}

void hosts_table(Html& h, const Page& page)
{
    if (page.rows.empty()) return;
    h.el("table", {{"class", "fleet"}}, [&] {
        h.line();
        head_row(h);
        for (const Host* host : page.rows) host_row(h, *host, page);
    });
    h.line();
}

void unreachable_table(Html& h, const Page& page)
{
    if (page.count(Host::State::unreachable) == 0) return;
    h.el("h2", "Hosts that could not be reached").line();
    h.el("table", {{"class", "unreachable"}}, [&] {
        h.line().el("tr", [&] {
           h.el("th", "host").el("th", "why");
           if (page.changes) h.el("th", "last runs");
        });
        for (const Host* host : page.hosts)
           if (host->state == Host::State::unreachable)
               h.line().el("tr", {{"class", "host unreachable"}, {"data-host", host->name}}, [&] {
                   h.el("th", host->name).el("td", {{"class", "why"}}, host->why);
                   if (page.changes) strip_of(h, *page.changes, *host, "td");
               });
        h.line();
    });
    h.line();
}

// What the run saw on the way, for each host it happened to: a connection lost and
// how long for, a restart, a full report folder, reports of earlier runs.
void events_table(Html& h, const std::vector<const Host*>& hosts)
{
    std::vector<std::pair<const Host*, std::vector<std::string>>> happened;
    for (const Host* host : hosts)
        if (auto words = host->events(); !words.empty()) happened.emplace_back(host, std::move(words));
    if (happened.empty()) return;
    h.el("h2", "What happened on the way").line();
    h.el("table", {{"class", "events"}, {"id", "events"}}, [&] {
        h.line().el("tr", [&] { h.el("th", "host").el("th", "what happened"); });
        for (const auto& entry : happened) {
           const Host* host = entry.first;
           const std::vector<std::string>& words = entry.second;
           h.line().el("tr", {{"class", "host events"}, {"data-host", host->name}}, [&] {
               h.el("th", host->name).el("td", {{"class", "events"}}, [&] {
                   for (size_t i = 0; i < words.size(); ++i)
                       h.el("span", {{"class", "event"}}, words[i]).text(i + 1 < words.size() ? "; " : "");
               });
           });
        }
        h.line();
    });
    h.line();
}

// The reports earlier runs left on the hosts, collected by this one: each once, with
// its verdict and a link to it.
void earlier_table(Html& h, const Fleet& fleet)
{
    if (fleet.earlier.empty()) return;
    h.el("h2", "Reports from earlier runs").line();
    h.el("p", "Reports an earlier run left on the host, because its connection was lost before they came back; "
              "this run collected them. They are not in the counts above.")
        .line();
    h.el("table", {{"class", "earlier"}, {"id", "earlier"}}, [&] {
        h.line().el("tr", [&] { h.el("th", "host").el("th", "checked").el("th", "result").el("th", "report"); });
        for (const Host& report : fleet.earlier)
           h.line().el("tr", {{"class", "earlier-report"}, {"data-host", report.name}, {"data-report", report.report_id}}, [&] {
               h.el("th", report.name).el("td", {{"class", "checked"}}, report.checked_at);
               h.el("td", {{"class", state_class(report.state)}}, [&] {
                   h.text(state_word(report.state));
                   if (report.state != Host::State::passed && report.state != Host::State::failed)
                       h.el("span", {{"class", "reason"}}, report.why);
                   else if (report.was_cut_short())
                       h.el("span", {{"class", "reason"}}, report.cut_short());
               });
               h.el("td", [&] {
                   if (report.has_page)
                       h.el("a", {{"href", "earlier/" + url_segment(report.name) + "/" + url_segment(report.report_id) + "/index.html"}},
                             report.report_id);
                   else
                       h.text(report.report_id);
               });
           });
        h.line();
    });
    h.line();
}

void refused_list(Html& h, const Fleet& fleet)
{
    if (fleet.refused.empty()) return;
    h.el("h2", "Inventory names not used").line();
    h.el("p", "The playbook checks only hosts whose inventory name can be a folder name (letters, digits, dots, "
              "dashes and underscores).")
        .line();
    h.el("ul", {{"class", "refused"}}, [&] {
        for (const auto& name : fleet.refused) h.line().el("li", name);
        h.line();
    });
    h.line();
}

// A row per kind of machine that passed: how many hosts, the machine's columns as a
// host's row has them, and the hosts' names, each a link to its report.
void passed_table(Html& h, const Page& page)
{
    const auto groups = passed_groups(page.hosts);
    if (groups.empty()) return;
    h.el("h2", "Hosts that passed, by machine").line();
    h.el("p", {{"id", "passed"}},
         hosts_word(page.count(Host::State::passed)) + " passed every check, on " + std::to_string(groups.size()) +
             (groups.size() == 1 ? " kind of machine" : " kinds of machine") + "; each name leads to that host's report.")
        .line();
    h.el("table", {{"class", "passed"}}, [&] {
        h.line().el("tr", [&] {
           for (const char* heading : {"hosts", "OpenGL renderer", "SDL implementation", "sound server", "display", "GPU",
                                       "drew on the GPU", "sound card", "played on the card", "names"})
               h.el("th", heading);
        });
        for (const auto& group : groups) {
           const Host& machine = *group.first;
           h.line().el("tr", {{"class", std::string("group") + (machine.unexercised() ? " unexercised" : "")}}, [&] {
               h.el("th", {{"class", "count"}}, std::to_string(group.hosts.size()));
               h.el("td", {{"class", "renderer"}}, renderer_words(machine)).el("td", {{"class", "sdl"}}, sdl_words(machine));
               h.el("td", {{"class", "sound"}}, sound_words(machine)).el("td", {{"class", "display"}}, display_kind_words(machine));
               hardware_cells(h, machine);
               h.el("td", {{"class", "names"}}, [&] {
                   for (const Host* host : group.hosts) {
                       if (host->has_page) h.el("a", {{"class", "host"}, {"data-host", host->name}, {"href", host_link(*host)}}, host->name);
                       else h.el("span", {{"class", "host"}, {"data-host", host->name}}, host->name);
                       h.text(" ");
                   }
               });
           });
        }
        h.line();
    });
    h.line();
}

// What failed on the host, and the standard error of each program that failed.
void failures_of(Html& h, const Host& host)
{
    h.el("section", {{"class", "failures"}, {"data-host", host.name}}, [&] {
        h.line().el("h3", host.name + (host.reported_host != host.name ? " (calls itself " + host.reported_host + ")" : "") +
                              ", checked " + host.checked_at + " with kit " + host.kit_version);
        std::set<std::string> failed_programs;
        h.line().el("ul", [&] {
           if (host.was_cut_short()) h.line().el("li", {{"class", "cut-short"}}, host.cut_short());
           for (const auto& c : host.checks)
               if (c.failed()) {
                   h.line().el("li", c.program + ": " + c.name + ": " + c.reason);
                   failed_programs.insert(c.program);
               }
           h.line();
        });
        h.line();
        for (const auto& p : host.programs)
           if (failed_programs.count(p.name)) {
               h.el("p", p.name + "'s standard error:").line();
               h.el("pre", {{"class", "stderr"}}, p.stderr_text.empty() ? "(nothing)" : shown_stderr(p.stderr_text))
                   .line();
           }
        if (host.has_page) h.el("p", [&] { h.el("a", {{"href", host_link(host)}}, host.name + "'s report"); }).line();
    });
    h.line();
}

void failures(Html& h, const std::vector<const Host*>& hosts)
{
    bool heading = false;
    for (const Host* host : hosts) {
        if (host->state != Host::State::failed) continue;
        if (!heading) h.el("h2", "Failures").line();
        heading = true;
        failures_of(h, *host);
    }
}

// The fleet page, top to bottom: the hosts' counts; the table of the hosts that failed or
// left no readable report (a row per host, its failed checks listed and the rest folded); the hosts that could not
// be reached; the inventory names not used; the hosts that passed, a row per kind of
// machine with their names, each leading to the host's report; and each failed host's
// failures. So the page grows with the hosts that need a look, not with the fleet. With
// a history, what changed since the previous run comes after the counts.
void write_page(Html& h, const Fleet& fleet, const Changes* changes)
{
    const Page page(fleet, changes);
    h.el("h1", "Workstation fleet check").line();
    h.el("p", {{"class", std::string("verdict ") + (all_passed(fleet) ? "passed" : "failed")}, {"id", "counts"}},
         hosts_word(fleet.hosts.size()) + ": " + std::to_string(page.count(Host::State::passed)) + " passed, " +
             std::to_string(page.count(Host::State::failed)) + " failed, " +
             std::to_string(page.count(Host::State::unreadable) + page.count(Host::State::no_report)) +
             " without a readable report, " + std::to_string(page.count(Host::State::unreachable)) + " unreachable")
        .line();
    if (changes) changes_section(h, *changes);
    unexercised_line(h, fleet);
    hosts_table(h, page);
    unreachable_table(h, page);
    events_table(h, page.hosts);
    earlier_table(h, fleet);
    refused_list(h, fleet);
    passed_table(h, page);
    failures(h, page.hosts);
}

}  // namespace

std::string fleet_html(const Fleet& fleet, const Changes* changes)
{
    return Html::page("Fleet check: " + report_format::shown_result(all_passed(fleet) ? "passed" : "failed"), "fleet",
                      [&](Html& h) { write_page(h, fleet, changes); });
}

}  // namespace kit_fleet
