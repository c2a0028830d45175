// kit-fleet-bench: what a fleet run costs as the fleet grows (not part of CI; it asserts
// nothing about time). kit-fleet over N synthetic reports (its wall time and peak resident
// memory); the fleet page's size and the time headless Chromium takes to load and lay it
// out; and scripts/run-fleet's wall time for fleets of 1, 8, 32 ... hosts, each a host of
// its own (test_host.h: its own root, network namespace on the benchmark's LAN, SSH server
// and users, as the fleet tests make them; the controller inside the LAN), each running
// kit-check on a private virtual display: on hosts that do not hold the kit (fresh, or
// with the kit removed) and again on hosts that hold it, N runs each, each split into kit-check's own time on each host and the rest, the
// controller's share; the whole run's time beyond one host's run, and the controller's
// CPU time (scripts/run-fleet's whole process tree: ansible-playbook, its workers, SSH
// and kit-fleet) per host. And by simulation, fleets too large for real kit-checks here
// (--simulated 200): hosts of their own as above whose kit-check is a stand-in that
// takes 15 s and leaves a kept report. Every run reaches its hosts afresh, as a run on
// another day would: the SSH connections Ansible keeps open for a minute after a run
// are ended before the next. And the fleet's history (--nights 30 of --night-hosts
// 10000): kit-fleet --history over that many nightly runs of the synthetic fleet with
// changes planted now and then, the time to record each run, kit-fleet's time with the
// history against without on the last night, and the history file's size. Prints one
// table.
//   kit-fleet-bench [--reports 10000,20000] [--pages 1000,10000] [--hosts 1,8,32]
//                   [--simulated 200] [--nights 30] [--night-hosts 10000] [--runs N]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "figures.h"
#include "fleet_reports.h"
#include "headless_chromium.h"
#include "ssh_hosts.h"
#include "test_host.h"
#include "test_launch.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

struct Options {
    std::vector<int> reports = {10000, 20000};  // kit-fleet timed over fleets of these sizes
    std::vector<int> pages = {1000, 10000};   // the page measured in Chromium for these
    std::vector<int> hosts = {1, 8, 32};
    std::vector<int> simulated = {200};
    int nights = 30;         // nightly runs recorded in the fleet's history (0: none)
    int night_hosts = 10000;  // the fleet's hosts each night
    int runs = 3;
};

std::vector<int> numbers(const std::string& list)
{
    std::vector<int> out;
    std::istringstream in(list);
    for (std::string n; std::getline(in, n, ',');) out.push_back(std::stoi(n));
    return out;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--reports") o.reports = numbers(v);
        else if (a == "--pages") o.pages = numbers(v);
        else if (a == "--runs") o.runs = std::stoi(v);
        else if (a == "--hosts") o.hosts = numbers(v);
        else if (a == "--simulated") o.simulated = numbers(v);
        else if (a == "--nights") o.nights = std::stoi(v);
        else if (a == "--night-hosts") o.night_hosts = std::stoi(v);
        else throw std::invalid_argument("unknown argument " + a);
    }
    return o;
}

using kit::fixed;
using kit::median;

// "median (min to max)" of the figures.
std::string spread(std::vector<double> v, int decimals, const std::string& unit)
{
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    return fixed(median(v), decimals) + unit + " (" + fixed(v.front(), decimals) + " to " + fixed(v.back(), decimals) + ")";
}


std::string mib(const std::string& file)
{
    return fixed(static_cast<double>(fs::file_size(file)) / (1 << 20), 2) + " MiB";
}

std::string load_average()
{
    std::string line = kit::read_file("/proc/loadavg");
    return line.substr(0, line.find(' '));
}

// A synthetic fleet of `count` hosts in `results` (tests/support/fleet_reports.h: one in
// ten failed, one in a hundred unreachable, one in a hundred unreadable) and kit-fleet
// --times run `runs` times over it: seconds and peak resident set of each run, and where
// its time went as it says.
void bench_kit_fleet(const std::string& results, int count, int runs)
{
    std::vector<double> seconds, rss, list, read, files, parse, page, junit, page_save, junit_save, both;
    unsigned readers = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = kit::Clock::now();
        const kit::RunResult r = kit::run({KIT_FLEET_PROGRAM, "--times", results}, std::chrono::seconds(300));
        seconds.push_back(Seconds(kit::Clock::now() - start).count());
        rss.push_back(static_cast<double>(r.status.usage.max_rss_kb) / 1024.0);
        if (r.status.code != 1) std::cerr << "kit-fleet ended with " << r.status.describe() << ": " << r.err << "\n";
        size_t hosts = 0;
        double t[10] = {};
        if (std::sscanf(r.err.c_str(),
                        "kit-fleet: %zu hosts: listed in %lf s; read in %lf s by %u threads (%lf s reading files and %lf s "
                        "parsing them, summed over the threads); page %lf s and junit.xml %lf s, made at once and saved in "
                        "%lf s and %lf s, %lf s for both",
                        &hosts, &t[0], &t[1], &readers, &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8]) != 11) {
            std::cerr << "kit-fleet --times said: " << r.err << "\n";
            continue;
        }
        for (auto [figures, value] : {std::pair{&list, t[0]}, {&read, t[1]}, {&files, t[2]}, {&parse, t[3]}, {&page, t[4]},
                                      {&junit, t[5]}, {&page_save, t[6]}, {&junit_save, t[7]}, {&both, t[8]}})
            figures->push_back(value);
    }
    const double whole = median(seconds), own = median(list) + median(read) + median(both);
    std::cout << "| kit-fleet over " << count << " synthetic reports | " << spread(seconds, 2, " s") << " | "
              << fixed(median(rss), 1) << " MiB peak resident; index.html " << mib(results + "/index.html") << ", junit.xml "
              << mib(results + "/junit.xml") << "; listing the hosts " << fixed(median(list), 2) << " s, reading them "
              << fixed(median(read), 2) << " s on " << readers << " threads (the files " << fixed(median(files), 2)
              << " s, parsing " << fixed(median(parse), 2) << " s, summed over the threads), then the page ("
              << fixed(median(page), 2) << " s, saved in " << fixed(median(page_save), 2) << " s) and junit.xml ("
              << fixed(median(junit), 2) << " s on several threads, saved in " << fixed(median(junit_save), 2)
              << " s) at once, " << fixed(median(both), 2) << " s for both; the process's start and end "
              << fixed(std::max(0.0, whole - own), 2) << " s |\n"
              << std::flush;
}

// Night `n` (1 to 31) of a synthetic fleet of `hosts`, with changes planted now and then:
// on night 10 an update of Mesa reaches a tenth of the hosts and breaks a check on them,
// which passes again from night 11 (the update stays); on night 15 a hundred hosts are
// not reached; from night 20 a hundred new hosts join; from night 25 a hundred are gone.
constexpr int kNewHosts = 100;
int night_hosts(int n, int hosts)
{
    return hosts + (n >= 20 ? kNewHosts : 0);
}
test_support::SyntheticRun night(int n, int hosts)
{
    test_support::SyntheticRun r;
    r.id = "night-" + std::to_string(n);
    char at[32];
    std::snprintf(at, sizeof at, "2027-01-%02dT03:00:00Z", n);
    r.checked_at = at;
    for (int i = hosts / 2; n == 15 && i < hosts / 2 + 100; ++i) r.unreachable.insert(i);
    for (int i = hosts - 100; n >= 25 && i < hosts; ++i) r.gone.insert(i);
    r.plant = [n](int host, test_support::SyntheticReport& report) {
        if (n < 10 || host % 10 != 3) return;
        report.mesa_version = "23.0.1-1";
        if (n == 10) report.failed.insert(0);
    };
    return r;
}

// What kit-fleet --times says of the history: reading it, comparing, recording.
struct HistoryTimes {
    double view_s = 0, compare_s = 0, record_s = 0;
};
std::optional<HistoryTimes> history_times(const std::string& err)
{
    HistoryTimes t;
    const auto at = err.find("kit-fleet: history: ");
    if (at == std::string::npos ||
        std::sscanf(err.c_str() + at, "kit-fleet: history: read in %lf s, compared in %lf s, the run recorded in %lf s",
                    &t.view_s, &t.compare_s, &t.record_s) != 3)
        return std::nullopt;
    return t;
}

// kit-fleet --history over `nights` nightly runs of `hosts` synthetic hosts, each in a
// results folder of its own written anew: each night's time to record the run; then the
// last night again, `runs` times with the history as it stood before it (a copy) and
// `runs` times without; and the file's size after every night was recorded.
void bench_history(int nights, int hosts, int runs)
{
    kit::TempDir dir("kit-fleet-bench-history");
    const std::string db = dir / "fleet-history.sqlite", before_last = dir / "before-last.sqlite", results = dir / "results";
    std::vector<double> record, view, compare, wall_with, wall_without;
    auto fleet = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {KIT_FLEET_PROGRAM, "--times"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto start = kit::Clock::now();
        const kit::RunResult r = kit::run(argv, std::chrono::seconds(300));
        if (r.status.code != 1) std::cerr << "kit-fleet ended with " << r.status.describe() << ": " << r.err << "\n";
        return std::pair{r, Seconds(kit::Clock::now() - start).count()};
    };
    for (int n = 1; n <= nights; ++n) {
        fs::remove_all(results);
        test_support::write_synthetic_fleet(results, night_hosts(n, hosts), night(n, hosts));
        if (n == nights) fs::copy_file(db, before_last, fs::copy_options::overwrite_existing);
        const auto [r, wall] = fleet({"--history", db, results});
        const auto t = history_times(r.err);
        if (!t) {
            std::cerr << "kit-fleet --times said: " << r.err << "\n";
            continue;
        }
        record.push_back(t->record_s);
        view.push_back(t->view_s);
        compare.push_back(t->compare_s);
        if (n == nights) wall_with.push_back(wall);
    }
    const double size_mb = static_cast<double>(fs::file_size(db)) / 1e6;
    // The last night again: with the history as it stood before it, and without.
    for (int run = 0; run < runs; ++run) {
        const std::string again = dir / "again.sqlite";
        fs::copy_file(before_last, again, fs::copy_options::overwrite_existing);
        if (run > 0) wall_with.push_back(fleet({"--history", again, results}).second);
        wall_without.push_back(fleet({results}).second);
    }
    const double worst = record.empty() ? 0 : *std::max_element(record.begin(), record.end());
    const double ratio = median(wall_with) / median(wall_without);
    std::cout << "| the history: recording one night's run of " << hosts << " hosts, each of " << nights << " nights | "
              << spread(record, 2, " s") << " | worst " << fixed(worst, 2) << " s (goal: under 2 s); before it, reading the "
              << "history " << spread(view, 2, " s") << " and comparing " << spread(compare, 2, " s")
              << "; recorded on a thread of its own while the page is made |\n"
              << "| kit-fleet over night " << nights << " with the history, against without | with "
              << spread(wall_with, 2, " s") << ", without " << spread(wall_without, 2, " s") << " | " << fixed(ratio, 2)
              << " times (goal: under 1.5) |\n"
              << "| the history file after " << nights << " nights | " << fixed(size_mb, 1) << " MB | goal: under 200 MB |\n"
              << std::flush;
}

// Chromium's time from giving a frame the page to its load event, and to the page laid
// out whole (reading the body's height forces the layout), as the page's own clock says.
const char* const kLoadProbe = R"(<!DOCTYPE html>
<html><body><pre id="result"></pre>
<script>
var start = performance.now();
var frame = document.createElement('iframe');
frame.width = 1600;
frame.height = 900;
frame.addEventListener('load', function () {
  var loaded = performance.now();
  var height = frame.contentDocument.body.scrollHeight;
  var laid_out = performance.now();
  document.getElementById('result').textContent =
    'loaded\t' + (loaded - start) + '\nlaid_out\t' + (laid_out - start) + '\nheight\t' + height;
});
frame.src = 'PAGE';
document.body.appendChild(frame);
</script></body></html>
)";

void bench_page(const std::string& results, int count, int runs)
{
    std::vector<double> loaded, laid_out;
    std::string height, errors;
    for (int run = 0; run < runs; ++run) {
        kit::TempDir dir("kit-fleet-bench-chromium");
        std::istringstream in(test_support::probe_in_browser(kLoadProbe, results + "/index.html", dir.path(), std::chrono::seconds(300)));
        for (std::string line; std::getline(in, line);) {
            const auto f = test_support::fields(line);
            if (f.size() == 2 && f[0] == "loaded") loaded.push_back(std::stod(f[1]) / 1000);
            else if (f.size() == 2 && f[0] == "laid_out") laid_out.push_back(std::stod(f[1]) / 1000);
            else if (f.size() == 2 && f[0] == "height") height = f[1];
            else errors += line + "\n";
        }
    }
    std::cout << "| the page for " << count << " hosts in headless Chromium | loaded " << spread(loaded, 2, " s") << ", laid out "
              << spread(laid_out, 2, " s") << " | index.html " << mib(results + "/index.html") << ", " << height
              << " pixels high |\n"
              << std::flush;
    if (!errors.empty()) std::cerr << "Chromium on the page for " << count << " hosts: " << errors;
}

// The kit folder the hosts get, its kit-check wrapped so that each host's copy writes
// its start and end (seconds since the epoch) to kit-check-times in the folder above the
// kit (/var/tmp on the host), leaving the kit folder as it was sent.
void time_kit_check(const std::string& kit)
{
    fs::rename(kit + "/kit-check", kit + "/kit-check.real");
    kit::write_file(kit + "/kit-check", "#!/bin/sh\n"
                                        "here=$(dirname \"$0\")\n"
                                        "start=$(date +%s.%N)\n"
                                        "\"$here/kit-check.real\" \"$@\"\n"
                                        "status=$?\n"
                                        "echo \"$start $(date +%s.%N)\" > \"$here/../kit-check-times\"\n"
                                        "exit $status\n");
    fs::permissions(kit + "/kit-check", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
}

// Now, in seconds since the epoch (as date +%s.%N says it on the hosts, all this machine).
double epoch_now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What runs of scripts/run-fleet took: the wall time of each; for each host, kit-check's
// own time there and the rest of the run, the controller's share, split into run-fleet's
// own steps before the playbook (its packages, the build), the playbook's steps before
// kit-check started on the host and after it ended, and kit-fleet after the playbook.
struct FleetRuns {
    std::vector<double> wall, own, share, setup, before, after, page;
    std::vector<double> cpu;      // the controller's CPU seconds for the whole run
    std::string failures;
    long peak_tasks = 0;          // the machine's most processes and threads at once (each takes a PID)
    double low_available = 1e18;  // the least memory available meanwhile, in GiB
};

// The machine's processes and threads now (the loadavg's "running/total"'s total), each
// of which holds a PID, and its available memory in GiB. The machine is shared: these
// are everyone's.
long tasks_now()
{
    const std::string line = kit::read_file("/proc/loadavg");
    const size_t slash = line.find('/');
    return slash == std::string::npos ? 0 : std::atol(line.c_str() + slash + 1);
}
double available_gib()
{
    std::istringstream in(kit::read_file("/proc/meminfo"));
    for (std::string key; in >> key;) {
        long kib = 0;
        in >> kib;
        if (key == "MemAvailable:") return static_cast<double>(kib) / (1 << 20);
        in.ignore(64, '\n');
    }
    return 0;
}

// Where the wrapped kit-check writes its times on a host (the playbook's kit_dir is
// /var/tmp/media-kit there).
constexpr const char* kTimesOnHost = "/var/tmp/kit-check-times";
constexpr const char* kKitOnHost = "/var/tmp/media-kit";

void run_fleet(test_support::SshHosts& hosts, const test_support::TestLan& lan, const std::string& kit, const std::string& results, FleetRuns& runs)
{
    kit::ChildOptions o;
    o.argv = lan.inside({std::string(KIT_SOURCE_DIR) + "/scripts/run-fleet", "--kit", kit, "--out", results, hosts.write_inventory()});
    o.cwd = KIT_SOURCE_DIR;
    o.set_env = hosts.ansible_env();
    o.set_env["KIT_BUILD_DIR"] = KIT_BUILD_DIR;
    o.unset_env = {"DISPLAY", "PULSE_SERVER"};
    o.capture_stdout = true;
    o.hard_timeout = std::chrono::seconds(900);
    for (const auto& h : hosts.hosts()) h->own->run({"rm", "-f", kTimesOnHost}, std::chrono::seconds(10));
    const double start = epoch_now();
    kit::Child fleet(o);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            runs.peak_tasks = std::max(runs.peak_tasks, tasks_now());
            runs.low_available = std::min(runs.low_available, available_gib());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const auto since_start = [&](std::optional<kit::Clock::time_point> at) {
        return at ? Seconds(*at - fleet.started_at()).count() : 0.0;
    };
    const double playbook_from = since_start(fleet.wait_for_stderr("run-fleet: checking the hosts", o.hard_timeout));
    const double playbook_to = since_start(fleet.wait_for_stderr("run-fleet: ansible-playbook ended", o.hard_timeout));
    const kit::ExitStatus status = *fleet.wait_exit(o.hard_timeout + std::chrono::seconds(10));
    done = true;
    sampler.join();
    hosts.end_connections();
    const double wall = Seconds(status.ended_at - fleet.started_at()).count();
    runs.wall.push_back(wall);
    runs.cpu.push_back(status.usage.user_s + status.usage.system_s);
    runs.setup.push_back(playbook_from);
    runs.page.push_back(wall - playbook_to);
    if (status.code != 0) runs.failures += status.describe() + "\n" + fleet.stdout_text();
    for (const auto& h : hosts.hosts()) {
        std::istringstream times(h->own->run({"cat", kTimesOnHost}, std::chrono::seconds(10)).out);
        double from = 0, to = 0;
        if (!(times >> from >> to)) {
            runs.failures += "no kit-check times from " + h->name + "\n";
            continue;
        }
        runs.own.push_back(to - from);
        runs.share.push_back(wall - (to - from));
        runs.before.push_back(from - start - playbook_from);
        runs.after.push_back(playbook_to - (to - start));
    }
}

// Removes the kit folder from every host, so that the next run is a first run again.
void forget_kit(const test_support::SshHosts& hosts)
{
    for (const auto& h : hosts.hosts()) h->own->run({"rm", "-rf", kKitOnHost}, std::chrono::seconds(30));
}

// The goals a fleet run is held to, and the figures of the run in waves they were set
// against (16 forks, each host's kit-check collected right after its start).
constexpr double kCpuGoal = 1.0;  // the controller's CPU seconds per host
struct FleetGoal {
    double times;     // the whole run against one host's, at most
    const char* was;  // the run in waves, or "" where it was not measured
};
FleetGoal goal_for(size_t hosts, bool simulated)
{
    if (simulated) return {3.0, ""};
    if (hosts == 32) return {1.5, "35.3 s against 16.2 s, 2.18×, in waves"};
    return {0, ""};
}

// `one_host`: the whole run's median time against one host, the same way (0: not measured).
void print_fleet(const std::string& what, const FleetRuns& r, double one_host, size_t hosts, bool simulated = false)
{
    const FleetGoal goal = goal_for(hosts, simulated);
    const double cpu = median(r.cpu) / static_cast<double>(hosts);
    std::cout << "| " << what << " | " << spread(r.wall, 1, " s") << " | ";
    if (one_host > 0) {
        const double times = median(r.wall) / one_host;
        std::cout << fixed(times, 2) << " times the run against one host (" << fixed(median(r.wall) - one_host, 1)
                  << " s beyond it)";
        if (goal.times > 0)
            std::cout << ", goal at most " << fixed(goal.times, 1) << "×: " << (times <= goal.times ? "met" : "NOT met");
        if (*goal.was) std::cout << " (" << goal.was << ")";
        std::cout << "; ";
    }
    // One host's run carries the run's own cost (ansible-playbook's start, packing the kit,
    // kit-fleet) alone: the goal is a fleet's.
    std::cout << "the controller's CPU " << fixed(cpu, 2) << " s per host (" << fixed(median(r.cpu), 1) << " s in all)";
    if (hosts > 1) std::cout << ", goal at most " << fixed(kCpuGoal, 1) << " s: " << (cpu <= kCpuGoal ? "met" : "NOT met");
    std::cout << "; ";
    std::cout << "kit-check's own time on a host " << spread(r.own, 1, " s")
              << "; the controller's share of a host " << spread(r.share, 1, " s") << ": run-fleet's setup "
              << fixed(median(r.setup), 1) << " s, the playbook " << fixed(median(r.before), 1) << " s before kit-check and "
              << fixed(median(r.after), 1) << " s after it, kit-fleet " << fixed(median(r.page), 1) << " s; "
              << "the machine's peak " << r.peak_tasks << " processes and threads (PIDs), memory available down to "
              << fixed(r.low_available, 1) << " GiB; "
              << (r.failures.empty() ? "every host passed" : "NOT every host passed") << " |\n"
              << std::flush;
    if (!r.failures.empty()) std::cerr << what << ":\n" << r.failures;
}

// The whole run's median time against one host: first, and again.
struct OneHost {
    double first = 0, again = 0;
};

// scripts/run-fleet over `count` hosts of their own: `runs` times on hosts that do not
// hold the kit (removed from them before each run), then `runs` times again on hosts
// that hold it. A run against one host is kept in
// `one_host`, for the larger fleets' runs to be set against.
void bench_fleet(int count, int runs, const std::string& kit, OneHost& one_host)
{
    kit::TempDir dir("kit-fleet-bench-run");
    test_support::TestLan lan(std::chrono::minutes(60));
    std::vector<std::unique_ptr<test_support::TestHost>> own;
    test_support::SshHosts hosts(dir / "ssh");
    // kit_desktop stays auto, the default, so its search for a session is measured too
    // (on a host of its own there is none).
    for (int i = 0; i < count; ++i) {
        test_support::TestHost::Options options;
        options.lan = &lan;
        options.hard_timeout = std::chrono::minutes(60);
        own.push_back(std::make_unique<test_support::TestHost>(options));
        hosts.add("ws-" + std::to_string(i + 1), *own.back(), true, {{"kit_become", "false"}});
    }
    const std::string name = "scripts/run-fleet, " + std::to_string(count) + (count == 1 ? " host" : " hosts");
    FleetRuns first, again;
    for (int run = 0; run < runs; ++run) {
        forget_kit(hosts);
        run_fleet(hosts, lan, kit, dir / ("results-first-" + std::to_string(run + 1)), first);
    }
    if (count == 1) one_host.first = median(first.wall);
    print_fleet(name + ", first run", first, count == 1 ? 0 : one_host.first, static_cast<size_t>(count));
    for (int run = 0; run < runs; ++run) run_fleet(hosts, lan, kit, dir / ("results-" + std::to_string(run + 1)), again);
    if (count == 1) one_host.again = median(again.wall);
    print_fleet(name + ", run again", again, count == 1 ? 0 : one_host.again, static_cast<size_t>(count));
}

// A kit folder whose kit-check is a stand-in: it says it is at cube_demo, takes 15 s and
// leaves a kept report (a report.json of a working kit, its page) in its report folder,
// noting its start and end as the wrapped kit-check does.
constexpr int kStandInSeconds = 15;
void stand_in_kit(const std::string& kit)
{
    fs::create_directories(kit + "/kept-report");
    kit::write_file(kit + "/kept-report/report.json", test_support::synthetic_report({}));
    kit::write_file(kit + "/kept-report/index.html", "<!DOCTYPE html><title>kept report</title>\n");
    kit::write_file(kit + "/kit-check", "#!/bin/sh\n"
                                        "# kit-check --report DIR --progress FILE ...\n"
                                        "here=$(dirname \"$0\")\n"
                                        "start=$(date +%s.%N)\n"
                                        "echo cube_demo >\"$4\"\n"
                                        "sleep " + std::to_string(kStandInSeconds) + "\n"
                                        "mkdir -p \"$2\" && cp \"$here\"/kept-report/* \"$2\"/\n"
                                        "echo \"$start $(date +%s.%N)\" > \"$here/../kit-check-times\"\n");
    fs::permissions(kit + "/kit-check", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
}

// scripts/run-fleet over one simulated host, then over the `count` - 1 others, `runs`
// times: on hosts that do not hold the kit, then again on hosts that hold it.
void bench_simulated(int count, int runs, const std::string& kit)
{
    kit::TempDir dir("kit-fleet-bench-sim");
    test_support::TestLan lan(std::chrono::minutes(60));
    std::vector<std::unique_ptr<test_support::TestHost>> own;
    test_support::SshHosts one(dir / "ssh-one"), all(dir / "ssh-all");
    const auto made = kit::Clock::now();
    for (int i = 0; i < count; ++i) {
        test_support::TestHost::Options options;
        options.lan = &lan;
        options.hard_timeout = std::chrono::minutes(60);
        own.push_back(std::make_unique<test_support::TestHost>(options));
        const std::map<std::string, std::string> vars = {{"kit_become", "false"}, {"kit_install_packages", "false"}};
        (i == 0 ? one : all).add("sim-" + std::to_string(i + 1), *own.back(), true, vars);
    }
    std::cerr << count << " simulated hosts made in " << fixed(Seconds(kit::Clock::now() - made).count(), 0) << " s\n";
    // On hosts that do not hold the kit (each run after the kit is removed from them), then
    // again on hosts that hold it; each run of the fleet right after the run over one host.
    for (const auto& [round, folder] : {std::pair{"first run", "first"}, {"run again", "again"}}) {
        FleetRuns single, fleet;
        for (int run = 0; run < runs; ++run) {
            const std::string suffix = std::string(folder) + "-" + std::to_string(run + 1);
            if (std::string(folder) == "first") {
                forget_kit(one);
                forget_kit(all);
            }
            run_fleet(one, lan, kit, dir / ("results-one-" + suffix), single);
            run_fleet(all, lan, kit, dir / ("results-all-" + suffix), fleet);
        }
        print_fleet("scripts/run-fleet, 1 simulated host (a " + std::to_string(kStandInSeconds) + " s stand-in kit-check), " + round,
                    single, 0, 1);
        print_fleet("scripts/run-fleet, " + std::to_string(count - 1) + " simulated hosts, " + round, fleet, median(single.wall),
                    static_cast<size_t>(count - 1), true);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options o = parse(argc, argv);
        if (!o.hosts.empty() && geteuid() != 0)
            throw std::runtime_error("the fleet runs need root: each host is one of its own (namespaces, a bridge)");
        kit::TempDir kit_dir("kit-fleet-bench-kit");
        const std::string kit = kit_dir / "kit";
        const kit::RunResult installed = test_support::install_kit(kit, test_support::KitSdl::system, /*stripped=*/true);
        if (installed.status.code != 0) throw std::runtime_error("cmake --install failed: " + installed.err);
        time_kit_check(kit);

        std::cout << "Load average at the start (this machine is shared): " << load_average() << "\n\n"
                  << "| what | median (min to max of " << o.runs << " runs) | |\n|---|---|---|\n"
                  << std::flush;
        std::vector<int> sizes = o.reports;
        sizes.insert(sizes.end(), o.pages.begin(), o.pages.end());
        std::sort(sizes.begin(), sizes.end());
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        for (const int n : sizes) {
            kit::TempDir dir("kit-fleet-bench-pages");
            const std::string results = dir / "results";
            test_support::write_synthetic_fleet(results, n);
            const bool timed = std::count(o.reports.begin(), o.reports.end(), n) > 0;
            bench_kit_fleet(results, n, timed ? o.runs : 1);
            if (std::count(o.pages.begin(), o.pages.end(), n)) bench_page(results, n, o.runs);
        }
        if (o.nights > 0) bench_history(o.nights, o.night_hosts, o.runs);
        OneHost one_host;
        for (const int n : o.hosts) bench_fleet(n, o.runs, kit, one_host);
        if (!o.simulated.empty()) {
            kit::TempDir sim_dir("kit-fleet-bench-sim-kit");
            stand_in_kit(sim_dir / "kit");
            for (const int n : o.simulated) bench_simulated(n + 1, o.runs, sim_dir / "kit");
        }
        std::cout << "\nLoad average at the end: " << load_average() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kit-fleet-bench: " << e.what() << "\n";
        return 2;
    }
}
