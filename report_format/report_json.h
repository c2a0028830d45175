// report.json as a program reading it gets it, from any version of its format this kit
// knows (1 to kReportSchemaVersion): its values, typed, as they are (kit-fleet words them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hardware_types.h"
#include "report_format.h"

namespace report_format {

// A check as the report has it.
struct CheckResult {
    std::string id;      // the check's id (checks.h); for a version-1 report, the one the table
                         // gives its program and name, or empty when it gives none
    std::string program;
    std::string name;
    Result result = Result::failed;
    std::string reason;
    bool failed() const { return result == Result::failed; }
    // The key the fleet page lists it by: the id, or "PROGRAM: NAME" when it has none.
    std::string key() const { return id.empty() ? program + ": " + name : id; }
};

// A program the run ran, and what it wrote on standard error.
struct ProgramRun {
    std::string name;
    std::string stderr_text;
};

// What a report.json says.
struct ReportJson {
    // Version 1 has the display and the sound server only as lines of its machine
    // table: those are kept whole, as `line`.
    int schema_version = 0;
    std::string verdict;  // "passed" or "failed"
    std::string reported_host, checked_at, kit_version;
    std::string sdl;  // the SDL implementation: "compat", "classic", "unknown"
    struct Display {
        std::string kind;  // "private-xvfb", "private-weston", "given"; empty in version 1
        std::string name;  // ":1"
        std::string line;  // version 1's
    } display;
    struct OpenGl {
        std::string renderer;
        std::string error;  // why there was no OpenGL; empty when there was
    } opengl;
    struct Sound {
        std::string kind;  // "private-null-sink", "private-card", "given"; empty in version 1
        std::string server_name, server_version;
        std::string error;  // why the server did not answer; empty when it did
        std::string line;   // version 1's
    } sound;
    std::vector<CheckResult> checks;
    std::vector<ProgramRun> programs;
    // A signal cut the run short, during this program. Version 2 says so only in a
    // sentence, "interrupted during PROGRAM (SIGNAL)", kept whole as interrupted_line.
    struct Interruption {
        std::string program, signal;  // "wav_playback_test", "SIGINT"
    };
    std::optional<Interruption> interrupted;
    std::string interrupted_line;
    bool was_cut_short() const { return interrupted || !interrupted_line.empty(); }
    // From report.json's hardware (reports written before kit-check read it have none):
    bool hardware_known = false;
    Hardware hardware;
    bool gpu_used = false, sound_card_played = false;
    // From version 4: the packages of the stack the run went through.
    bool stack_known = false;
    Stack stack;
};

constexpr int kOldestSchemaVersion = 1;  // the oldest report.json this kit reads

// What reading a report.json gave: the report, or why it could not be read.
struct ReportRead {
    std::optional<ReportJson> report;
    std::string why;           // when there is no report: "report.json is empty", ...
    bool wrong_shape = false;  // it is of a version this kit reads, but does not hold what that version says
};
// Reads report.json's text. simdjson parses it in place when `text` has room for its
// padding (simdjson::SIMDJSON_PADDING bytes past its end); otherwise from a copy. One
// parser for each thread, so threads may read reports at once. Never throws for what the
// text holds.
ReportRead read_report_json(const std::string& text);

}  // namespace report_format
