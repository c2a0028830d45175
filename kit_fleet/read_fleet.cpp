#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <simdjson.h>

#include "checks.h"
#include "fleet_run.h"
#include "fleet_words.h"
#include "fleet.h"
#include "hosts.h"
#include "report_json.h"

namespace kit_fleet {

namespace {

namespace fs = std::filesystem;

// A host that shows only its name, its state and why (whatever was read before is dropped).
Host bare_host(const std::string& name, Host::State state, const std::string& why)
{
    Host h;
    h.name = name;
    h.state = state;
    h.why = why;
    return h;
}

// A file of the host's folder, read only when it is a regular file there (not a link)
// and not too large; otherwise `error` says why not.
struct Read {
    bool present = false;
    std::string text;
    std::string error;
};

// Opened once, never through a link (O_NOFOLLOW) and without waiting on a pipe
// (O_NONBLOCK), then looked at and read through that one descriptor: nothing can swap the
// file between the look and the read, and a fleet of reports costs one open each.
Read read_regular(const fs::path& file)
{
    Read r;
    const std::string name = file.filename().string();
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return r;
    r.present = true;
    if (fd < 0) {
        r.error = errno == ELOOP ? name + " is not a regular file (links are not followed)"
                                 : name + " cannot be read: " + std::strerror(errno);
        return r;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = name + " is not a regular file (links are not followed)";
    } else if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) {
        r.error = name + " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
    } else {
        // Room after the text for the JSON parser, which reads in blocks past its end.
        r.text.reserve(static_cast<size_t>(st.st_size) + simdjson::SIMDJSON_PADDING);
        r.text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < r.text.size()) {
            const ssize_t n = read(fd, r.text.data() + got, r.text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < r.text.size()) r.error = name + " cannot be read";
    }
    close(fd);
    return r;
}

// fleet-run.json and refused.json are parsed with simdjson too (report_json.cpp: the
// reports). A value of a parsed document lives until its parser parses again.
using Value = simdjson::dom::element;

// One parser for each thread, its buffers grown to the largest file it has parsed.
simdjson::dom::parser& json_parser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

void read_report(Host& h, const std::string& text)
{
    report_format::ReportRead read = report_format::read_report_json(text);
    if (!read.report) {
        // A report that does not hold what its version says shows nothing of it.
        if (read.wrong_shape) h = bare_host(h.name, Host::State::unreadable, read.why);
        h.state = Host::State::unreadable;
        h.why = read.why;
        return;
    }
    static_cast<report_format::ReportJson&>(h) = std::move(*read.report);
    const bool any_failed = std::any_of(h.checks.begin(), h.checks.end(), [](const CheckResult& c) { return c.failed(); });
    h.state = any_failed || h.verdict != "passed" || h.checks.empty() ? Host::State::failed : Host::State::passed;
}

// The playbook's record of the run on the host: whether it was reached, and if the
// check did not leave a report, the step that failed and what went wrong there.
void read_run(Host& h, const Read& run, bool have_report)
{
    if (!run.present) {
        if (!have_report) {
            h.state = Host::State::no_report;
            h.why = "no report.json, and no record of a run on this host";
        }
        return;
    }
    std::string error = run.error;
    std::optional<report_format::FleetRun> record;
    if (error.empty()) record = report_format::read_fleet_run(run.text, error);
    if (!record) {
        if (!have_report) {
            h.state = Host::State::unreadable;
            h.why = "no report.json, and fleet-run.json cannot be read: " + error;
        }
        return;
    }
    h.report_id = record->report_id;
    h.faults = record->faults;
    if (!record->reached) {
        h = bare_host(h.name, Host::State::unreachable, report_format::why_unreachable(*record));
        return;
    }
    // A report that says passed from a kit-check that did not end with status 0 was cut
    // short while it was written (a file of the folder is missing or partial).
    const auto status = record->kit_check_status;
    if (have_report && h.state == Host::State::passed && status && *status != 0) {
        const RunFaults faults = h.faults;
        const std::string id = h.report_id;
        h = bare_host(h.name, Host::State::no_report,
                      "the report is not whole: kit-check ended with status " + std::to_string(*status));
        h.faults = faults;
        h.report_id = id;
        if (h.faults.spool_full) h.why = report_format::spool_full_words(h.faults);
    }
    if (!have_report) {
        h.state = Host::State::no_report;
        h.why = report_format::why_no_report(*record);
    }
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// read_host, adding the time it spent reading the folder's files to `files_s` and the
// time it spent parsing and understanding them to `parse_s`.
Host read_host_timed(const std::string& folder, const std::string& name, double& files_s, double& parse_s)
{
    const auto start = Clock::now();
    Host h;
    h.name = name;
    const fs::path dir(folder);
    const Read report = read_regular(dir / "report.json");
    const Read run = read_regular(dir / "fleet-run.json");
    std::error_code ec;
    h.has_page = fs::symlink_status(dir / "index.html", ec).type() == fs::file_type::regular;
    h.had_changes_page = fs::symlink_status(dir / "changes.html", ec).type() != fs::file_type::not_found;
    const auto read = Clock::now();
    const bool have_report = report.present && report.error.empty();
    if (report.present && !report.error.empty()) {
        h.state = Host::State::unreadable;
        h.why = report.error;
    } else if (have_report) {
        read_report(h, report.text);
    }
    read_run(h, run, report.present);
    files_s += seconds(read - start);
    parse_s += seconds(Clock::now() - read);
    return h;
}

// The folders of a folder, by name (links are not followed); none when it cannot be listed.
std::vector<std::string> folders_in(const fs::path& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory) out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// earlier/HOST/ID/: each report id once, and none that is a host's report of this run.
void read_earlier(const fs::path& earlier, Fleet& fleet)
{
    std::set<std::string> seen;
    for (const auto& h : fleet.hosts)
        if (!h.report_id.empty()) seen.insert(h.report_id);
    for (const auto& host : folders_in(earlier))
        for (const auto& id : folders_in(earlier / host)) {
            if (!seen.insert(id).second) continue;
            Host h = read_host((earlier / host / id).string(), host);
            h.report_id = id;
            fleet.earlier.push_back(std::move(h));
        }
}

}  // namespace

Host read_host(const std::string& folder, const std::string& name)
{
    double files_s = 0, parse_s = 0;
    return read_host_timed(folder, name, files_s, parse_s);
}

Fleet read_fleet(const std::string& results, ReadTimes* times)
{
    const auto start = Clock::now();
    Fleet fleet;
    const fs::path hosts = fs::path(results) / "hosts";
    std::error_code ec;
    struct Entry {
        std::string name;
        fs::directory_entry entry;  // which knows its type from the listing
    };
    std::vector<Entry> entries;
    for (fs::directory_iterator it(hosts, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back({it->path().filename().string(), *it});
    if (ec) throw std::runtime_error("cannot list " + hosts.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const auto listed = Clock::now();

    // Most of the time goes in reading and parsing the reports, which are independent of
    // one another: each host into its own place.
    fleet.hosts.resize(entries.size());
    std::vector<double> files_s(kMaxThreads), parse_s(kMaxThreads);
    const unsigned readers = on_threads(entries.size(), [&](unsigned reader, size_t i) {
        const Entry& e = entries[i];
        try {
            std::error_code status;
            if (e.entry.symlink_status(status).type() != fs::file_type::directory)
                fleet.hosts[i] = bare_host(e.name, Host::State::unreadable, "not a folder (links are not followed)");
            else
                fleet.hosts[i] = read_host_timed(e.entry.path().string(), e.name, files_s[reader], parse_s[reader]);
        } catch (const std::exception& error) {  // out of memory, say: that host alone
            fleet.hosts[i] = bare_host(e.name, Host::State::unreadable, std::string("its folder cannot be read: ") + error.what());
        }
    });
    if (times) {
        times->readers = readers;
        times->list_s = seconds(listed - start);
        times->read_s = seconds(Clock::now() - listed);
        for (unsigned r = 0; r < kMaxThreads; ++r) {
            times->files_s += files_s[r];
            times->parse_s += parse_s[r];
        }
    }

    read_earlier(fs::path(results) / "earlier", fleet);

    const Read refused = read_regular(fs::path(results) / "refused.json");
    if (refused.present && refused.error.empty()) {
        simdjson::dom::array names;
        if (json_parser().parse(refused.text).get(names)) {
            fleet.refused.push_back("(refused.json cannot be read)");
        } else {
            for (Value name : names) {
                std::string_view v;
                if (!name.get(v)) fleet.refused.push_back(std::string(v));
            }
        }
    }
    return fleet;
}

}  // namespace kit_fleet
