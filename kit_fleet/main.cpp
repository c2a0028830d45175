// kit-fleet: one page for a fleet's kit-check reports. Reads the results folder the fleet
// playbook fills (hosts/NAME/ for each host: its report folder and the playbook's record
// of the run), and writes index.html (a row per host, hosts with failures first, a
// column per check, each cell linking to that host's report; the machines' renderers,
// SDL implementations and sound servers side by side; the hosts that could not be
// reached) and junit.xml (a test suite per host) at the top of that folder.
// Prints a line per host; exits 0 when every host passed, 1 when one did not, 2 when
// the page could not be made.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "fleet.h"

namespace kit_fleet {

namespace {

const char* const kUsage =
    "usage: kit-fleet RESULTS\n"
    "  RESULTS  the fleet's results folder: hosts/NAME/ holds each host's report folder\n"
    "           (report.json beside index.html) and the playbook's fleet-run.json\n"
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

int run(const std::string& results)
{
    const Fleet fleet = read_fleet(results);
    save(std::filesystem::path(results) / "index.html", fleet_html(fleet));
    save(std::filesystem::path(results) / "junit.xml", fleet_junit(fleet));
    bool all_passed = !fleet.hosts.empty() && fleet.refused.empty();
    for (const auto& h : fleet.hosts) {
        size_t failed = 0;
        for (const auto& c : h.checks) failed += c.result == "failed";
        switch (h.state) {
        case Host::State::passed: std::cout << "PASSED      " << h.name << ": all " << h.checks.size() << " checks passed\n"; break;
        case Host::State::failed:
            std::cout << "FAILED      " << h.name << ": " << failed << " of " << h.checks.size() << " checks failed\n";
            break;
        case Host::State::unreachable: std::cout << "UNREACHABLE " << h.name << ": " << h.why << "\n"; break;
        case Host::State::unreadable:
        case Host::State::no_report: std::cout << "NO REPORT   " << h.name << ": " << h.why << "\n"; break;
        }
        if (h.state != Host::State::passed) all_passed = false;
    }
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
    // A bad argument: one line saying what is wrong, the usage, status 2.
    const char* bad = argc < 2 ? "needs a results folder"
                      : argc > 2 ? "takes one results folder"
                      : argv[1][0] == '-' ? "unknown option"
                                          : nullptr;
    if (bad) {
        std::cerr << "kit-fleet: " << bad << (argc == 2 ? std::string(" ") + argv[1] : std::string()) << "\n"
                  << kit_fleet::kUsage;
        return 2;
    }
    try {
        return kit_fleet::run(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "kit-fleet: " << e.what() << "\n";
        return 2;
    }
}
