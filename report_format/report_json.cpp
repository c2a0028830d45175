#include "report_json.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <simdjson.h>

#include "checks.h"

namespace report_format {

namespace {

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
void read_hardware(ReportJson& h, Value report)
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

// Version 4's stack: the kernel and each part with its package.
void read_stack(ReportJson& h, Value report)
{
    const Value stack = at(report, "stack");
    const Value kernel = at(stack, "kernel");
    h.stack.kernel_release = string_at(kernel, "release");
    h.stack.kernel_version = string_at(kernel, "version");
    h.stack.packages_error = maybe_string(stack, "packages_error");
    for (Value p : array_at(stack, "parts"))
        h.stack.parts.push_back({string_at(p, "role"), maybe_string(p, "file"), maybe_string(p, "package"),
                                 maybe_string(p, "version"), maybe_string(p, "why")});
    h.stack_known = true;
}

// Versions 2 to 4: the display, the sound server and OpenGL as fields.
void read_machine_v2(ReportJson& h, Value report)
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
void read_machine_v1(ReportJson& h, Value report)
{
    h.display.line = machine_value(report, "display");
    h.opengl.renderer = machine_value(report, "opengl_renderer");
    if (h.opengl.renderer.empty()) h.opengl.error = machine_value(report, "opengl");
    h.sound.line = machine_value(report, "sound_server");
}

// How a run was cut short: version 3's fields, version 2's sentence (kept whole).
void read_interruption(ReportJson& h, Value report, int64_t version)
{
    if (report["interrupted"].error() == simdjson::NO_SUCH_FIELD) return;
    const Value cut = at(report, "interrupted");
    if (cut.is_null()) return;
    if (version >= 3) h.interrupted = ReportJson::Interruption{string_at(cut, "program"), string_at(cut, "signal")};
    else h.interrupted_line = string_at(report, "interrupted");
}

// A check as the report has it. A version-1 report names its checks by their program
// and sentence only: the table of checks gives the id where it knows that sentence.
CheckResult check_of(Value c, int64_t version)
{
    const auto result = result_named(as<std::string_view>(c, "result"));
    if (!result) throw Unexpected("\"result\": not a check's result");
    CheckResult r{"", string_at(c, "program"), string_at(c, "name"), *result, string_at(c, "reason")};
    if (version >= 2) r.id = string_at(c, "id");
    else if (const auto* def = find_check(r.program, r.name)) r.id = std::string(def->id);
    return r;
}

}  // namespace

ReportRead read_report_json(const std::string& text)
{
    ReportRead out;
    if (text.empty()) {
        out.why = "report.json is empty";
        return out;
    }
    Value report;
    if (const auto error = json_parser().parse(text).get(report)) {
        out.why = std::string("report.json is not JSON: ") + simdjson::error_message(error);
        return out;
    }
    Value version_value;
    if (!report.is_object() || report["schema_version"].get(version_value) || !(version_value.is_int64() || version_value.is_uint64())) {
        out.why = "report.json has no schema_version: it is not a kit-check report";
        return out;
    }
    int64_t version = 0;
    if (version_value.get(version) || version < kOldestSchemaVersion || version > kReportSchemaVersion) {
        out.why = "report.json is of schema version " + simdjson::to_string(version_value) +
                  ", which this kit-fleet does not know (it reads versions " + std::to_string(kOldestSchemaVersion) + " to " +
                  std::to_string(kReportSchemaVersion) + "): use the kit-fleet of the kit that checked the host";
        return out;
    }
    try {
        ReportJson h;
        h.schema_version = static_cast<int>(version);
        h.verdict = string_at(report, "verdict");
        h.reported_host = string_at(report, "host");
        h.checked_at = string_at(report, "checked_at");
        const Value kit = at(report, "kit");
        h.kit_version = string_at(kit, "version");
        h.sdl = string_at(kit, "sdl_implementation");
        if (version >= 2) read_machine_v2(h, report);
        else read_machine_v1(h, report);
        for (Value c : array_at(report, "checks")) h.checks.push_back(check_of(c, version));
        for (Value p : array_at(report, "programs")) h.programs.push_back({string_at(p, "name"), string_at(p, "stderr")});
        read_hardware(h, report);
        read_interruption(h, report, version);
        if (version >= 4) read_stack(h, report);
        out.report = std::move(h);
    } catch (const Unexpected& e) {
        out.why = "report.json does not hold what schema version " + std::to_string(version) + " says: " + e.what();
        out.wrong_shape = true;
    }
    return out;
}

}  // namespace report_format
