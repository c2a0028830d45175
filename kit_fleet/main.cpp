// kit-fleet: one page for a fleet's kit-check reports. Reads the results folder the fleet
// playbook fills (hosts/NAME/ for each host: its report folder and the playbook's record
// of the run), and writes index.html (the counts; a row for each host that failed or
// left no readable report, hosts with failures first, its failed checks listed and the
// rest folded, each linking to that host's report, the machines' renderers, SDL implementations and sound
// servers side by side; the hosts that could not be reached; the hosts that passed, a
// row per kind of machine with their names) and junit.xml (a test suite per host) at the
// top of that folder.
// Prints a line per host; exits 0 when every host passed, 1 when one did not, 2 when
// the page could not be made. With --times, says on standard error where the time went.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <stdexcept>

#include "fleet.h"
#include "fleet_pages.h"
#include "hosts.h"

namespace kit_fleet {

namespace {

const char* const kUsage =
    "usage: kit-fleet [--times] RESULTS\n"
    "  RESULTS  the fleet's results folder: hosts/NAME/ holds each host's report folder\n"
    "           (report.json beside index.html) and the playbook's fleet-run.json\n"
    "  --times  say on standard error where the time went: listing the hosts, reading\n"
    "           their folders (the files, and parsing them), the page, junit.xml, writing\n"
    "  -h, --help  print this help and exit\n"
    "Writes RESULTS/index.html and RESULTS/junit.xml.\n"
    "Exit status: 0 when every host passed, 1 when one did not, 2 when nothing could be written.\n";

// Written beside the final name and renamed over it, so a link in its place is replaced,
// not followed, and a reader never sees half a page.
void save(const std::filesystem::path& file, const std::string& text)
{
    const std::filesystem::path part = file.string() + ".part";
    std::filesystem::remove(part);
    {
        std::ofstream out(part, std::ios::binary);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + part.string());
    }
    std::filesystem::rename(part, file);
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point& mark)
{
    const auto now = Clock::now();
    const double s = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return s;
}

// Makes a file's text and saves it, saying how long each took.
struct FileTimes {
    double make_s = 0, save_s = 0;
};
template <typename Make>
FileTimes make_and_save(const std::filesystem::path& file, const Make& make)
{
    FileTimes m;
    auto mark = Clock::now();
    const std::string text = make();
    m.make_s = seconds_since(mark);
    save(file, text);
    m.save_s = seconds_since(mark);
    return m;
}

int run(const std::string& results, bool times)
{
    const auto start = Clock::now();
    auto mark = start;
    ReadTimes read;
    const Fleet fleet = read_fleet(results, &read);
    mark = Clock::now();
    // The page on this thread, junit.xml (its suites made several at once) on another
    // meanwhile, each saved as soon as it is made.
    auto junit = std::async(std::launch::async, [&] {
        return make_and_save(std::filesystem::path(results) / "junit.xml", [&] { return fleet_junit(fleet); });
    });
    const FileTimes page = make_and_save(std::filesystem::path(results) / "index.html", [&] { return fleet_html(fleet); });
    const FileTimes xml = junit.get();
    const double written_s = seconds_since(mark);
    if (times) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "kit-fleet: %zu hosts: listed in %.3f s; read in %.3f s by %u threads (%.3f s reading files and "
                      "%.3f s parsing them, summed over the threads); page %.3f s and junit.xml %.3f s, made at once and "
                      "saved in %.3f s and %.3f s, %.3f s for both; %.3f s in all\n",
                      fleet.hosts.size(), read.list_s, read.read_s, read.readers, read.files_s, read.parse_s, page.make_s,
                      xml.make_s, page.save_s, xml.save_s, written_s, std::chrono::duration<double>(Clock::now() - start).count());
        std::cerr << line;
    }
    bool all_passed = !fleet.hosts.empty() && fleet.refused.empty();
    for (const auto& h : fleet.hosts) {
        size_t failed = 0;
        for (const auto& c : h.checks) failed += c.result == report_format::Result::failed;
        switch (h.state) {
        case Host::State::passed: std::cout << "PASSED      " << h.name << ": all " << h.checks.size() << " checks passed\n"; break;
        case Host::State::failed:
            std::cout << "FAILED      " << h.name << ": " << failed << " of " << h.checks.size() << " checks failed"
                      << (h.was_cut_short() ? "; " + h.cut_short() : "") << "\n";
            break;
        case Host::State::unreachable: std::cout << "UNREACHABLE " << h.name << ": " << h.why << "\n"; break;
        case Host::State::unreadable:
        case Host::State::no_report: std::cout << "NO REPORT   " << h.name << ": " << h.why << "\n"; break;
        }
        for (const auto& e : h.events()) std::cout << "            " << h.name << ": " << e << "\n";
        if (h.state != Host::State::passed) all_passed = false;
    }
    for (const auto& r : fleet.earlier)
        std::cout << "EARLIER     " << r.name << ": a report an earlier run left (" << r.report_id << "): " << state_word(r.state)
                  << (r.why.empty() ? "" : ": " + r.why) << "\n";
    for (const auto& name : fleet.refused) std::cout << "REFUSED     " << name << ": not a usable folder name\n";
    std::cout << "fleet page: " << std::filesystem::absolute(std::filesystem::path(results) / "index.html").lexically_normal().string()
              << "\n";
    return all_passed ? 0 : 1;
}

}  // namespace

}  // namespace kit_fleet

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kit_fleet::kUsage;
        return 0;
    }
    const bool times = argc > 1 && std::string(argv[1]) == "--times";
    const int first = times ? 2 : 1;  // the results folder's argument
    // A bad argument: one line saying what is wrong, the usage, status 2.
    const char* bad = argc < first + 1 ? "needs a results folder"
                      : argc > first + 1 ? "takes one results folder"
                      : argv[first][0] == '-' ? "unknown option"
                                              : nullptr;
    if (bad) {
        std::cerr << "kit-fleet: " << bad << (argc == first + 1 ? std::string(" ") + argv[first] : std::string()) << "\n"
                  << kit_fleet::kUsage;
        return 2;
    }
    try {
        return kit_fleet::run(argv[first], times);
    } catch (const std::exception& e) {
        std::cerr << "kit-fleet: " << e.what() << "\n";
        return 2;
    }
}
