/*
 * Turns this run's fleet and the history's view of earlier runs into a list of changes, and that
 * list into lines of text. compare builds the strips, gives each changed host a kind, and then
 * gathers the checks that newly fail on two hosts or more into breaks. change_lines runs on its
 * result and only words it. The HostChange entries point into the Fleet given to compare, so that
 * fleet must stay alive and unmoved for as long as the Changes is used.
 */
#include "changes.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "hosts.h"

namespace kit_fleet {

namespace {

using Packages = std::vector<std::pair<std::string, std::string>>;
using report_format::Result;

// Failed, or left no readable report: a host that needs a look.
bool fails(Host::State s)
{
    // Unreachable is left out: a host going from failed to unreachable becomes newly unreachable,
    // and one going from unreachable to failed becomes newly failing.
    return s == Host::State::failed || s == Host::State::unreadable || s == Host::State::no_report;
}

// The report a host's checks are compared with: its last, or, when the last run did not
// reach it (and so has no checks), its last pass.
const PastReport* compared_with(const HostPast& past)
{
    // A last run that was unreadable or left no report falls through to the last pass too. The
    // pointer returned leads into `past` and is valid no longer than it.
    if (past.last && (past.last->state == Host::State::passed || past.last->state == Host::State::failed)) return &*past.last;
    return past.last_pass ? &*past.last_pass : nullptr;
}

// "libgl1-mesa-dri:amd64" as "libgl1-mesa-dri".
std::string without_arch(const std::string& package)
{
    // Without a colon find gives npos, and substr then keeps the whole name, as for "kernel".
    return package.substr(0, package.find(':'));
}

// "NEWLY FAILING ", "RECOVERED   ": kit-fleet's column of words, as wide as its others.
std::string label(const std::string& word)
{
    // "RECOVERED" has 9 letters and gets 3 spaces; "NEWLY FAILING" has 13 characters and gets one,
    // so that a long word still stands apart from what follows.
    return word.size() < 12 ? word + std::string(12 - word.size(), ' ') : word + " ";
}

// "libgl1-mesa-dri 22.3.6 → 23.0.1; kernel ...", or what to say when nothing changed.
std::string versions_words(const HostChange& c)
{
    // The order of these tests matters: once this run's stack is known, compare leaves
    // versions_known false only when the last pass recorded no packages, which is what the third
    // answer says.
    if (c.last_pass_at.empty()) return "no pass recorded";
    if (!c.host->stack_known) return "last passed in the run of " + c.last_pass_at;
    if (!c.versions_known) return "since its last pass (" + c.last_pass_at + "): versions not known, its report then named none";
    std::vector<std::string> words;
    for (const auto& v : c.since_last_pass) words.push_back(change_words(v));
    return "since its last pass (" + c.last_pass_at + "): " + (words.empty() ? "no version changed" : listed(words, "; "));
}

// "passed in the run of TIME".
std::string before_words(const HostChange& c)
{
    return std::string(c.before ? state_word(*c.before) : "not seen") + " in the run of " + c.before_at;
}

}  // namespace

std::vector<std::string> newly_failed(const std::vector<CheckResult>& now, const PastReport& then)
{
    std::vector<std::string> out;
    for (const auto& c : now) {
        if (!c.failed()) continue;
        const std::string key = c.key();
        const auto was = std::find_if(then.checks.begin(), then.checks.end(), [&](const auto& p) { return p.first == key; });
        // A check that `then` does not list, or lists with another result, is left out: a check
        // added since that run has no pass to fall from.
        if (was != then.checks.end() && was->second == Result::passed) out.push_back(key);
    }
    return out;
}

Packages stack_packages(const report_format::ReportJson& report)
{
    if (!report.stack_known) return {};
    // The map sorts by package, and emplace keeps the first version of a package named twice:
    // parts foo 1.2 and foo 1.3 give foo 1.2 alone.
    std::map<std::string, std::string> by_package;
    for (const auto& part : report.stack.parts)
        if (!part.package.empty()) by_package.emplace(part.package, part.version);
    if (!report.stack.kernel_release.empty()) by_package.emplace("kernel", report.stack.kernel_release);
    return Packages(by_package.begin(), by_package.end());
}

std::vector<VersionChange> version_changes(const Packages& from, const Packages& to)
{
    // Merges the two lists, a missing side staying empty. From {a 1, b 2, d 5} to {b 3, c 4, d 5}
    // gives a "1" to "", b "2" to "3" and c "" to "4"; d is equal on both sides and dropped.
    std::map<std::string, std::pair<std::string, std::string>> both;
    for (const auto& [package, version] : from) both[package].first = version;
    for (const auto& [package, version] : to) both[package].second = version;
    std::vector<VersionChange> out;
    for (const auto& [package, versions] : both)
        if (versions.first != versions.second) out.push_back({package, versions.first, versions.second});
    return out;
}

std::string change_words(const VersionChange& change)
{
    const std::string name = without_arch(change.package);
    if (change.from.empty()) return name + " " + change.to + " added";
    if (change.to.empty()) return name + " " + change.from + " removed";
    return name + " " + change.from + " \u2192 " + change.to;
}

Changes compare(const Fleet& fleet, const HistoryView& past)
{
    Changes out;
    // Set even when the view has no earlier run; previous_run_at is what tells that case apart.
    out.has_history = true;
    out.previous_run_at = past.previous_run_at;
    out.strip_runs_at = past.strip_runs_at;
    out.strip_runs_at.push_back("now");
    // Counts the earlier runs only, without the "now" just added: with 9 of them each strip gets
    // 10 cells, one for each entry of out.strip_runs_at.
    const size_t before_runs = past.strip_runs_at.size();

    std::unordered_map<std::string, const HostPast*> by_name;
    by_name.reserve(past.hosts.size());
    for (const auto& p : past.hosts) by_name.emplace(p.name, &p);

    for (const Host& host : fleet.hosts) {
        const auto found = by_name.find(host.name);
        const HostPast* p = found == by_name.end() ? nullptr : found->second;

        // Its strip: the runs before this one, the newest last, and this one.
        std::vector<std::optional<Host::State>> strip(before_runs);
        if (p) {
            // Aligned at the newest end: with 9 earlier runs and a past strip of 3, cells 6 to 8
            // are filled and cells 0 to 5 stay empty.
            const size_t n = std::min(before_runs, p->strip.size());
            std::copy(p->strip.end() - static_cast<std::ptrdiff_t>(n), p->strip.end(), strip.end() - static_cast<std::ptrdiff_t>(n));
        }
        strip.push_back(host.state);
        // Added before the kinds are decided, so that an unchanged host has its strip too.
        // host_changes_html searches the strips by name, so fleet.hosts must come sorted by name.
        out.strips.emplace_back(host.name, std::move(strip));

        // Starts as a new host; the branches below either set another kind or skip the host.
        HostChange c{HostChange::Kind::new_host, host.name, &host, std::nullopt, "", {}, "", {}};
        if (!p || !p->last) {
            out.hosts.push_back(std::move(c));
            continue;
        }
        const PastReport& last = *p->last;
        c.before = last.state;
        c.before_at = last.run_at;
        if (fails(host.state)) {
            if (const PastReport* then = compared_with(*p)) c.newly_failed = newly_failed(host.checks, *then);
            // Passed or unreachable before makes it newly failing, even with no check to name.
            // Failing both times counts only when some check passed in the report compared with;
            // otherwise nothing is reported.
            if (!fails(last.state)) c.kind = HostChange::Kind::newly_failing;
            else if (!c.newly_failed.empty()) c.kind = HostChange::Kind::fails_more;
            else continue;
            // A host without a readable report has no stack to compare.
            if (p->last_pass) {
                c.last_pass_at = p->last_pass->run_at;
                // (A pass recorded from a report without a stack says nothing of versions.)
                c.versions_known = host.stack_known && !p->last_pass->packages.empty();
                if (c.versions_known) c.since_last_pass = version_changes(p->last_pass->packages, stack_packages(host));
            }
        } else if (host.state == Host::State::passed && last.state != Host::State::passed) {
            // A host that was unreachable and now passes counts as recovered too.
            c.kind = HostChange::Kind::recovered;
        } else if (host.state == Host::State::unreachable && last.state != Host::State::unreachable) {
            c.kind = HostChange::Kind::newly_unreachable;
        } else {
            continue;
        }
        out.hosts.push_back(std::move(c));
    }
    for (size_t i = 0; i < past.gone.size(); ++i) {
        HostChange c{HostChange::Kind::gone, past.gone[i], nullptr, std::nullopt, "", {}, "", {}};
        if (i < past.gone_reports.size()) {
            c.before = past.gone_reports[i].state;
            c.before_at = past.gone_reports[i].run_at;
        }
        out.hosts.push_back(std::move(c));
    }
    // Kinds sort in the order the enum declares them, which sets the order of the lines and the
    // page. changes_section also needs a kind's hosts to stand together.
    std::stable_sort(out.hosts.begin(), out.hosts.end(),
                     [](const HostChange& a, const HostChange& b) { return std::tie(a.kind, a.name) < std::tie(b.kind, b.name); });

    // The checks newly failing on two hosts or more, and the versions changed on them.
    std::map<std::string, std::vector<const HostChange*>> by_check;
    // The pointers kept here lead into out.hosts, so this must follow the last push_back and the
    // sort.
    for (const auto& c : out.hosts)
        for (const auto& key : c.newly_failed) by_check[key].push_back(&c);
    for (const auto& [check, changed] : by_check) {
        if (changed.size() < 2) continue;
        CheckBreak b{check, {}, {}};
        for (const HostChange* c : changed) {
            b.hosts.push_back(c->name);
            for (const auto& v : c->since_last_pass) {
                // Both versions must match to be counted together: two hosts going 22 to 23 and
                // one going 21 to 23 give two entries, counted 2 and 1.
                auto counted = std::find_if(b.versions.begin(), b.versions.end(), [&](const auto& e) { return e.first == v; });
                if (counted == b.versions.end()) b.versions.emplace_back(v, 1);
                else ++counted->second;
            }
        }
        std::sort(b.hosts.begin(), b.hosts.end());
        std::stable_sort(b.versions.begin(), b.versions.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
        out.breaks.push_back(std::move(b));
    }
    // Breaks with equally many hosts stay in the order of their check keys, which the map gave
    // them.
    std::stable_sort(out.breaks.begin(), out.breaks.end(),
                     [](const CheckBreak& a, const CheckBreak& b) { return a.hosts.size() > b.hosts.size(); });
    return out;
}

std::vector<std::string> change_lines(const Changes& changes)
{
    std::vector<std::string> lines;
    // Without an earlier run there is nothing to compare with, so even hosts marked new give no
    // line.
    if (!changes.previous_run_at) return lines;
    for (const auto& b : changes.breaks) {
        std::vector<std::string> versions;
        for (const auto& [v, n] : b.versions)
            versions.push_back(change_words(v) + " on " + std::to_string(n) + " of " + std::to_string(b.hosts.size()));
        lines.push_back(label("CHANGED") + b.check + " newly fails on " + hosts_word(b.hosts.size()) + ": " +
                        (versions.empty() ? "no version of the stack changed on them since their last pass" : listed(versions, "; ")));
    }
    for (const auto& c : changes.hosts) {
        const Host* now = c.host;
        switch (c.kind) {
        case HostChange::Kind::newly_failing:
        case HostChange::Kind::fails_more: {
            std::string what = now->state == Host::State::failed ? std::string("failed") : std::string(state_word(now->state)) + " (" + now->why + ")";
            if (!c.newly_failed.empty()) what += ", newly failing " + listed(c.newly_failed);
            lines.push_back(label(c.kind == HostChange::Kind::newly_failing ? "NEWLY FAILING" : "FAILS MORE") + c.name + ": " + what +
                            "; " + before_words(c) + "; " + versions_words(c));
            break;
        }
        case HostChange::Kind::recovered: lines.push_back(label("RECOVERED") + c.name + ": " + before_words(c)); break;
        case HostChange::Kind::newly_unreachable:
            lines.push_back(label("NEWLY UNREACHABLE") + c.name + ": " + now->why + "; " + before_words(c));
            break;
        case HostChange::Kind::new_host:
            lines.push_back(label("NEW HOST") + c.name + ": " + state_word(now->state) + ", not in the history");
            break;
        case HostChange::Kind::gone:
            lines.push_back(label("GONE") + c.name + ": not in this run; last seen in the run of " + c.before_at +
                            (c.before ? std::string(", ") + state_word(*c.before) : std::string()));
            break;
        }
    }
    return lines;
}

}  // namespace kit_fleet
