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
// With --history DB, compares the run with the runs recorded before it (what changed
// goes to the page, the lines and the status) and records it there; --history DB HOST
// prints one host's runs from it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "changes.h"
#include "fleet.h"
#include "fleet_pages.h"
#include "history.h"
#include "hosts.h"

namespace kit_fleet {

namespace {

const char* const kUsage =
    "usage: kit-fleet [--times] [--history DB] RESULTS\n"
    "       kit-fleet --history DB HOST\n"
    "  RESULTS  the fleet's results folder (a folder holding hosts/): hosts/NAME/ holds\n"
    "           each host's report folder (report.json beside index.html) and the\n"
    "           playbook's fleet-run.json\n"
    "  --times  say on standard error where the time went: listing the hosts, reading\n"
    "           their folders (the files, and parsing them), the page, junit.xml, writing;\n"
    "           with --history, reading the history, comparing and recording\n"
    "  --history DB  the fleet's history (a SQLite file, made when missing): what changed\n"
    "           since the run before goes to the page and the lines, and the run is\n"
    "           recorded in it; with HOST (a name without a slash that is not a results\n"
    "           folder), print that host's runs from it, oldest first\n"
    "  -h, --help  print this help and exit\n"
    "Writes RESULTS/index.html and RESULTS/junit.xml; with --history, RESULTS/hosts/NAME/changes.html\n"
    "too, for each host that did not pass, of what changed on it since its last pass.\n"
    "Exit status: 0 when every host passed, 1 when one did not (or a host of the previous\n"
    "run is gone), 2 when nothing could be written, 3 when the page was written but the\n"
    "history could not be read or the run not recorded. With HOST: 0, 1 when the history\n"
    "has no such host, 2 when the file cannot be read as a history.\n";

// A results folder is a folder holding hosts/ (or, to say it is missing, any path with
// a slash: no host's name has one); anything else given with --history is a host's name.
bool is_results_folder(const std::string& arg)
{
    std::error_code ec;
    return arg.find('/') != std::string::npos || std::filesystem::is_directory(std::filesystem::path(arg) / "hosts", ec);
}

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

// What the history gave this run: the changes since the previous run, and why the
// history could not be read or the run not recorded, if so.
struct HistoryUse {
    std::unique_ptr<History> reader, recorder;  // a connection to the file each
    std::optional<HistoryView> view;             // what the history held before this run, when it could be read
    Changes changes;
    HistoryError read_error, record_error;
    double view_s = 0, compare_s = 0, record_s = 0, change_pages_s = 0;
    std::future<void> recording;
};

// Opens the history, and reads ahead of view() on a thread of its own while the fleet is
// read.
std::future<void> open_history(HistoryUse& use, const std::string& path)
{
    use.reader = History::open(path, use.read_error);
    if (!use.reader) return {};
    return std::async(std::launch::async, [&use] { use.reader->read_ahead(); });
}

// Starts recording the run on a thread of its own (on a connection of its own: SQLite
// lets the reading go on meanwhile, and a run already recorded reads as it did before
// it), and compares the fleet with what the history held before it.
void use_history(HistoryUse& use, const std::string& path, const Fleet& fleet)
{
    auto mark = Clock::now();
    use.recorder = History::open(path, use.record_error);
    if (use.recorder)
        use.recording = std::async(std::launch::async, [&use, &fleet] {
            auto begun = Clock::now();
            use.recorder->record(fleet, use.record_error);
            use.record_s = seconds_since(begun);
        });
    use.view = use.reader->view(fleet, use.read_error);
    use.view_s = seconds_since(mark);
    if (!use.view) return;
    use.changes = compare(fleet, *use.view);
    use.compare_s = seconds_since(mark);
}

// The one line saying why the history could not be used, if it could not.
std::string history_trouble(const HistoryUse& use)
{
    if (use.record_error) return use.record_error.message + "; this run is not recorded";
    if (use.read_error)
        return use.read_error.message + (use.recorder ? "; what changed since the last run is not shown (the run is recorded)"
                                                      : "; this run is not recorded");
    return "";
}

int run(const std::string& results, bool times, const std::optional<std::string>& history_path)
{
    const auto start = Clock::now();
    auto mark = start;
    ReadTimes read;
    HistoryUse history;
    auto read_ahead = history_path ? open_history(history, *history_path) : std::future<void>();
    const Fleet fleet = read_fleet(results, &read);
    mark = Clock::now();
    // junit.xml (its suites made several at once) on a thread of its own, meanwhile the
    // history is read and the page made on this one, each saved as soon as it is made.
    auto junit = std::async(std::launch::async, [&] {
        return make_and_save(std::filesystem::path(results) / "junit.xml", [&] { return fleet_junit(fleet); });
    });
    if (read_ahead.valid()) read_ahead.get();
    if (history.reader) use_history(history, *history_path, fleet);
    // Each failing host's page of what changed on it since its last pass, which its row
    // links to, on a thread of its own meanwhile too.
    std::future<std::vector<std::string>> change_pages;
    if (history.view)
        change_pages = std::async(std::launch::async, [&] {
            auto begun = Clock::now();
            auto failed = write_change_pages(results, fleet, *history.view, history.changes);
            history.change_pages_s = seconds_since(begun);
            return failed;
        });
    const Changes* changes = history.view ? &history.changes : nullptr;
    const FileTimes page = make_and_save(std::filesystem::path(results) / "index.html", [&] { return fleet_html(fleet, changes); });
    if (change_pages.valid())
        for (const auto& failed : change_pages.get()) std::cerr << "kit-fleet: " << failed << "\n";
    const FileTimes xml = junit.get();
    const double written_s = seconds_since(mark);
    if (history.recording.valid()) history.recording.get();
    if (times) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "kit-fleet: %zu hosts: listed in %.3f s; read in %.3f s by %u threads (%.3f s reading files and "
                      "%.3f s parsing them, summed over the threads); page %.3f s and junit.xml %.3f s, made at once and "
                      "saved in %.3f s and %.3f s, %.3f s for both; %.3f s in all\n",
                      fleet.hosts.size(), read.list_s, read.read_s, read.readers, read.files_s, read.parse_s, page.make_s,
                      xml.make_s, page.save_s, xml.save_s, written_s, std::chrono::duration<double>(Clock::now() - start).count());
        std::cerr << line;
        if (history_path) {
            std::snprintf(line, sizeof line,
                          "kit-fleet: history: read in %.3f s, compared in %.3f s, the run recorded in %.3f s (beside the page); "
                          "the hosts' changes pages written in %.3f s\n",
                          history.view_s, history.compare_s, history.record_s, history.change_pages_s);
            std::cerr << line;
        }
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
    for (const auto& line : change_lines(history.changes)) std::cout << line << "\n";
    for (const auto& c : history.changes.hosts)
        if (c.kind == HostChange::Kind::gone) all_passed = false;
    std::cout << "fleet page: " << std::filesystem::absolute(std::filesystem::path(results) / "index.html").lexically_normal().string()
              << "\n";
    if (const std::string trouble = history_trouble(history); !trouble.empty()) {
        std::cerr << "kit-fleet: " << trouble << "\n";
        return 3;
    }
    return all_passed ? 0 : 1;
}

// One line for each of the host's runs, oldest first: the run's time, the host's state,
// the report's id, the failed checks or the reason, and the versions changed since the
// host's previous run with a stack.
int print_host_runs(const std::string& path, const std::string& host)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::cerr << "kit-fleet: the history \"" << path << "\" is not a file\n";
        return 2;
    }
    HistoryError error;
    const auto history = History::open(path, error);
    const auto runs = history ? history->host_runs(host, error) : std::nullopt;
    if (error) {
        std::cerr << "kit-fleet: " << error.message << "\n";
        return 2;
    }
    if (!runs) {
        std::cerr << "kit-fleet: the history \"" << path << "\" has no host " << host << "\n";
        return 1;
    }
    const std::vector<std::pair<std::string, std::string>>* stack = nullptr;
    for (const auto& r : *runs) {
        std::string line = r.run_at + " " + state_word(r.state) + " " + (r.report_id.empty() ? "-" : r.report_id);
        std::string what;
        for (const auto& [key, result] : r.checks)
            if (result == report_format::Result::failed) what += (what.empty() ? "" : ", ") + key;
        if (what.empty()) what = r.why;
        if (!what.empty()) line += ": " + what;
        if (!r.packages.empty()) {
            if (stack) {
                std::string changed;
                for (const auto& c : version_changes(*stack, r.packages)) changed += (changed.empty() ? "" : ", ") + change_words(c);
                if (!changed.empty()) line += "; changed: " + changed;
            }
            stack = &r.packages;
        }
        std::cout << line << "\n";
    }
    return 0;
}

}  // namespace

}  // namespace kit_fleet

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kit_fleet::kUsage;
        return 0;
    }
    // The options, then the results folder (or, with --history, a host's name).
    bool times = false;
    std::optional<std::string> history;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--times" && !times) {
            times = true;
        } else if (arg == "--history" && !history) {
            if (first + 1 >= argc || !*argv[first + 1]) {
                std::cerr << "kit-fleet: --history needs a file\n" << kit_fleet::kUsage;
                return 2;
            }
            history = argv[++first];
        } else {
            break;
        }
    }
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
        if (history && !kit_fleet::is_results_folder(argv[first])) {
            if (times) {
                std::cerr << "kit-fleet: --times is for a results folder, not a host\n" << kit_fleet::kUsage;
                return 2;
            }
            return kit_fleet::print_host_runs(*history, argv[first]);
        }
        return kit_fleet::run(argv[first], times, history);
    } catch (const std::exception& e) {
        std::cerr << "kit-fleet: " << e.what() << "\n";
        return 2;
    }
}
