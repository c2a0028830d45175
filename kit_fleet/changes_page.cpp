/*
 * Renders a Changes as HTML: a section and strips for the fleet page, and a page of its own for
 * each host that did not pass and that the history knows. gets_change_page is the one rule for who
 * has such a page; the links and write_change_pages both go by it, so that a link and its file
 * agree. The section shows what compare found against the last run, while a host's page works out
 * its differences anew against its last pass. write_change_pages puts the pages into host folders
 * that must already exist, and returns what went wrong as lines of text.
 */
#include "changes_page.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "checks.h"
#include "fleet_pages.h"
#include "hosts.h"

namespace kit_fleet {

namespace {

using report_format::Html;

constexpr size_t kNamesShown = 40;  // a kind's hosts named on the fleet page, at most; the rest counted

// A check in words: "cube_demo: turns at 96 degrees per second", or its key when the
// table does not know it.
std::string check_words(const std::string& key)
{
    // find_check gives null for a key it does not know, as a history from another set of checks
    // may hold, and the key then stands for itself.
    const auto* def = report_format::find_check(key);
    return def ? std::string(def->program) + ": " + std::string(def->sentence) : key;
}

// A run's state in a strip's cell: a mark, so that the state reads without its colour.
const char* state_mark(const std::optional<Host::State>& s)
{
    if (!s) return "\u00b7";
    switch (*s) {
    case Host::State::passed: return "\u2713";
    case Host::State::failed: return "\u2717";
    case Host::State::unreadable:
    case Host::State::no_report: return "?";
    case Host::State::unreachable: return "\u2013";
    }
    // Reached only by a value outside the enum; with no default above, a compiler can warn when a
    // new state is not handled.
    return "?";
}

// A strip's cells, one for each run, oldest first, each titled with the run and its state.
void strip_table(Html& h, const std::vector<std::string>& runs_at, const Strip& strip)
{
    h.el("table", {{"class", "strip"}}, [&] {
        h.el("tr", [&] {
            for (size_t i = 0; i < strip.size(); ++i) {
                // The last cell is this run whatever runs_at says of it. The bound on runs_at
                // keeps a strip longer than the list of times from reading past its end.
                const std::string run = i + 1 == strip.size() ? std::string("this run")
                                        : i < runs_at.size()  ? "the run of " + runs_at[i]
                                                              : std::string("an earlier run");
                const std::string title = run + ": " + (strip[i] ? state_word(*strip[i]) : "not in that run");
                report_format::Attrs attrs = {{"title", title}, {"aria-label", title}};
                // A run without the host gets no state class, only its title and mark.
                if (strip[i]) attrs.insert(attrs.begin(), {"class", state_class(*strip[i])});
                h.el("td", attrs, state_mark(strip[i]));
            }
        });
    });
}

// What a kind's line on the page calls it.
const char* kind_words(HostChange::Kind kind, bool besides_breaks)
{
    // besides_breaks changes the words of the two failing kinds alone, as only their hosts can be
    // left out in favour of a break.
    switch (kind) {
    case HostChange::Kind::newly_failing: return besides_breaks ? "Newly failing, besides the hosts above" : "Newly failing";
    case HostChange::Kind::fails_more: return besides_breaks ? "Failing more checks than in their last run, besides the hosts above"
                                                             : "Failing more checks than in their last run";
    case HostChange::Kind::recovered: return "Recovered: they pass now, and did not in their last run";
    case HostChange::Kind::newly_unreachable: return "Newly unreachable: reached in their last run";
    case HostChange::Kind::new_host: return "New: not in the history before";
    case HostChange::Kind::gone: return "Gone: in the previous run, not in this one";
    }
    return "";
}

// The section writes this word both as a CSS class and as data-kind, so a change here must be
// matched wherever either is read.
const char* kind_class(HostChange::Kind kind)
{
    switch (kind) {
    case HostChange::Kind::newly_failing: return "newly-failing";
    case HostChange::Kind::fails_more: return "fails-more";
    case HostChange::Kind::recovered: return "recovered";
    case HostChange::Kind::newly_unreachable: return "newly-unreachable";
    case HostChange::Kind::new_host: return "new-host";
    case HostChange::Kind::gone: return "gone";
    }
    return "";
}

// A host's name on the section, leading to its changes page when it has one, else to
// its report; a host gone has neither.
void host_name(Html& h, const HostChange& c)
{
    const Host* host = c.host;
    // Any kind but new_host means the history has a report of the host. A recovered host passes,
    // so it has no changes page and falls to its report; an unreachable one can have a changes
    // page without a report.
    if (host && gets_change_page(*host, c.kind != HostChange::Kind::new_host))
        h.el("a", {{"class", "host"}, {"data-host", c.name}, {"href", change_page_link(*host)}}, c.name);
    else if (host && host->has_page)
        h.el("a", {{"class", "host"}, {"data-host", c.name}, {"href", host_link(*host)}}, c.name);
    else h.el("span", {{"class", "host"}, {"data-host", c.name}}, c.name);
}

// Up to kNamesShown hosts' names, with each one's newly failing checks when asked, and
// how many more there are.
void host_names(Html& h, const std::vector<const HostChange*>& hosts, bool with_checks)
{
    // With 43 hosts, 40 are named and " and 3 more" follows.
    const size_t shown = std::min(hosts.size(), kNamesShown);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) h.text(", ");
        host_name(h, *hosts[i]);
        if (with_checks && !hosts[i]->newly_failed.empty()) h.text(" (" + listed(hosts[i]->newly_failed) + ")");
    }
    if (hosts.size() > shown) h.text(" and " + std::to_string(hosts.size() - shown) + " more");
}

}  // namespace

// Built once so that each host's row is looked up by name instead of searched for. The strip
// pointers lead into the `changes` passed in, which must outlive the index and stay unaltered.
ChangesIndex::ChangesIndex(const Changes& changes) : changes_(changes)
{
    strips_.reserve(changes.strips.size());
    for (const auto& [name, strip] : changes.strips) strips_.emplace(name, &strip);
    for (const auto& c : changes.hosts)
        if (c.kind == HostChange::Kind::new_host) new_hosts_.insert(c.name);
}

const Strip* ChangesIndex::strip(const std::string& host) const
{
    const auto s = strips_.find(host);
    return s == strips_.end() ? nullptr : s->second;
}

bool ChangesIndex::has_change_page(const Host& host) const
{
    // A host counts as in the history unless compare called it new, which it does when the host
    // has no last report. write_change_pages tests that same last report.
    return gets_change_page(host, !new_hosts_.count(host.name));
}

bool gets_change_page(const Host& host, bool in_history)
{
    return host.state != Host::State::passed && in_history;
}

// Relative to the fleet page, two folders above the file; the name goes through url_segment here,
// while write_change_pages uses it plain as the folder's name.
std::string change_page_link(const Host& host)
{
    return "hosts/" + url_segment(host.name) + "/changes.html";
}

void changes_section(Html& h, const Changes& changes)
{
    h.el("section", {{"class", "changes"}, {"id", "changes"}}, [&] {
        h.line();
        if (!changes.previous_run_at) {
            h.el("h2", "What changed").line();
            h.el("p", {{"class", "changes-none"}},
                 "This is the first run the history holds: there is no earlier run to compare it with.")
                .line();
        } else {
            const std::string since = "since the run of " + *changes.previous_run_at;
            h.el("h2", "What changed " + since).line();
            // A host whose every newly failing check is a break's is named with the break.
            std::set<std::string> broken;
            // Checks that newly fail on two hosts or more, as compare gathered them.
            for (const auto& b : changes.breaks) broken.insert(b.check);
            const auto explained = [&](const HostChange& c) {
                // The test for an empty list is needed because all_of is true of no elements: a
                // host that left no report, with no check to name, would otherwise vanish from the
                // section. With breaks for checks a and b, a host newly failing a is left out, and
                // one newly failing a and c is still listed.
                return !c.newly_failed.empty() &&
                       std::all_of(c.newly_failed.begin(), c.newly_failed.end(), [&](const std::string& k) { return broken.count(k) > 0; });
            };
            std::vector<std::pair<HostChange::Kind, std::vector<const HostChange*>>> kinds;
            bool left_out = false;
            for (const auto& c : changes.hosts) {
                const bool failing = c.kind == HostChange::Kind::newly_failing || c.kind == HostChange::Kind::fails_more;
                if (failing && explained(c)) {
                    left_out = true;
                    continue;
                }
                // Starts a new group whenever the kind changes, which gives one group for each
                // kind only because compare sorted the hosts by kind.
                if (kinds.empty() || kinds.back().first != c.kind) kinds.emplace_back(c.kind, std::vector<const HostChange*>{});
                kinds.back().second.push_back(&c);
            }
            // Hosts can all be covered by breaks, leaving no kinds, so both lists must be empty
            // before the page says that nothing changed.
            if (changes.breaks.empty() && kinds.empty()) {
                h.el("p", {{"class", "changes-none"}}, "Nothing changed " + since + ".").line();
            } else {
                // The keys are views of the names inside changes.hosts, so they hold only while
                // `changes` does.
                std::unordered_map<std::string_view, const HostChange*> by_name;
                for (const auto& c : changes.hosts) by_name.emplace(c.name, &c);
                h.el("ul", {{"class", "changes"}}, [&] {
                    for (const auto& b : changes.breaks) {
                        std::vector<std::string> versions;
                        for (const auto& [v, n] : b.versions)
                            versions.push_back(change_words(v) + " on " + std::to_string(n) + " of " + std::to_string(b.hosts.size()));
                        std::vector<const HostChange*> hosts;
                        // Break hosts are names that compare took from changes.hosts, so at()
                        // finds each one; a Changes filled some other way must keep to this or
                        // at() throws.
                        for (const auto& name : b.hosts) hosts.push_back(by_name.at(name));
                        h.line().el("li", {{"class", "break"}, {"data-check", b.check}, {"data-count", std::to_string(b.hosts.size())}}, [&] {
                            h.el("strong", b.check).text(" (" + check_words(b.check) + ") newly fails on " + hosts_word(b.hosts.size()) + ": ");
                            h.el("span", {{"class", "versions"}},
                                 versions.empty() ? "no version of the stack changed on them since their last pass" : listed(versions, "; "));
                            h.text(". ");
                            // The check already heads this item, so it is not repeated after each
                            // name.
                            host_names(h, hosts, false);
                        });
                    }
                    for (const auto& entry : kinds) {
                        const HostChange::Kind kind = entry.first;
                        const std::vector<const HostChange*>& hosts = entry.second;
                        // Only the failing kinds name checks, and only they are worded differently
                        // when some hosts were left out above.
                        const bool failing = kind == HostChange::Kind::newly_failing || kind == HostChange::Kind::fails_more;
                        h.line().el("li", {{"class", std::string("change ") + kind_class(kind)}, {"data-kind", kind_class(kind)},
                                           {"data-count", std::to_string(hosts.size())}}, [&] {
                            h.text(std::string(kind_words(kind, failing && left_out)) + ": " + hosts_word(hosts.size()) + ": ");
                            host_names(h, hosts, failing);
                        });
                    }
                    h.line();
                });
                h.line();
            }
        }
        // Written for a first run too, since the strips are shown then as well. The count includes
        // "now": 9 earlier runs make it 10.
        h.el("p", {{"class", "strip-legend"}},
             "Each host's row shows its last " + std::to_string(changes.strip_runs_at.size()) +
                 " runs in the history, the oldest first and this one last: \u2713 passed, \u2717 failed, ? no readable report, "
                 "\u2013 not reached, \u00b7 not in that run. Its changes page says what changed on it since its last pass.")
            .line();
    });
    h.line();
}

// The element is written even when the host has neither strip nor changes page, so that the place
// it takes on the page is kept.
void strip_of(Html& h, const ChangesIndex& index, const Host& host, const char* tag)
{
    h.el(tag, {{"class", "runs"}}, [&] {
        if (const Strip* strip = index.strip(host.name)) strip_table(h, index.changes().strip_runs_at, *strip);
        if (index.has_change_page(host)) h.el("a", {{"class", "changes"}, {"href", change_page_link(host)}}, "what changed");
    });
}

// Builds the whole page as a string and writes no file. Its links assume that it is stored at
// hosts/NAME/changes.html.
std::string host_changes_html(const Host& host, const HostPast& past, const Changes& changes)
{
    return Html::page("Changes on " + host.name, "fleet", [&](Html& h) {
        h.el("h1", "What changed on " + host.name).line();
        const PastReport* pass = past.last_pass ? &*past.last_pass : nullptr;
        h.el("p", {{"class", std::string("verdict ") + state_class(host.state)}, {"id", "state"}},
             host.name + " " + state_word(host.state) + " in this run" + (host.why.empty() ? "" : " (" + host.why + ")") + "; " +
                 (pass ? "its last pass was in the run of " + pass->run_at : "no pass of it is recorded in the history") + ".")
            .line();
        // Without a recorded pass there is nothing to set this run against, so both comparisons
        // are left out and the page goes on to the strip.
        if (pass) {
            // Compared with the last pass, not the last run. A check that passed in run 1 and
            // failed in runs 2 and 3 is listed here in run 3, though compare does not count it as
            // newly failing then.
            const auto checks = newly_failed(host.checks, *pass);
            h.el("h2", "Checks that passed then and fail now").line();
            if (checks.empty()) {
                // An empty list means two things: a failed host did report its checks, while in
                // the other states no results were read from it.
                h.el("p", {{"id", "checks"}}, host.state == Host::State::failed ? "None: the checks it fails failed then too, or were not made."
                                                                               : "None known: this run left no readable report.")
                    .line();
            } else {
                h.el("ul", {{"class", "newly-failed"}, {"id", "checks"}}, [&] {
                    for (const auto& key : checks) h.line().el("li", {{"data-check", key}}, key + " (" + check_words(key) + ")");
                    h.line();
                });
                h.line();
            }
            h.el("h2", "The stack's versions changed since then").line();
            // Both reports must name versions before they are compared: against an empty list
            // every package would look added or removed.
            if (!host.stack_known) {
                h.el("p", {{"id", "versions"}}, "Not known: this run's report does not say which versions it ran.").line();
            } else if (pass->packages.empty()) {
                h.el("p", {{"id", "versions"}}, "Not known: the report of its last pass does not say which versions it ran.").line();
            } else if (const auto versions = version_changes(pass->packages, stack_packages(host)); versions.empty()) {
                h.el("p", {{"id", "versions"}}, "None: it ran the same versions as at its last pass.").line();
            } else {
                h.el("table", {{"class", "versions"}, {"id", "versions"}}, [&] {
                    h.line().el("tr", [&] { h.el("th", "package").el("th", "at its last pass").el("th", "now"); });
                    // The package keeps its architecture here, unlike in change_words, so amd64
                    // and i386 builds of one package get rows that can be told apart.
                    for (const auto& v : versions)
                        h.line().el("tr", {{"data-package", v.package}}, [&] {
                            h.el("th", v.package).el("td", v.from.empty() ? "not in the stack" : v.from);
                            h.el("td", v.to.empty() ? "not in the stack" : v.to);
                        });
                    h.line();
                });
                h.line();
            }
        }
        // The strips are in the order of the hosts' names, as the fleet's hosts are.
        const auto strip = std::lower_bound(changes.strips.begin(), changes.strips.end(), host.name,
                                            [](const auto& s, const std::string& name) { return s.first < name; });
        // lower_bound gives the first name not before this one, which may be another host:
        // searching for ws-2 among ws-1 and ws-3 lands on ws-3. Hence the test for equality.
        if (strip != changes.strips.end() && strip->first == host.name) {
            h.el("h2", "Its last runs").line();
            strip_table(h, changes.strip_runs_at, strip->second);
            h.line();
        }
        h.el("p", {{"class", "links"}}, [&] {
            if (host.has_page) h.el("a", {{"href", "index.html"}}, host.name + "'s report").text("; ");
            h.el("a", {{"href", "../../index.html"}}, "the fleet page");
        });
        h.line();
    });
}

// Gives each host that needs one a fresh changes.html and takes away one that no longer applies. A
// failure on one host is noted and does not stop the others.
std::vector<std::string> write_change_pages(const std::string& results, const Fleet& fleet, const HistoryView& past,
                                            const Changes& changes)
{
    namespace fs = std::filesystem;
    std::unordered_map<std::string_view, const HostPast*> by_name;
    // A host known without a last report is skipped, as compare calls it new.
    for (const auto& p : past.hosts)
        if (p.last) by_name.emplace(p.name, &p);
    // Every host, and what the history holds of it when it gets a page.
    std::vector<std::pair<const Host*, const HostPast*>> hosts;
    for (const auto& host : fleet.hosts) {
        const auto p = by_name.find(host.name);
        // A null second marks a host that gets no page; it stays in the list so that an old page
        // of its can be removed.
        hosts.emplace_back(&host, gets_change_page(host, p != by_name.end()) ? p->second : nullptr);
    }
    std::mutex failed_lock;
    std::vector<std::string> failed;
    // Each call takes one host and works in that host's folder, and `hosts` is only read from here
    // on. The list of failures is the one thing the calls change in common, hence its lock.
    on_threads(hosts.size(), [&](unsigned, size_t i) {
        const Host& host = *hosts[i].first;
        const fs::path dir = fs::path(results) / "hosts" / host.name;
        std::error_code ec;
        std::string why;
        if (!hosts[i].second) {
            // A page an earlier reading of these results left would no longer be true.
            if (host.had_changes_page && fs::symlink_status(dir, ec).type() == fs::file_type::directory)
                fs::remove(dir / "changes.html", ec);
            return;
        }
        // symlink_status does not follow links, so a link to a folder is refused like a file or a
        // missing folder. The error_code forms keep these calls from throwing on a thread.
        if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) {
            why = "not a folder";
        } else {
            // Written beside and renamed over, so that a link in its place is replaced.
            const fs::path file = dir / "changes.html", part = dir / "changes.html.part";
            // Clears what an interrupted run may have left, so that the stream makes a new file
            // instead of writing through a link of that name.
            fs::remove(part, ec);
            {
                // The inner block closes the stream before the rename below.
                std::ofstream out(part, std::ios::binary);
                out << host_changes_html(host, *hosts[i].second, changes);
                if (!out) why = "cannot write it";
            }
            if (why.empty()) {
                fs::rename(part, file, ec);
                if (ec) why = ec.message();
            }
            // Leaves no partial file behind when the writing or the rename went wrong.
            if (!why.empty()) fs::remove(part, ec);
        }
        if (!why.empty()) {
            const std::lock_guard<std::mutex> lock(failed_lock);
            failed.push_back("hosts/" + host.name + "/changes.html: " + why);
        }
    });
    // Threads finish in no fixed order; sorting makes the report the same from run to run.
    std::sort(failed.begin(), failed.end());
    return failed;
}

}  // namespace kit_fleet
