#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <simdjson.h>

#include "checks.h"
#include "fleet_run.h"
#include "fleet_words.h"
#include "fleet.h"
#include "hosts.h"
#include "report_format.h"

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

// The files are parsed with simdjson, which reads a report about ten times faster than a
// parser that builds a tree of its own allocations: at 10,000 reports that was most of
// kit-fleet's time. A value of a parsed document lives until its parser parses again.
using Value = simdjson::dom::element;

// One parser for each thread: its buffers, grown to the largest file it has parsed,
// serve every file the thread reads after it.
simdjson::dom::parser& json_parser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

// A document that does not hold what its schema version says it does: which member, and
// what is wrong with it.
struct Unexpected : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An object's member; Unexpected, naming it, when the object has none (or is no object).
Value at(Value object, const char* key)
{
    Value v;
    if (const auto error = object[key].get(v)) throw Unexpected(std::string("\"") + key + "\": " + simdjson::error_message(error));
    return v;
}

// A member's value as a T (a string, a number, a boolean, an array); Unexpected when it is
// not one.
template <typename T>
T as(Value object, const char* key)
{
    T out;
    if (const auto error = at(object, key).get(out)) throw Unexpected(std::string("\"") + key + "\": " + simdjson::error_message(error));
    return out;
}

std::string string_at(Value j, const char* key)
{
    return std::string(as<std::string_view>(j, key));
}

simdjson::dom::array array_at(Value j, const char* key)
{
    return as<simdjson::dom::array>(j, key);
}

// A string that may be null (not known on that machine): "" then.
std::string maybe_string(Value j, const char* key)
{
    return at(j, key).is_null() ? std::string() : string_at(j, key);
}

// The machine's entry with this key in a version-1 report.json, or "".
std::string machine_value(Value report, const std::string& key)
{
    for (Value entry : array_at(report, "machine"))
        if (string_at(entry, "key") == key) return string_at(entry, "value");
    return "";
}

// report.json's hardware object, when it has one.
void read_hardware(Host& h, Value report)
{
    if (report["hardware"].error() == simdjson::NO_SUCH_FIELD) return;
    const Value hw = at(report, "hardware");
    for (Value g : array_at(hw, "gpus"))
        h.hardware.gpus.push_back({string_at(g, "card"), string_at(g, "vendor_id"), string_at(g, "device_id"),
                                   string_at(g, "name"), string_at(g, "driver"), string_at(g, "render_node")});
    for (Value c : array_at(hw, "sound_cards")) {
        const int64_t index = as<int64_t>(c, "index");
        if (index < 0 || index > std::numeric_limits<int>::max()) throw Unexpected("\"index\": not a sound card's index");
        h.hardware.sound_cards.push_back({static_cast<int>(index), string_at(c, "id"), string_at(c, "name"),
                                          string_at(c, "driver"), string_at(c, "vendor_id"), string_at(c, "device_id")});
    }
    h.gpu_used = as<bool>(hw, "gpu_used");
    h.sound_card_played = as<bool>(hw, "sound_card_played");
    h.hardware_known = true;
}

// Versions 2 and 3: the display, the sound server and OpenGL as fields.
void read_machine_v2(Host& h, Value report)
{
    const Value display = at(report, "display");
    h.display.kind = string_at(display, "kind");
    h.display.name = string_at(display, "name");
    const Value gl = at(display, "opengl");
    if (at(gl, "error").is_null()) h.opengl.renderer = maybe_string(gl, "renderer");
    else h.opengl.error = string_at(gl, "error");
    const Value sound = at(report, "sound");
    h.sound.kind = string_at(sound, "kind");
    if (at(sound, "error").is_null()) {
        h.sound.server_name = maybe_string(sound, "server_name");
        h.sound.server_version = maybe_string(sound, "server_version");
    } else {
        h.sound.error = string_at(sound, "error");
    }
}

// Version 1 carries them only as the lines of the page's machine table: the display and
// the sound server each kept whole, OpenGL's renderer or, without one, what it said.
void read_machine_v1(Host& h, Value report)
{
    h.display.line = machine_value(report, "display");
    h.opengl.renderer = machine_value(report, "opengl_renderer");
    if (h.opengl.renderer.empty()) h.opengl.error = machine_value(report, "opengl");
    h.sound.line = machine_value(report, "sound_server");
}

// How a run was cut short: version 3's fields, version 2's sentence (kept whole).
void read_interruption(Host& h, Value report, int64_t version)
{
    if (report["interrupted"].error() == simdjson::NO_SUCH_FIELD) return;
    const Value cut = at(report, "interrupted");
    if (cut.is_null()) return;
    if (version >= 3) h.interrupted = Host::Interruption{string_at(cut, "program"), string_at(cut, "signal")};
    else h.interrupted_line = string_at(report, "interrupted");
}

// A check as the report has it. A version-1 report names its checks by their program
// and sentence only: the table of checks gives the id where it knows that sentence.
CheckResult check_of(Value c, int64_t version)
{
    CheckResult r{"", string_at(c, "program"), string_at(c, "name"), string_at(c, "result"), string_at(c, "reason")};
    if (version >= 2) r.id = string_at(c, "id");
    else if (const auto* def = kit_check::find_check(r.program, r.name)) r.id = std::string(def->id);
    return r;
}

constexpr int64_t kOldestSchemaVersion = 1;  // the oldest report.json this kit-fleet reads

void read_report(Host& h, const std::string& text)
{
    if (text.empty()) {
        h.state = Host::State::unreadable;
        h.why = "report.json is empty";
        return;
    }
    Value report;
    if (const auto error = json_parser().parse(text).get(report)) {
        h.state = Host::State::unreadable;
        h.why = std::string("report.json is not JSON: ") + simdjson::error_message(error);
        return;
    }
    Value version_value;
    if (!report.is_object() || report["schema_version"].get(version_value) || !(version_value.is_int64() || version_value.is_uint64())) {
        h.state = Host::State::unreadable;
        h.why = "report.json has no schema_version: it is not a kit-check report";
        return;
    }
    int64_t version = 0;
    if (version_value.get(version) || version < kOldestSchemaVersion || version > kit_check::kReportSchemaVersion) {
        h.state = Host::State::unreadable;
        h.why = "report.json is of schema version " + simdjson::to_string(version_value) +
                ", which this kit-fleet does not know (it reads versions " + std::to_string(kOldestSchemaVersion) + " to " +
                std::to_string(kit_check::kReportSchemaVersion) + "): use the kit-fleet of the kit that checked the host";
        return;
    }
    try {
        h.schema_version = static_cast<int>(version);
        const std::string verdict = string_at(report, "verdict");
        h.reported_host = string_at(report, "host");
        h.checked_at = string_at(report, "checked_at");
        const Value kit = at(report, "kit");
        h.kit_version = string_at(kit, "version");
        h.sdl = string_at(kit, "sdl_implementation");
        if (version >= 2) read_machine_v2(h, report);
        else read_machine_v1(h, report);
        bool any_failed = false;
        for (Value c : array_at(report, "checks")) {
            h.checks.push_back(check_of(c, version));
            if (h.checks.back().result == "failed") any_failed = true;
        }
        for (Value p : array_at(report, "programs")) h.programs.push_back({string_at(p, "name"), string_at(p, "stderr")});
        read_hardware(h, report);
        read_interruption(h, report, version);
        h.state = any_failed || verdict != "passed" || h.checks.empty() ? Host::State::failed : Host::State::passed;
    } catch (const Unexpected& e) {
        h = bare_host(h.name, Host::State::unreadable,
                 "report.json does not hold what schema version " + std::to_string(version) + " says: " + e.what());
    }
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
    std::optional<kit_check::FleetRun> record;
    if (error.empty()) record = kit_check::read_fleet_run(run.text, error);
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
        h = bare_host(h.name, Host::State::unreachable, kit_check::why_unreachable(*record));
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
        if (h.faults.spool_full) h.why = kit_check::spool_full_words(h.faults);
    }
    if (!have_report) {
        h.state = Host::State::no_report;
        h.why = kit_check::why_no_report(*record);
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
