// What kit-fleet makes of a run beside the history's runs before it: each host compared
// with its own last recorded report (newly failing, failing more, recovered, newly
// unreachable, new, gone), a check newly failing on several hosts at once as one break
// with the versions changed on them since their last pass, counted, and the lines
// kit-fleet prints for them. Fleets and histories are built here, as the reader and the
// history would fill them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "changes.h"

namespace {

using namespace kit_fleet;
using report_format::Result;
using State = Host::State;
using Packages = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kChecks = {"cube.turns", "cube.window", "wav.played"};
const std::string kOldMesa = "22.3.6-1+deb12u1", kNewMesa = "23.0.1-1";
constexpr const char* kYesterday = "2027-01-03T03:00:00Z";
constexpr const char* kLastWeek = "2026-12-28T03:00:00Z";

// The stack a host ran: Mesa's DRI driver at `mesa`, SDL fixed, the kernel at `kernel`.
Packages stack(const std::string& mesa = kOldMesa, const std::string& kernel = "6.1.0-18-amd64")
{
    Packages p = {{"kernel", kernel}, {"libsdl2-2.0-0:amd64", "2.26.5+dfsg-1"}};
    if (!mesa.empty()) p.insert(p.begin() + 1, {"libgl1-mesa-dri:amd64", mesa});
    return p;
}

// A host of this run: passed, or failing the checks named; unreachable and without a
// report with their reasons.
Host host(const std::string& name, State state, const std::set<std::string>& failing = {}, const Packages& packages = stack())
{
    Host h;
    h.name = name;
    h.state = state;
    if (state == State::unreachable) h.why = "ssh: connect to host " + name + " port 22: No route to host";
    if (state == State::no_report) h.why = "kit-check: no cube_demo in the kit folder";
    if (state != State::passed && state != State::failed) return h;
    for (const auto& key : kChecks) {
        report_format::CheckResult c;
        c.id = key;
        c.result = failing.count(key) ? Result::failed : Result::passed;
        h.checks.push_back(c);
    }
    h.stack_known = true;
    for (const auto& [package, version] : packages) {
        if (package == "kernel") h.stack.kernel_release = version;
        else h.stack.parts.push_back({"opengl_driver", "/usr/lib/some.so", package, version, ""});
    }
    return h;
}

PastReport report(const char* at, State state, const std::set<std::string>& failing = {}, const Packages& packages = stack())
{
    PastReport r;
    r.run_at = at;
    r.state = state;
    if (state != State::passed && state != State::failed) return r;
    for (const auto& key : kChecks) r.checks.emplace_back(key, failing.count(key) ? Result::failed : Result::passed);
    r.packages = packages;
    return r;
}

// What the history holds of a host: its last report and, when given, its last pass.
HostPast past(const std::string& name, const PastReport& last, std::optional<PastReport> last_pass = std::nullopt)
{
    HostPast p;
    p.name = name;
    p.last = last;
    p.last_pass = last.state == State::passed && !last_pass ? last : last_pass;
    p.strip = {last.state};
    return p;
}

HistoryView view(std::vector<HostPast> hosts, std::vector<std::string> gone = {})
{
    HistoryView v;
    v.previous_run_at = kYesterday;
    v.strip_runs_at = {kYesterday};
    v.hosts = std::move(hosts);
    for (const auto& name : gone) {
        v.gone.push_back(name);
        v.gone_reports.push_back(report(kYesterday, State::passed));
    }
    return v;
}

Fleet fleet(std::vector<Host> hosts)
{
    Fleet f;
    f.hosts = std::move(hosts);
    return f;
}

// Each kind of change, and what is none: the lines kit-fleet prints say the kind, the
// host, its checks and versions, in the order of the kinds, by name.
TEST(FleetChanges, EachKindOfChangeIsOneLineOfItsKind)
{
    const std::string passed_then = "passed in the run of " + std::string(kYesterday);
    struct Case {
        const char* what;
        std::vector<Host> now;
        HistoryView before;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"nothing changed",
         {host("a", State::passed), host("b", State::failed, {"cube.turns"})},
         view({past("a", report(kYesterday, State::passed)), past("b", report(kYesterday, State::failed, {"cube.turns"}))}),
         {}},
        {"newly failing after Mesa's update",
         {host("a", State::failed, {"cube.turns"}, stack(kNewMesa))},
         view({past("a", report(kYesterday, State::passed))}),
         {"NEWLY FAILING a: failed, newly failing cube.turns; " + passed_then + "; since its last pass (" + kYesterday +
          "): libgl1-mesa-dri " + kOldMesa + " \u2192 " + kNewMesa}},
        {"newly without a report, after being unreachable, its last pass a week ago",
         {host("a", State::no_report)},
         view({past("a", report(kYesterday, State::unreachable), report(kLastWeek, State::passed))}),
         {"NEWLY FAILING a: no report (kit-check: no cube_demo in the kit folder); unreachable in the run of " +
          std::string(kYesterday) + "; last passed in the run of " + kLastWeek}},
        {"newly failing, its last pass from a report without the stack's versions",
         {host("a", State::failed, {"cube.turns"}, stack(kNewMesa))},
         view({past("a", report(kYesterday, State::passed, {}, {}))}),
         {"NEWLY FAILING a: failed, newly failing cube.turns; " + passed_then + "; since its last pass (" + kYesterday +
          "): versions not known, its report then named none"}},
        {"fails more, with no pass recorded",
         {host("a", State::failed, {"cube.turns", "wav.played"})},
         view({past("a", report(kYesterday, State::failed, {"cube.turns"}))}),
         {"FAILS MORE  a: failed, newly failing wav.played; failed in the run of " + std::string(kYesterday) + "; no pass recorded"}},
        {"fails less: no change", {host("a", State::failed, {"cube.turns"})},
         view({past("a", report(kYesterday, State::failed, {"cube.turns", "wav.played"}))}), {}},
        {"recovered, newly unreachable, new and gone, by kind",
         {host("b", State::unreachable), host("c", State::passed), host("d", State::passed), host("e", State::unreachable)},
         view({past("b", report(kYesterday, State::failed, {"cube.turns"})), past("c", report(kYesterday, State::no_report)),
               past("e", report(kYesterday, State::unreachable))},
              {"a"}),
         {"RECOVERED   c: no report in the run of " + std::string(kYesterday),
          "NEWLY UNREACHABLE b: ssh: connect to host b port 22: No route to host; failed in the run of " + std::string(kYesterday),
          "NEW HOST    d: passed, not in the history",
          "GONE        a: not in this run; last seen in the run of " + std::string(kYesterday) + ", passed"}},
        {"a package added, one removed, the kernel",
         {host("a", State::failed, {"cube.window"}, {{"kernel", "6.1.0-20-amd64"}, {"libnew:amd64", "1.2"}, {"libsdl2-2.0-0:amd64", "2.26.5+dfsg-1"}})},
         view({past("a", report(kYesterday, State::passed))}),
         {"NEWLY FAILING a: failed, newly failing cube.window; " + passed_then + "; since its last pass (" + kYesterday +
          "): kernel 6.1.0-18-amd64 \u2192 6.1.0-20-amd64; libgl1-mesa-dri " + kOldMesa + " removed; libnew 1.2 added"}},
    };
    for (const Case& c : cases) {
        const Fleet f = fleet(c.now);
        EXPECT_EQ(change_lines(compare(f, c.before)), c.lines) << c.what;
    }
}

// A check newly failing on several hosts at once is one break, its hosts by name and the
// versions changed on them since their last pass counted, the most first; a host whose
// last pass was before a kernel update counts that too. A check newly failing on one host
// is no break.
TEST(FleetChanges, ACheckNewlyFailingOnSeveralHostsIsOneBreakWithTheVersionsCounted)
{
    std::vector<Host> now;
    std::vector<HostPast> before;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "ws-" + std::to_string(i);
        const std::string kernel = i < 3 ? "6.1.0-20-amd64" : "6.1.0-18-amd64";
        now.push_back(host(name, State::failed, {"cube.turns"}, stack(kNewMesa, kernel)));
        before.push_back(past(name, report(kYesterday, State::passed)));
    }
    now.push_back(host("ws-lone", State::failed, {"wav.played"}));
    before.push_back(past("ws-lone", report(kYesterday, State::passed)));
    // Failing it already: not newly, so not in the break.
    now.push_back(host("ws-old", State::failed, {"cube.turns"}, stack(kNewMesa)));
    before.push_back(past("ws-old", report(kYesterday, State::failed, {"cube.turns"})));
    const Fleet f = fleet(now);
    const Changes changes = compare(f, view(before));

    ASSERT_EQ(changes.breaks.size(), 1u);
    const CheckBreak& b = changes.breaks[0];
    EXPECT_EQ(b.check, "cube.turns");
    ASSERT_EQ(b.hosts.size(), 12u);
    EXPECT_EQ(b.hosts.front(), "ws-0");
    EXPECT_EQ(b.hosts.back(), "ws-9");  // by name
    ASSERT_EQ(b.versions.size(), 2u);
    EXPECT_EQ(b.versions[0], (std::pair<VersionChange, size_t>{{"libgl1-mesa-dri:amd64", kOldMesa, kNewMesa}, 12}));
    EXPECT_EQ(b.versions[1], (std::pair<VersionChange, size_t>{{"kernel", "6.1.0-18-amd64", "6.1.0-20-amd64"}, 3}));
    const auto lines = change_lines(changes);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "CHANGED     cube.turns newly fails on 12 hosts: libgl1-mesa-dri " + kOldMesa + " \u2192 " + kNewMesa +
                            " on 12 of 12; kernel 6.1.0-18-amd64 \u2192 6.1.0-20-amd64 on 3 of 12");
    EXPECT_EQ(lines.size(), 1u + 13u) << "the break, and each newly failing host";
}

// The strip: the history's runs before this one, oldest first, and this run last; a host
// not in a run has no state there, a new host none but now's.
TEST(FleetChanges, EachHostsStripIsItsLastRunsThisOneLast)
{
    HistoryView v = view({past("a", report(kYesterday, State::passed))});
    v.strip_runs_at = {kLastWeek, kYesterday};
    v.hosts[0].strip = {std::nullopt, State::failed};
    const Fleet f = fleet({host("a", State::passed), host("b", State::failed, {"cube.turns"})});
    const Changes changes = compare(f, v);
    EXPECT_EQ(changes.strip_runs_at, (std::vector<std::string>{kLastWeek, kYesterday, "now"}));
    using Strip = std::vector<std::optional<State>>;
    ASSERT_EQ(changes.strips.size(), 2u);
    EXPECT_EQ(changes.strips[0], (std::pair<std::string, Strip>{"a", {std::nullopt, State::failed, State::passed}}));
    EXPECT_EQ(changes.strips[1], (std::pair<std::string, Strip>{"b", {std::nullopt, std::nullopt, State::failed}}));
}

// A history with no earlier run: every host is new, and there are no lines to print.
TEST(FleetChanges, AHistoryWithoutAnEarlierRunHasEveryHostNewAndNoLines)
{
    const Fleet f = fleet({host("a", State::passed), host("b", State::unreachable)});
    const Changes changes = compare(f, HistoryView{});
    EXPECT_TRUE(changes.has_history);
    EXPECT_FALSE(changes.previous_run_at);
    ASSERT_EQ(changes.hosts.size(), 2u);
    for (const auto& c : changes.hosts) EXPECT_EQ(c.kind, HostChange::Kind::new_host) << c.name;
    EXPECT_TRUE(change_lines(changes).empty());
}

}  // namespace
