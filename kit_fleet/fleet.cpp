#include "fleet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "checks.h"
#include "report_format.h"

namespace kit_fleet {

namespace {

namespace fs = std::filesystem;

// A host that shows only its name, its state and why (whatever was read before is dropped).
Host only(const std::string& name, Host::State state, const std::string& why)
{
    Host h;
    h.name = name;
    h.state = state;
    h.why = why;
    return h;
}
using nlohmann::json;
using kit_check::html_escape;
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

Read read_regular(const fs::path& file)
{
    Read r;
    std::error_code ec;
    const auto status = fs::symlink_status(file, ec);
    if (ec || status.type() == fs::file_type::not_found) return r;
    r.present = true;
    if (status.type() != fs::file_type::regular) {
        r.error = file.filename().string() + " is not a regular file (links are not followed)";
        return r;
    }
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxFileBytes) {
        r.error = file.filename().string() + (ec ? " cannot be sized: " + ec.message()
                                                 : " is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB");
        return r;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && size > 0) r.error = file.filename().string() + " cannot be read";
    r.text = text.str();
    return r;
}

std::string string_at(const json& j, const char* key)
{
    return j.at(key).get<std::string>();
}

// A string that may be null (not known on that machine): "" then.
std::string maybe_string(const json& j, const char* key)
{
    const json& v = j.at(key);
    return v.is_null() ? std::string() : v.get<std::string>();
}

// The machine's entry with this key in a version-1 report.json, or "".
std::string machine_value(const json& report, const std::string& key)
{
    for (const auto& entry : report.at("machine"))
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
void read_hardware(Host& h, const json& report)
{
    if (!report.contains("hardware")) return;
    const json& hw = report.at("hardware");
    for (const auto& g : hw.at("gpus"))
        h.hardware.gpus.push_back({string_at(g, "card"), string_at(g, "vendor_id"), string_at(g, "device_id"),
                                   string_at(g, "name"), string_at(g, "driver"), string_at(g, "render_node")});
    for (const auto& c : hw.at("sound_cards"))
        h.hardware.sound_cards.push_back({c.at("index").get<int>(), string_at(c, "id"), string_at(c, "name"),
                                          string_at(c, "driver"), string_at(c, "vendor_id"), string_at(c, "device_id")});
    h.gpu_used = hw.at("gpu_used").get<bool>();
    h.sound_card_played = hw.at("sound_card_played").get<bool>();
    h.hardware_known = true;
}

template <typename Things>
std::string joined(const Things& things)
{
    std::string out;
    for (const auto& t : things) out += (out.empty() ? "" : "; ") + kit_check::describe(t);
    return out;
}

// A "drew on it" or "played" cell: yes when the run used the hardware, no when the host
// has it and the run passed it by, "-" when it has none or did not report it.
std::string used_cell(const char* column, bool used, bool present, bool known = true)
{
    const char* state = !known ? "unknown" : used ? "yes" : present ? "no" : "none";
    const char* word = !known || (!used && !present) ? "-" : used ? "yes" : "no";
    return std::string("<td class=\"") + column + " " + state + "\">" + word + "</td>";
}

// The hardware columns' cells: the GPUs and whether the run drew on one, the sound cards
// and whether the tune was played on one.
std::string hardware_cells(const Host& h)
{
    const auto& hw = h.hardware;
    if (!h.hardware_known)
        return "<td class=\"gpu\">not reported</td>" + used_cell("gpu-used", false, false, false) +
               "<td class=\"sound-card\">not reported</td>" + used_cell("card-played", false, false, false);
    return "<td class=\"gpu\">" + html_escape(hw.gpus.empty() ? "none" : joined(hw.gpus)) + "</td>" +
           used_cell("gpu-used", h.gpu_used, !hw.gpus.empty()) + "<td class=\"sound-card\">" +
           html_escape(hw.sound_cards.empty() ? "none" : joined(hw.sound_cards)) + "</td>" +
           used_cell("card-played", h.sound_card_played, !hw.sound_cards.empty());
}

// Version 2: the display, the sound server and OpenGL as fields.
void read_machine_v2(Host& h, const json& report)
{
    const json& display = report.at("display");
    h.display = string_at(display, "name") + " (" +
                word_for(string_at(display, "kind"),
                         {{"private-xvfb", "private Xvfb"}, {"private-weston", "private Weston"}, {"given", "given"}}) +
                ")";
    const json& gl = display.at("opengl");
    h.renderer = gl.at("error").is_null() ? maybe_string(gl, "renderer") : "no OpenGL: " + string_at(gl, "error");
    const json& sound = report.at("sound");
    const std::string kind = word_for(string_at(sound, "kind"), {{"private-null-sink", "private null sink"},
                                                                 {"private-card", "private, on the sound card"},
                                                                 {"given", "the machine's"}});
    h.sound_server = sound.at("error").is_null()
                         ? maybe_string(sound, "server_name") + " " + maybe_string(sound, "server_version") + " (" + kind + ")"
                         : "no answer (" + kind + "): " + string_at(sound, "error");
}

// Version 1 carries them only as the lines of the page's machine table: each shown whole.
void read_machine_v1(Host& h, const json& report)
{
    h.display = machine_value(report, "display");
    h.renderer = machine_value(report, "opengl_renderer");
    if (h.renderer.empty()) h.renderer = "no OpenGL: " + machine_value(report, "opengl");
    h.sound_server = machine_value(report, "sound_server");
}

// A check as the report has it. A version-1 report names its checks by their program
// and sentence only: the table of checks gives the id where it knows that sentence.
CheckResult check_of(const json& c, long long version)
{
    CheckResult r{"", string_at(c, "program"), string_at(c, "name"), string_at(c, "result"), string_at(c, "reason")};
    if (version >= 2) r.id = string_at(c, "id");
    else if (const auto* def = kit_check::find_check(r.program, r.name)) r.id = std::string(def->id);
    return r;
}

constexpr long long kOldestSchemaVersion = 1;  // the oldest report.json this kit-fleet reads

void read_report(Host& h, const std::string& text)
{
    if (text.empty()) {
        h.state = Host::State::unreadable;
        h.why = "report.json is empty";
        return;
    }
    json report;
    try {
        report = json::parse(text);
    } catch (const json::exception& e) {
        h.state = Host::State::unreadable;
        h.why = std::string("report.json is not JSON: ") + e.what();
        return;
    }
    if (!report.is_object() || !report.contains("schema_version") || !report["schema_version"].is_number_integer()) {
        h.state = Host::State::unreadable;
        h.why = "report.json has no schema_version: it is not a kit-check report";
        return;
    }
    const long long version = report["schema_version"].get<long long>();
    if (version < kOldestSchemaVersion || version > kit_check::kReportSchemaVersion) {
        h.state = Host::State::unreadable;
        h.why = "report.json is of schema version " + std::to_string(version) + ", which this kit-fleet does not know (it reads versions " +
                std::to_string(kOldestSchemaVersion) + " to " + std::to_string(kit_check::kReportSchemaVersion) +
                "): use the kit-fleet of the kit that checked the host";
        return;
    }
    try {
        h.schema_version = static_cast<int>(version);
        const std::string verdict = string_at(report, "verdict");
        h.reported_host = string_at(report, "host");
        h.checked_at = string_at(report, "checked_at");
        const json& kit = report.at("kit");
        h.kit_version = string_at(kit, "version");
        h.sdl = sdl_word(string_at(kit, "sdl_implementation"));
        if (version >= 2) read_machine_v2(h, report);
        else read_machine_v1(h, report);
        bool any_failed = false;
        for (const auto& c : report.at("checks")) {
            h.checks.push_back(check_of(c, version));
            if (h.checks.back().result == "failed") any_failed = true;
        }
        for (const auto& p : report.at("programs")) h.programs.push_back({string_at(p, "name"), string_at(p, "stderr")});
        read_hardware(h, report);
        h.state = any_failed || verdict != "passed" || h.checks.empty() ? Host::State::failed : Host::State::passed;
    } catch (const json::exception& e) {
        h = only(h.name, Host::State::unreadable,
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
    json record;
    try {
        if (!run.error.empty()) throw std::runtime_error(run.error);
        record = json::parse(run.text);
        if (!record.is_object()) throw std::runtime_error("fleet-run.json is not a JSON object");
    } catch (const std::exception& e) {
        if (!have_report) {
            h.state = Host::State::unreadable;
            h.why = std::string("no report.json, and fleet-run.json cannot be read: ") + e.what();
        }
        return;
    }
    const auto text = [&](const char* key) {
        return record.contains(key) && record[key].is_string() ? record[key].get<std::string>() : std::string();
    };
    if (record.contains("reached") && record["reached"].is_boolean() && !record["reached"].get<bool>()) {
        h = only(h.name, Host::State::unreachable, text("message").empty() ? "not reached" : text("message"));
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

const char* const kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em 0; }
td, th { border: 1px solid #ccc; padding: 0.25em 0.5em; text-align: left; vertical-align: top; font-size: 0.9em; }
th.check { font-weight: normal; max-width: 9em; }
td.cell a { color: inherit; }
td.passed, .verdict.passed { background: #d8f5d8; color: #135d13; }
td.failed, .verdict.failed { background: #fbdada; color: #8a1010; font-weight: bold; }
td.skipped { background: #eee; }
td.unreadable, td.no-report, td.unreachable { background: #fff0c8; }
td.gpu-used.no, td.card-played.no { background: #ffe2b0; color: #7a4a00; font-weight: bold; }
tr.unexercised > th { border-left: 0.4em solid #e8a33d; }
p.unexercised { background: #ffe2b0; padding: 0.3em 0.6em; display: inline-block; }
span.reason { font-weight: normal; font-size: 0.85em; display: block; }
.verdict { font-size: 1.2em; font-weight: bold; padding: 0.4em 0.8em; display: inline-block; }
pre { background: #f4f4f4; border: 1px solid #ccc; padding: 0.5em; max-height: 15em; overflow: auto; white-space: pre-wrap; }
)";

}  // namespace

bool Host::unexercised() const
{
    return hardware_known && ((!hardware.gpus.empty() && !gpu_used) || (!hardware.sound_cards.empty() && !sound_card_played));
}

namespace {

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
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(hosts, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) throw std::runtime_error("cannot list " + hosts.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    const auto listed = Clock::now();

    // The hosts' folders are read by several threads at once, each taking the next
    // folder nobody has taken, each host into its own place: most of the time goes in
    // parsing the reports, which are independent of one another.
    fleet.hosts.resize(entries.size());
    const unsigned wanted = std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxReaders,
                                      static_cast<unsigned>(std::max<size_t>(1, entries.size()))});
    std::vector<double> files_s(wanted), parse_s(wanted);
    std::atomic<size_t> next{0};
    const auto read_some = [&](unsigned reader) {
        for (size_t i = next++; i < entries.size(); i = next++) {
            const std::string name = entries[i].path().filename().string();
            try {
                std::error_code status;
                if (entries[i].symlink_status(status).type() != fs::file_type::directory)
                    fleet.hosts[i] = only(name, Host::State::unreadable, "not a folder (links are not followed)");
                else
                    fleet.hosts[i] = read_host_timed(entries[i].path().string(), name, files_s[reader], parse_s[reader]);
            } catch (const std::exception& e) {  // out of memory, say: that host alone
                fleet.hosts[i] = only(name, Host::State::unreadable, std::string("its folder cannot be read: ") + e.what());
            }
        }
    };
    std::vector<std::thread> readers;
    try {
        for (unsigned r = 1; r < wanted; ++r) readers.emplace_back(read_some, r);
    } catch (const std::system_error&) {
        // Fewer threads than wanted: those started, and this one, read every folder.
    }
    read_some(0);
    for (auto& t : readers) t.join();
    if (times) {
        times->readers = static_cast<unsigned>(readers.size()) + 1;
        times->list_s = seconds(listed - start);
        times->read_s = seconds(Clock::now() - listed);
        for (unsigned r = 0; r < wanted; ++r) {
            times->files_s += files_s[r];
            times->parse_s += parse_s[r];
        }
    }

    const Read refused = read_regular(fs::path(results) / "refused.json");
    if (refused.present && refused.error.empty()) {
        try {
            for (const auto& name : json::parse(refused.text))
                if (name.is_string()) fleet.refused.push_back(name.get<std::string>());
        } catch (const json::exception&) {
            fleet.refused.push_back("(refused.json cannot be read)");
        }
    }
    return fleet;
}

std::string fleet_html(const Fleet& fleet)
{
    const auto hosts = in_page_order(fleet);
    // A column per check (keyed by its id, or by "PROGRAM: NAME" for a check a version-1
    // report names by a sentence the table does not know), each program's checks
    // together, programs in the order they first come, checks in the order the reports
    // list them. A check the table knows is headed by the table's sentence.
    struct Column {
        std::string key, program, name;
    };
    std::vector<Column> columns;
    std::set<std::string> seen;
    std::map<std::string, size_t> per_program;
    for (const auto& h : fleet.hosts)
        for (const auto& c : h.checks)
            if (seen.insert(c.key()).second) {
                const auto* def = c.id.empty() ? nullptr : kit_check::find_check(c.id);
                columns.push_back({c.key(), def ? std::string(def->program) : c.program, def ? std::string(def->sentence) : c.name});
            }
    std::stable_sort(columns.begin(), columns.end(), [&](const Column& a, const Column& b) {
        auto first = [&](const std::string& p) {
            return std::find_if(columns.begin(), columns.end(), [&](const Column& c) { return c.program == p; }) - columns.begin();
        };
        return first(a.program) < first(b.program);
    });
    for (const auto& c : columns) ++per_program[c.program];

    std::map<Host::State, size_t> count;
    for (const auto& h : fleet.hosts) ++count[h.state];
    const bool all_passed = !fleet.hosts.empty() && count[Host::State::passed] == fleet.hosts.size() && fleet.refused.empty();

    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Fleet check: " +
                       std::string(all_passed ? "passed" : "FAILED") + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
    html += "<h1>Workstation fleet check</h1>\n";
    html += std::string("<p class=\"verdict ") + (all_passed ? "passed" : "failed") + "\" id=\"counts\">" +
            std::to_string(fleet.hosts.size()) + " hosts: " + std::to_string(count[Host::State::passed]) + " passed, " +
            std::to_string(count[Host::State::failed]) + " failed, " +
            std::to_string(count[Host::State::unreadable] + count[Host::State::no_report]) + " without a readable report, " +
            std::to_string(count[Host::State::unreachable]) + " unreachable</p>\n";
    // The hosts whose run passed by their GPU or sound card: checked on a private display
    // or into a null sink, they passed without the hardware a person would use.
    size_t unexercised = 0, reported = 0;
    for (const auto& h : fleet.hosts) {
        unexercised += h.unexercised() ? 1 : 0;
        reported += h.hardware_known ? 1 : 0;
    }
    html += "<p class=\"unexercised\" id=\"unexercised\">" + std::to_string(unexercised) + " of " + std::to_string(reported) +
            " hosts that reported their hardware did not exercise it (a GPU the run did not draw on, or a sound card it did "
            "not play): their rows are marked at the left, and their \"no\" cells stand out</p>\n";

    html += "<table class=\"fleet\">\n<tr><th rowspan=\"2\">host</th><th rowspan=\"2\">result</th>"
            "<th rowspan=\"2\">OpenGL renderer</th><th rowspan=\"2\">SDL implementation</th>"
            "<th rowspan=\"2\">sound server</th><th rowspan=\"2\">display</th>"
            "<th rowspan=\"2\">GPU</th><th rowspan=\"2\">drew on the GPU</th>"
            "<th rowspan=\"2\">sound card</th><th rowspan=\"2\">played on the card</th>";
    for (size_t i = 0; i < columns.size(); i += per_program[columns[i].program])
        html += "<th colspan=\"" + std::to_string(per_program[columns[i].program]) + "\">" + html_escape(columns[i].program) + "</th>";
    html += "</tr>\n<tr>";
    for (const auto& c : columns)
        html += "<th class=\"check\" data-check=\"" + html_escape(c.key) + "\">" + html_escape(c.name) + "</th>";
    html += "</tr>\n";

    for (const Host* h : hosts) {
        if (h->state == Host::State::unreachable) continue;
        const std::string link = "hosts/" + url_segment(h->name) + "/index.html";
        html += "<tr class=\"host " + std::string(state_class(h->state)) + (h->unexercised() ? " unexercised" : "") +
                "\" data-host=\"" + html_escape(h->name) + "\"><th>" +
                html_escape(h->name) + "</th><td class=\"" + state_class(h->state) + "\">" + state_word(h->state) + "</td>";
        if (h->state == Host::State::unreadable || h->state == Host::State::no_report) {
            html += "<td class=\"why\" colspan=\"" + std::to_string(8 + columns.size()) + "\">" + html_escape(h->why) + "</td></tr>\n";
            continue;
        }
        html += "<td class=\"renderer\">" + html_escape(h->renderer) + "</td><td class=\"sdl\">" + html_escape(h->sdl) +
                "</td><td class=\"sound\">" + html_escape(h->sound_server) + "</td><td class=\"display\">" +
                html_escape(h->display) + "</td>" + hardware_cells(*h);
        for (const auto& column : columns) {
            const auto c = std::find_if(h->checks.begin(), h->checks.end(),
                                        [&](const CheckResult& r) { return r.key() == column.key; });
            if (c == h->checks.end()) {
                html += "<td class=\"cell absent\" data-check=\"" + html_escape(column.key) + "\">-</td>";
                continue;
            }
            const std::string shown = c->result == "failed" ? "FAILED" : c->result;
            const std::string cls = c->result == "passed" || c->result == "failed" || c->result == "skipped" ? c->result : "skipped";
            const std::string anchor = h->has_page ? "<a href=\"" + html_escape(link) + "\" title=\"" + html_escape(c->reason) + "\">" : "";
            html += "<td class=\"cell " + cls + "\" data-check=\"" + html_escape(column.key) + "\">" + anchor +
                    html_escape(shown) + (anchor.empty() ? "" : "</a>");
            if (c->result == "failed") html += "<span class=\"reason\">" + html_escape(shorten(c->reason, kReasonChars)) + "</span>";
            html += "</td>";
        }
        html += "</tr>\n";
    }
    html += "</table>\n";

    if (count[Host::State::unreachable]) {
        html += "<h2>Hosts that could not be reached</h2>\n<table class=\"unreachable\">\n<tr><th>host</th><th>why</th></tr>\n";
        for (const Host* h : hosts)
            if (h->state == Host::State::unreachable)
                html += "<tr class=\"host unreachable\" data-host=\"" + html_escape(h->name) + "\"><th>" + html_escape(h->name) +
                        "</th><td class=\"why\">" + html_escape(h->why) + "</td></tr>\n";
        html += "</table>\n";
    }
    if (!fleet.refused.empty()) {
        html += "<h2>Inventory names not used</h2>\n<p>The playbook checks only hosts whose inventory name can be a "
                "folder name (letters, digits, dots, dashes and underscores).</p>\n<ul class=\"refused\">\n";
        for (const auto& name : fleet.refused) html += "<li>" + html_escape(name) + "</li>\n";
        html += "</ul>\n";
    }

    bool heading = false;
    for (const Host* h : hosts) {
        if (h->state != Host::State::failed) continue;
        if (!heading) html += "<h2>Failures</h2>\n";
        heading = true;
        html += "<section class=\"failures\" data-host=\"" + html_escape(h->name) + "\">\n<h3>" + html_escape(h->name) +
                (h->reported_host != h->name ? " (calls itself " + html_escape(h->reported_host) + ")" : "") + ", checked " +
                html_escape(h->checked_at) + " with kit " + html_escape(h->kit_version) + "</h3>\n<ul>\n";
        std::set<std::string> failed_programs;
        for (const auto& c : h->checks)
            if (c.result == "failed") {
                html += "<li>" + html_escape(c.program + ": " + c.name) + ": " + html_escape(c.reason) + "</li>\n";
                failed_programs.insert(c.program);
            }
        html += "</ul>\n";
        for (const auto& p : h->programs)
            if (failed_programs.count(p.name))
                html += "<p>" + html_escape(p.name) + "'s standard error:</p>\n<pre class=\"stderr\">" +
                        (p.stderr_text.empty() ? "(nothing)" : html_escape(first_lines(p.stderr_text, kStderrLines))) + "</pre>\n";
        if (h->has_page)
            html += "<p><a href=\"" + html_escape("hosts/" + url_segment(h->name) + "/index.html") + "\">" + html_escape(h->name) +
                    "'s report</a></p>\n";
        html += "</section>\n";
    }
    html += "</body></html>\n";
    return html;
}

std::string fleet_junit(const Fleet& fleet)
{
    pugi::xml_document doc;
    pugi::xml_node all = doc.append_child("testsuites");
    all.append_attribute("name") = "kit-fleet";
    size_t tests = 0, failures = 0, errors = 0;
    for (const Host* h : in_page_order(fleet)) {
        pugi::xml_node suite = all.append_child("testsuite");
        suite.append_attribute("name") = xml_safe(h->name).c_str();
        size_t suite_failures = 0, suite_errors = 0, suite_skipped = 0, suite_tests = 0;
        if (h->state == Host::State::passed || h->state == Host::State::failed) {
            suite.append_attribute("timestamp") = xml_safe(h->checked_at).c_str();
            for (const auto& c : h->checks) {
                pugi::xml_node test = suite.append_child("testcase");
                test.append_attribute("classname") = xml_safe(h->name + "." + c.program).c_str();
                test.append_attribute("name") = xml_safe(c.name).c_str();
                ++suite_tests;
                if (c.result == "failed") {
                    ++suite_failures;
                    test.append_child("failure").append_attribute("message") = xml_safe(c.reason).c_str();
                } else if (c.result != "passed") {
                    ++suite_skipped;
                    test.append_child("skipped");
                }
            }
            std::string err;
            for (const auto& p : h->programs)
                if (!p.stderr_text.empty()) err += "== " + p.name + " ==\n" + p.stderr_text + (p.stderr_text.back() == '\n' ? "" : "\n");
            suite.append_child("system-err").text() = xml_safe(err).c_str();
        } else {
            pugi::xml_node test = suite.append_child("testcase");
            test.append_attribute("classname") = xml_safe(h->name).c_str();
            test.append_attribute("name") = h->state == Host::State::unreachable ? "reached over SSH" : "left a readable report";
            test.append_child("error").append_attribute("message") = xml_safe(std::string(state_word(h->state)) + ": " + h->why).c_str();
            ++suite_tests;
            ++suite_errors;
        }
        suite.append_attribute("tests") = suite_tests;
        suite.append_attribute("failures") = suite_failures;
        suite.append_attribute("errors") = suite_errors;
        suite.append_attribute("skipped") = suite_skipped;
        tests += suite_tests;
        failures += suite_failures;
        errors += suite_errors;
    }
    all.append_attribute("tests") = tests;
    all.append_attribute("failures") = failures;
    all.append_attribute("errors") = errors;
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace kit_fleet
