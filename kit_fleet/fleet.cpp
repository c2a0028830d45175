#include "fleet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <simdjson.h>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "checks.h"
#include "html.h"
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
using kit_check::Html;
using kit_check::xml_safe;

constexpr size_t kReasonChars = 160;      // a failed check's reason in its cell, at most
constexpr size_t kStderrLines = 20;       // a failed program's standard error on the page, at most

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

// What the page calls the kinds of display, sound server and SDL a report names; a
// kind this kit-fleet does not know is shown as the report has it.
std::string word_for(const std::string& kind, std::initializer_list<std::pair<const char*, const char*>> words)
{
    for (const auto& [k, word] : words)
        if (kind == k) return word;
    return kind;
}

std::string sdl_word(const std::string& implementation)
{
    return word_for(implementation, {{"compat", "sdl12-compat (SDL 1.2 on SDL2)"}, {"classic", "classic SDL 1.2"}});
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

template <typename Things>
std::string joined(const Things& things)
{
    std::string out;
    for (const auto& t : things) out += (out.empty() ? "" : "; ") + kit_check::describe(t);
    return out;
}

// Version 2: the display, the sound server and OpenGL as fields.
void read_machine_v2(Host& h, Value report)
{
    const Value display = at(report, "display");
    h.display_kind = word_for(string_at(display, "kind"),
                              {{"private-xvfb", "private Xvfb"}, {"private-weston", "private Weston"}, {"given", "given"}});
    h.display = string_at(display, "name") + " (" + h.display_kind + ")";
    const Value gl = at(display, "opengl");
    h.renderer = at(gl, "error").is_null() ? maybe_string(gl, "renderer") : "no OpenGL: " + string_at(gl, "error");
    const Value sound = at(report, "sound");
    const std::string kind = word_for(string_at(sound, "kind"), {{"private-null-sink", "private null sink"},
                                                                 {"private-card", "private, on the sound card"},
                                                                 {"given", "the machine's"}});
    h.sound_server = at(sound, "error").is_null()
                         ? maybe_string(sound, "server_name") + " " + maybe_string(sound, "server_version") + " (" + kind + ")"
                         : "no answer (" + kind + "): " + string_at(sound, "error");
}

// Version 1 carries them only as the lines of the page's machine table: each shown whole.
void read_machine_v1(Host& h, Value report)
{
    h.display = machine_value(report, "display");
    h.display_kind = h.display;
    h.renderer = machine_value(report, "opengl_renderer");
    if (h.renderer.empty()) h.renderer = "no OpenGL: " + machine_value(report, "opengl");
    h.sound_server = machine_value(report, "sound_server");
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
        h.sdl = sdl_word(string_at(kit, "sdl_implementation"));
        if (version >= 2) read_machine_v2(h, report);
        else read_machine_v1(h, report);
        bool any_failed = false;
        for (Value c : array_at(report, "checks")) {
            h.checks.push_back(check_of(c, version));
            if (h.checks.back().result == "failed") any_failed = true;
        }
        for (Value p : array_at(report, "programs")) h.programs.push_back({string_at(p, "name"), string_at(p, "stderr")});
        read_hardware(h, report);
        if (report["interrupted"].error() != simdjson::NO_SUCH_FIELD) h.interrupted = maybe_string(report, "interrupted");
        h.state = any_failed || verdict != "passed" || h.checks.empty() ? Host::State::failed : Host::State::passed;
    } catch (const Unexpected& e) {
        h = bare_host(h.name, Host::State::unreadable,
                 "report.json does not hold what schema version " + std::to_string(version) + " says: " + e.what());
    }
}

// The playbook's record of the run on the host: whether it was reached, and if the
// check did not leave a report, the step that failed and its message.
void read_run(Host& h, const Read& run, bool have_report)
{
    if (!run.present) {
        if (!have_report) {
            h.state = Host::State::no_report;
            h.why = "no report.json, and no record of a run on this host";
        }
        return;
    }
    Value record;
    std::string error = run.error;
    if (error.empty()) {
        if (const auto parsed = json_parser().parse(run.text).get(record)) error = simdjson::error_message(parsed);
        else if (!record.is_object()) error = "fleet-run.json is not a JSON object";
    }
    if (!error.empty()) {
        if (!have_report) {
            h.state = Host::State::unreadable;
            h.why = "no report.json, and fleet-run.json cannot be read: " + error;
        }
        return;
    }
    // A member the record may lack, or have of another kind: "" then (or true, for reached).
    const auto text = [&](const char* key) {
        std::string_view v;
        return record[key].get(v) ? std::string() : std::string(v);
    };
    bool reached = true;
    if (record["reached"].get(reached)) reached = true;
    if (!reached) {
        h = bare_host(h.name, Host::State::unreachable, text("message").empty() ? "not reached" : text("message"));
        return;
    }
    if (!have_report) {
        h.state = Host::State::no_report;
        const std::string stage = text("stage"), message = text("message");
        h.why = (stage.empty() ? "no report.json" : stage) + (message.empty() ? "" : ": " + message);
    }
}

int order(Host::State s)
{
    switch (s) {
    case Host::State::failed: return 0;
    case Host::State::unreadable: return 1;
    case Host::State::no_report: return 2;
    case Host::State::passed: return 3;
    case Host::State::unreachable: return 4;
    }
    return 5;
}

const char* state_word(Host::State s)
{
    switch (s) {
    case Host::State::failed: return "failed";
    case Host::State::unreadable: return "unreadable";
    case Host::State::no_report: return "no report";
    case Host::State::passed: return "passed";
    case Host::State::unreachable: return "unreachable";
    }
    return "";
}

const char* state_class(Host::State s)
{
    switch (s) {
    case Host::State::failed: return "failed";
    case Host::State::unreadable: return "unreadable";
    case Host::State::no_report: return "no-report";
    case Host::State::passed: return "passed";
    case Host::State::unreachable: return "unreachable";
    }
    return "";
}

// A host's folder name in a link: every byte but the unreserved ones percent-encoded,
// so no name can leave hosts/NAME/ or become a scheme.
std::string url_segment(const std::string& name)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string shorten(const std::string& text, size_t chars)
{
    return text.size() <= chars ? text : text.substr(0, chars) + "...";
}

// The first `lines` lines of `text`, and "..." after them when more follows.
std::string first_lines(const std::string& text, size_t lines)
{
    size_t end = 0;  // just past the last line kept
    for (size_t n = 0; n < lines; ++n) {
        const size_t at = text.find('\n', end);
        if (at == std::string::npos) return text;
        end = at + 1;
    }
    return end >= text.size() ? text : text.substr(0, end) + "...";
}

std::vector<const Host*> in_page_order(const Fleet& fleet)
{
    std::vector<const Host*> hosts;
    for (const auto& h : fleet.hosts) hosts.push_back(&h);
    std::stable_sort(hosts.begin(), hosts.end(), [](const Host* a, const Host* b) {
        return order(a->state) != order(b->state) ? order(a->state) < order(b->state) : a->name < b->name;
    });
    return hosts;
}


}  // namespace

bool Host::unexercised() const
{
    return hardware_known && ((!hardware.gpus.empty() && !gpu_used) || (!hardware.sound_cards.empty() && !sound_card_played));
}

std::string Host::cut_short() const
{
    return "Cut short: kit-check was " + interrupted;
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// work(thread, i) for every i below n, on up to kMaxThreads threads at once (this one
// among them, as thread 0), each taking the next i nobody has taken. Returns how many
// threads did the work. work must not throw.
template <typename Work>
unsigned at_once(size_t n, const Work& work)
{
    const unsigned wanted = std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                                      static_cast<unsigned>(std::max<size_t>(1, n))});
    std::atomic<size_t> next{0};
    const auto some = [&](unsigned thread) {
        for (size_t i = next++; i < n; i = next++) work(thread, i);
    };
    std::vector<std::thread> threads;
    try {
        for (unsigned t = 1; t < wanted; ++t) threads.emplace_back(some, t);
    } catch (const std::system_error&) {
        // Fewer threads than wanted: those started, and this one, do all of it.
    }
    some(0);
    for (auto& t : threads) t.join();
    return static_cast<unsigned>(threads.size()) + 1;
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
    const unsigned readers = at_once(entries.size(), [&](unsigned reader, size_t i) {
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

namespace {

// Every host passed, and no inventory name was refused.
bool all_passed(const Fleet& fleet)
{
    return !fleet.hosts.empty() && fleet.refused.empty() &&
           std::all_of(fleet.hosts.begin(), fleet.hosts.end(), [](const Host& h) { return h.state == Host::State::passed; });
}

// A column of the hosts' table: a check, keyed by its id (or, for a check a version-1
// report names by a sentence the table does not know, by "PROGRAM: NAME").
struct Column {
    std::string key, program, name;
};

// A column per check of the hosts, each program's checks together, programs in the order
// they first come and checks in the order the reports list them. A check the table knows
// is headed by the table's sentence, whatever a report calls it.
std::vector<Column> columns_of(const std::vector<const Host*>& hosts)
{
    std::vector<Column> columns;
    std::set<std::string> seen;
    for (const Host* h : hosts)
        for (const auto& c : h->checks)
            if (seen.insert(c.key()).second) {
                const auto* def = c.id.empty() ? nullptr : kit_check::find_check(c.id);
                columns.push_back({c.key(), def ? std::string(def->program) : c.program, def ? std::string(def->sentence) : c.name});
            }
    std::vector<std::string> programs;
    for (const auto& c : columns)
        if (std::find(programs.begin(), programs.end(), c.program) == programs.end()) programs.push_back(c.program);
    std::stable_sort(columns.begin(), columns.end(), [&](const Column& a, const Column& b) {
        return std::find(programs.begin(), programs.end(), a.program) < std::find(programs.begin(), programs.end(), b.program);
    });
    return columns;
}

std::string host_link(const Host& h)
{
    return "hosts/" + url_segment(h.name) + "/index.html";
}

// The passed hosts of one kind of machine: the same renderer, SDL implementation, sound
// server, kind of display and hardware, and so the same row on the page but for their
// names. (The display's name is left out: two hosts on their own Xvfb, one on :0 and one
// on :1, are machines of one kind.)
struct PassedGroup {
    const Host* first;                // its machine, as every host of the group has it
    std::vector<const Host*> hosts;   // in the order of their names
};

std::string machine_of(const Host& h)
{
    std::string key;
    for (const std::string& part : {h.renderer, h.sdl, h.sound_server, h.display_kind, std::string(h.hardware_known ? "1" : "0"),
                                    joined(h.hardware.gpus), std::string(h.gpu_used ? "1" : "0"), joined(h.hardware.sound_cards),
                                    std::string(h.sound_card_played ? "1" : "0")})
        key += part + '\0';
    return key;
}

// The passed hosts grouped by their machine, the largest group first.
std::vector<PassedGroup> passed_groups(const std::vector<const Host*>& hosts)
{
    std::map<std::string, PassedGroup> by_machine;
    for (const Host* h : hosts)
        if (h->state == Host::State::passed) {
            auto& group = by_machine.try_emplace(machine_of(*h), PassedGroup{h, {}}).first->second;
            group.hosts.push_back(h);
        }
    std::vector<PassedGroup> groups;
    for (auto& [machine, group] : by_machine) groups.push_back(std::move(group));
    std::stable_sort(groups.begin(), groups.end(), [](const PassedGroup& a, const PassedGroup& b) { return a.hosts.size() > b.hosts.size(); });
    return groups;
}

// The hosts the table has a row for: those that failed or left no readable report.
std::vector<const Host*> with_rows(const std::vector<const Host*>& hosts)
{
    std::vector<const Host*> out;
    for (const Host* h : hosts)
        if (h->state != Host::State::passed && h->state != Host::State::unreachable) out.push_back(h);
    return out;
}

// The fleet page, top to bottom: the hosts' counts; the table of the hosts that failed or
// left no readable report (a row per host, a column per check); the hosts that could not
// be reached; the inventory names not used; the hosts that passed, a row per kind of
// machine with their names, each leading to the host's report; and each failed host's
// failures. So the page grows with the hosts that need a look, not with the fleet.
class FleetPage {
public:
    FleetPage(const Fleet& fleet, Html& h)
        : fleet_(fleet), h_(h), hosts_(in_page_order(fleet)), rows_(with_rows(hosts_)), columns_(columns_of(rows_))
    {
        for (const auto& host : fleet.hosts) ++count_[host.state];
    }

    void write()
    {
        h_.el("h1", "Workstation fleet check").line();
        h_.el("p", {{"class", std::string("verdict ") + (all_passed(fleet_) ? "passed" : "failed")}, {"id", "counts"}},
              std::to_string(fleet_.hosts.size()) + " hosts: " + std::to_string(count(Host::State::passed)) + " passed, " +
                  std::to_string(count(Host::State::failed)) + " failed, " +
                  std::to_string(count(Host::State::unreadable) + count(Host::State::no_report)) +
                  " without a readable report, " + std::to_string(count(Host::State::unreachable)) + " unreachable")
            .line();
        unexercised_line();
        hosts_table();
        unreachable();
        refused();
        passed();
        failures();
    }

private:
    size_t count(Host::State s) const
    {
        const auto c = count_.find(s);
        return c == count_.end() ? 0 : c->second;
    }

    // The hosts whose run passed by their GPU or sound card: checked on a private display
    // or into a null sink, they passed without the hardware a person would use.
    void unexercised_line()
    {
        size_t unexercised = 0, reported = 0;
        for (const auto& h : fleet_.hosts) {
            unexercised += h.unexercised() ? 1 : 0;
            reported += h.hardware_known ? 1 : 0;
        }
        h_.el("p", {{"class", "unexercised"}, {"id", "unexercised"}},
              std::to_string(unexercised) + " of " + std::to_string(reported) +
                  " hosts that reported their hardware did not exercise it (a GPU the run did not draw on, or a sound card "
                  "it did not play): their rows are marked at the left, and their \"no\" cells stand out")
            .line();
    }

    void hosts_table()
    {
        if (rows_.empty()) return;
        h_.el("table", {{"class", "fleet"}}, [&] {
            h_.line();
            head_rows();
            for (const Host* host : rows_) host_row(*host);
        });
        h_.line();
    }

    // A row per kind of machine that passed: how many hosts, the machine's columns as a
    // host's row has them, and the hosts' names, each a link to its report.
    void passed()
    {
        const auto groups = passed_groups(hosts_);
        if (groups.empty()) return;
        h_.el("h2", "Hosts that passed, by machine").line();
        h_.el("p", {{"id", "passed"}},
              std::to_string(count(Host::State::passed)) + " hosts passed every check, on " + std::to_string(groups.size()) +
                  (groups.size() == 1 ? " kind of machine" : " kinds of machine") + "; each name leads to that host's report.")
            .line();
        h_.el("table", {{"class", "passed"}}, [&] {
            h_.line().el("tr", [&] {
                for (const char* heading : {"hosts", "OpenGL renderer", "SDL implementation", "sound server", "display", "GPU",
                                            "drew on the GPU", "sound card", "played on the card", "names"})
                    h_.el("th", heading);
            });
            for (const auto& group : groups) {
                const Host& machine = *group.first;
                h_.line().el("tr", {{"class", std::string("group") + (machine.unexercised() ? " unexercised" : "")}}, [&] {
                    h_.el("th", {{"class", "count"}}, std::to_string(group.hosts.size()));
                    h_.el("td", {{"class", "renderer"}}, machine.renderer).el("td", {{"class", "sdl"}}, machine.sdl);
                    h_.el("td", {{"class", "sound"}}, machine.sound_server).el("td", {{"class", "display"}}, machine.display_kind);
                    hardware_cells(machine);
                    h_.el("td", {{"class", "names"}}, [&] {
                        for (const Host* host : group.hosts) {
                            if (host->has_page) h_.el("a", {{"class", "host"}, {"data-host", host->name}, {"href", host_link(*host)}}, host->name);
                            else h_.el("span", {{"class", "host"}, {"data-host", host->name}}, host->name);
                            h_.text(" ");
                        }
                    });
                });
            }
            h_.line();
        });
        h_.line();
    }

    // The machine's columns, then a heading per program over its checks' columns.
    void head_rows()
    {
        h_.el("tr", [&] {
            for (const char* heading : {"host", "result", "OpenGL renderer", "SDL implementation", "sound server", "display", "GPU",
                                        "drew on the GPU", "sound card", "played on the card"})
                h_.el("th", {{"rowspan", "2"}}, heading);
            for (size_t i = 0; i < columns_.size();) {
                size_t n = 0;
                while (i + n < columns_.size() && columns_[i + n].program == columns_[i].program) ++n;
                h_.el("th", {{"colspan", std::to_string(n)}}, columns_[i].program);
                i += n;
            }
        });
        h_.line().el("tr", [&] {
            for (const auto& c : columns_) h_.el("th", {{"class", "check"}, {"data-check", c.key}}, c.name);
        });
        h_.line();
    }

    void host_row(const Host& host)
    {
        const std::string row = std::string("host ") + state_class(host.state) + (host.unexercised() ? " unexercised" : "");
        h_.el("tr", {{"class", row}, {"data-host", host.name}}, [&] {
            h_.el("th", host.name).el("td", {{"class", state_class(host.state)}}, [&] {
                h_.text(state_word(host.state));
                if (!host.interrupted.empty()) h_.el("span", {{"class", "reason"}}, host.cut_short());
            });
            if (host.state == Host::State::unreadable || host.state == Host::State::no_report) {
                h_.el("td", {{"class", "why"}, {"colspan", std::to_string(8 + columns_.size())}}, host.why);
                return;
            }
            h_.el("td", {{"class", "renderer"}}, host.renderer).el("td", {{"class", "sdl"}}, host.sdl);
            h_.el("td", {{"class", "sound"}}, host.sound_server).el("td", {{"class", "display"}}, host.display);
            hardware_cells(host);
            for (const auto& column : columns_) check_cell(host, column);
        });
        h_.line();
    }

    // The hardware columns' cells: the GPUs and whether the run drew on one, the sound
    // cards and whether the tune was played on one.
    void hardware_cells(const Host& host)
    {
        const auto& hw = host.hardware;
        if (!host.hardware_known) {
            h_.el("td", {{"class", "gpu"}}, "not reported");
            used_cell("gpu-used", false, false, false);
            h_.el("td", {{"class", "sound-card"}}, "not reported");
            used_cell("card-played", false, false, false);
            return;
        }
        h_.el("td", {{"class", "gpu"}}, hw.gpus.empty() ? "none" : joined(hw.gpus));
        used_cell("gpu-used", host.gpu_used, !hw.gpus.empty());
        h_.el("td", {{"class", "sound-card"}}, hw.sound_cards.empty() ? "none" : joined(hw.sound_cards));
        used_cell("card-played", host.sound_card_played, !hw.sound_cards.empty());
    }

    // A "drew on it" or "played" cell: yes when the run used the hardware, no when the host
    // has it and the run passed it by, "-" when it has none or did not report it.
    void used_cell(const char* column, bool used, bool present, bool known = true)
    {
        const char* state = !known ? "unknown" : used ? "yes" : present ? "no" : "none";
        const char* word = !known || (!used && !present) ? "-" : used ? "yes" : "no";
        h_.el("td", {{"class", std::string(column) + " " + state}}, word);
    }

    // The host's result of the column's check, linking to the host's own report; a
    // failed check's reason under it.
    void check_cell(const Host& host, const Column& column)
    {
        const auto c = std::find_if(host.checks.begin(), host.checks.end(), [&](const CheckResult& r) { return r.key() == column.key; });
        if (c == host.checks.end()) {
            h_.el("td", {{"class", "cell absent"}, {"data-check", column.key}}, "-");
            return;
        }
        const bool known = c->result == "passed" || c->result == "failed" || c->result == "skipped";
        const std::string shown = c->result == "failed" ? "FAILED" : c->result;
        h_.el("td", {{"class", "cell " + (known ? c->result : std::string("skipped"))}, {"data-check", column.key}}, [&] {
            if (host.has_page) h_.el("a", {{"href", host_link(host)}, {"title", c->reason}}, shown);
            else h_.text(shown);
            if (c->result == "failed") h_.el("span", {{"class", "reason"}}, shorten(c->reason, kReasonChars));
        });
    }

    void unreachable()
    {
        if (count(Host::State::unreachable) == 0) return;
        h_.el("h2", "Hosts that could not be reached").line();
        h_.el("table", {{"class", "unreachable"}}, [&] {
            h_.line().el("tr", [&] { h_.el("th", "host").el("th", "why"); });
            for (const Host* host : hosts_)
                if (host->state == Host::State::unreachable)
                    h_.line().el("tr", {{"class", "host unreachable"}, {"data-host", host->name}}, [&] {
                        h_.el("th", host->name).el("td", {{"class", "why"}}, host->why);
                    });
            h_.line();
        });
        h_.line();
    }

    void refused()
    {
        if (fleet_.refused.empty()) return;
        h_.el("h2", "Inventory names not used").line();
        h_.el("p", "The playbook checks only hosts whose inventory name can be a folder name (letters, digits, dots, "
                   "dashes and underscores).")
            .line();
        h_.el("ul", {{"class", "refused"}}, [&] {
            for (const auto& name : fleet_.refused) h_.line().el("li", name);
            h_.line();
        });
        h_.line();
    }

    void failures()
    {
        bool heading = false;
        for (const Host* host : hosts_) {
            if (host->state != Host::State::failed) continue;
            if (!heading) h_.el("h2", "Failures").line();
            heading = true;
            failures_of(*host);
        }
    }

    // What failed on the host, and the standard error of each program that failed.
    void failures_of(const Host& host)
    {
        h_.el("section", {{"class", "failures"}, {"data-host", host.name}}, [&] {
            h_.line().el("h3", host.name + (host.reported_host != host.name ? " (calls itself " + host.reported_host + ")" : "") +
                                   ", checked " + host.checked_at + " with kit " + host.kit_version);
            std::set<std::string> failed_programs;
            h_.line().el("ul", [&] {
                if (!host.interrupted.empty()) h_.line().el("li", {{"class", "cut-short"}}, host.cut_short());
                for (const auto& c : host.checks)
                    if (c.result == "failed") {
                        h_.line().el("li", c.program + ": " + c.name + ": " + c.reason);
                        failed_programs.insert(c.program);
                    }
                h_.line();
            });
            h_.line();
            for (const auto& p : host.programs)
                if (failed_programs.count(p.name)) {
                    h_.el("p", p.name + "'s standard error:").line();
                    h_.el("pre", {{"class", "stderr"}}, p.stderr_text.empty() ? "(nothing)" : first_lines(p.stderr_text, kStderrLines))
                        .line();
                }
            if (host.has_page) h_.el("p", [&] { h_.el("a", {{"href", host_link(host)}}, host.name + "'s report"); }).line();
        });
        h_.line();
    }

    const Fleet& fleet_;
    Html& h_;
    const std::vector<const Host*> hosts_;
    const std::vector<const Host*> rows_;  // the hosts the table has a row for
    const std::vector<Column> columns_;
    std::map<Host::State, size_t> count_;
};

}  // namespace

std::string fleet_html(const Fleet& fleet)
{
    return Html::page(std::string("Fleet check: ") + (all_passed(fleet) ? "passed" : "FAILED"), "fleet",
                      [&](Html& h) { FleetPage(fleet, h).write(); });
}

namespace {

// A suite's counts, and the fleet's.
struct JunitCounts {
    size_t tests = 0, failures = 0, errors = 0;
};

// A pugixml writer that appends to a string.
struct StringWriter : pugi::xml_writer {
    std::string& out;
    explicit StringWriter(std::string& s) : out(s) {}
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// A host's test suite, printed as it stands inside the fleet's <testsuites>: a test case
// per check, or, for a host that was not reached or left no readable report, one test
// case in error.
std::string junit_suite(const Host& h, JunitCounts& counts)
{
    pugi::xml_document doc;
    pugi::xml_node suite = doc.append_child("testsuite");
    suite.append_attribute("name") = xml_safe(h.name).c_str();
    size_t skipped = 0;
    if (h.state == Host::State::passed || h.state == Host::State::failed) {
        suite.append_attribute("timestamp") = xml_safe(h.checked_at).c_str();
        for (const auto& c : h.checks) {
            pugi::xml_node test = suite.append_child("testcase");
            test.append_attribute("classname") = xml_safe(h.name + "." + c.program).c_str();
            test.append_attribute("name") = xml_safe(c.name).c_str();
            ++counts.tests;
            if (c.result == "failed") {
                ++counts.failures;
                test.append_child("failure").append_attribute("message") = xml_safe(c.reason).c_str();
            } else if (c.result != "passed") {
                ++skipped;
                test.append_child("skipped");
            }
        }
        // A run cut short is an error of the host's, whatever its checks made.
        if (!h.interrupted.empty()) {
            pugi::xml_node test = suite.append_child("testcase");
            test.append_attribute("classname") = xml_safe(h.name).c_str();
            test.append_attribute("name") = "ran to its end";
            test.append_child("error").append_attribute("message") = xml_safe(h.cut_short()).c_str();
            ++counts.tests;
            ++counts.errors;
        }
        std::string err;
        for (const auto& p : h.programs)
            if (!p.stderr_text.empty()) err += "== " + p.name + " ==\n" + p.stderr_text + (p.stderr_text.back() == '\n' ? "" : "\n");
        suite.append_child("system-err").text() = xml_safe(err).c_str();
    } else {
        pugi::xml_node test = suite.append_child("testcase");
        test.append_attribute("classname") = xml_safe(h.name).c_str();
        test.append_attribute("name") = h.state == Host::State::unreachable ? "reached over SSH" : "left a readable report";
        test.append_child("error").append_attribute("message") = xml_safe(std::string(state_word(h.state)) + ": " + h.why).c_str();
        ++counts.tests;
        ++counts.errors;
    }
    suite.append_attribute("tests") = counts.tests;
    suite.append_attribute("failures") = counts.failures;
    suite.append_attribute("errors") = counts.errors;
    suite.append_attribute("skipped") = skipped;
    std::string out;
    StringWriter writer(out);
    suite.print(writer, "  ", pugi::format_default, pugi::encoding_utf8, 1);
    return out;
}

}  // namespace

// The hosts' suites are made several at once; pugixml then writes the <testsuites>
// around them with a comment in their place, and the suites go where the comment is.
std::string fleet_junit(const Fleet& fleet)
{
    const auto hosts = in_page_order(fleet);
    std::vector<std::string> suites(hosts.size());
    std::vector<JunitCounts> counts(hosts.size());
    std::vector<std::exception_ptr> errors(hosts.size());  // out of memory, say
    at_once(hosts.size(), [&](unsigned, size_t i) {
        try {
            suites[i] = junit_suite(*hosts[i], counts[i]);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    JunitCounts all;
    size_t size = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (errors[i]) std::rethrow_exception(errors[i]);
        all.tests += counts[i].tests;
        all.failures += counts[i].failures;
        all.errors += counts[i].errors;
        size += suites[i].size();
    }
    pugi::xml_document doc;
    pugi::xml_node top = doc.append_child("testsuites");
    top.append_attribute("name") = "kit-fleet";
    top.append_attribute("tests") = all.tests;
    top.append_attribute("failures") = all.failures;
    top.append_attribute("errors") = all.errors;
    top.append_child(pugi::node_comment).set_value("suites");
    std::string frame;
    StringWriter writer(frame);
    doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    const std::string marker = "  <!--suites-->\n";
    const size_t at = frame.find(marker);
    if (at == std::string::npos) throw std::logic_error("pugixml wrote <testsuites> otherwise than expected: " + frame);
    std::string out;
    out.reserve(frame.size() + size);
    out.append(frame, 0, at);
    for (const auto& suite : suites) out += suite;
    out.append(frame, at + marker.size(), std::string::npos);
    return out;
}

}  // namespace kit_fleet
