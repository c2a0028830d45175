// kit-fleet-bench: what a fleet run costs as the fleet grows (not part of CI; it asserts
// nothing about time). kit-fleet over N synthetic reports (its wall time and peak resident
// memory), and scripts/run-fleet's wall time for fleets of 1, 4, 8 ... hosts, each host a
// real SSH server of the benchmark's own on a loopback address (as the fleet test makes
// them), each running kit-check on a private virtual display. Prints one table.
//   kit-fleet-bench [--reports N] [--hosts 1,4,8] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "fleet_reports.h"
#include "ssh_hosts.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

struct Options {
    int reports = 1000;
    std::vector<int> hosts = {1, 4, 8};
    int runs = 3;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--reports") o.reports = std::stoi(v);
        else if (a == "--runs") o.runs = std::stoi(v);
        else if (a == "--hosts") {
            o.hosts.clear();
            std::istringstream in(v);
            for (std::string n; std::getline(in, n, ',');) o.hosts.push_back(std::stoi(n));
        } else {
            throw std::invalid_argument("unknown argument " + a);
        }
    }
    return o;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string fixed(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

// kit-fleet over `count` synthetic hosts, one in ten with failures: seconds and peak
// resident set (KiB) of each run.
void bench_pages(int count, int runs)
{
    kit::TempDir dir("kit-fleet-bench-pages");
    const std::string results = dir / "results";
    for (int i = 0; i < count; ++i) {
        kit::SyntheticReport r;
        r.host = "ws-" + std::to_string(i);
        if (i % 10 == 0) r.failed = {1, 8};
        const std::string folder = results + "/hosts/" + r.host;
        fs::create_directories(folder);
        kit::write_file(folder + "/report.json", kit::synthetic_report(r));
        kit::write_file(folder + "/index.html", "<!DOCTYPE html>");
    }
    std::vector<double> seconds, rss;
    for (int run = 0; run < runs; ++run) {
        const auto start = kit::Clock::now();
        const kit::RunResult r = kit::run({KIT_FLEET_PROGRAM, results}, std::chrono::seconds(300));
        seconds.push_back(Seconds(kit::Clock::now() - start).count());
        rss.push_back(static_cast<double>(r.status.usage.max_rss_kb) / 1024.0);
        if (r.status.code != 1) std::cerr << "kit-fleet ended with " << r.status.describe() << ": " << r.err << "\n";
    }
    std::cout << "| kit-fleet over " << count << " synthetic reports | " << fixed(median(seconds), 2) << " s (" << fixed(*std::min_element(seconds.begin(), seconds.end()), 2)
              << " to " << fixed(*std::max_element(seconds.begin(), seconds.end()), 2) << ") | " << fixed(median(rss), 1)
              << " MiB peak resident | index.html " << fs::file_size(results + "/index.html") / 1024 << " KiB, junit.xml "
              << fs::file_size(results + "/junit.xml") / 1024 << " KiB |\n";
}

// scripts/run-fleet over `count` loopback hosts: seconds of each run.
void bench_fleet(int count, int runs, const std::string& kit)
{
    std::vector<double> seconds;
    std::string failures;
    for (int run = 0; run < runs; ++run) {
        kit::TempDir dir("kit-fleet-bench-run");
        kit::SshHosts hosts(dir / "ssh");
        for (int i = 0; i < count; ++i) hosts.add("ws-" + std::to_string(i + 1), true, {{"kit_become", "false"}});
        kit::ChildOptions o;
        o.argv = {std::string(KIT_SOURCE_DIR) + "/scripts/run-fleet", "--kit", kit, "--out", dir / "results", hosts.write_inventory()};
        o.cwd = KIT_SOURCE_DIR;
        o.set_env = hosts.ansible_env();
        o.set_env["KIT_BUILD_DIR"] = KIT_BUILD_DIR;
        o.unset_env = {"DISPLAY", "PULSE_SERVER"};
        o.capture_stdout = true;
        o.hard_timeout = std::chrono::seconds(900);
        const auto start = kit::Clock::now();
        const kit::RunResult r = kit::run(o);
        seconds.push_back(Seconds(kit::Clock::now() - start).count());
        if (r.status.code != 0) failures += " run " + std::to_string(run + 1) + ": " + r.status.describe() + "\n" + r.out;
    }
    std::cout << "| scripts/run-fleet, " << count << (count == 1 ? " host" : " hosts") << " | " << fixed(median(seconds), 1) << " s ("
              << fixed(*std::min_element(seconds.begin(), seconds.end()), 1) << " to "
              << fixed(*std::max_element(seconds.begin(), seconds.end()), 1) << ") | " << fixed(median(seconds) / count, 1)
              << " s per host | " << (failures.empty() ? "every host passed" : "NOT every host passed") << " |\n";
    if (!failures.empty()) std::cerr << failures;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const Options o = parse(argc, argv);
        kit::TempDir kit_dir("kit-fleet-bench-kit");
        const std::string kit = kit_dir / "kit";
        kit::ChildOptions install;
        install.argv = {"cmake", "--install", KIT_BUILD_DIR, "--prefix", kit, "--strip"};
        install.set_env["KIT_BUNDLE_SDL"] = "none";
        const kit::RunResult installed = kit::run(install);
        if (installed.status.code != 0) throw std::runtime_error("cmake --install failed: " + installed.err);

        std::cout << "| what | median wall time (min to max of " << o.runs << " runs) | | |\n|---|---|---|---|\n" << std::flush;
        bench_pages(o.reports, o.runs);
        for (const int n : o.hosts) bench_fleet(n, o.runs, kit);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kit-fleet-bench: " << e.what() << "\n";
        return 2;
    }
}
