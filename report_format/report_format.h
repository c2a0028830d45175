// What kit-check's report files and kit-fleet's fleet page share: the version of
// report.json's format, a check's results and a host's states with their names, and
// making text safe for XML. (HTML: html.h.)
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace report_format {

// The version of report.json's format; report.schema.json describes this version.
constexpr int kReportSchemaVersion = 4;

// What became of a check: judged passed or failed, skipped (the person skipped the
// question, or nobody could judge it here: neither passed nor failed), or not run (a
// signal cut the run short before it).
enum class Result { passed, failed, skipped, not_run };
// "passed", "failed", "skipped", "not run": as report.json has it.
const char* result_name(Result result);
// The result report.json names so; none for a name it does not have.
std::optional<Result> result_named(std::string_view name);
// A result, a program's or a run's, as a page shows it: its name, but "FAILED" for
// "failed", so that a failure stands out.
std::string shown_result(std::string_view name);
inline std::string shown_result(Result result) { return shown_result(result_name(result)); }

// A host of a fleet, as kit-fleet found it: its report passed or failed, it left no
// readable report, or none at all, or it could not be reached.
enum class HostState { passed, failed, unreadable, no_report, unreachable };
const char* state_word(HostState s);   // "passed", "no report", ...
const char* state_class(HostState s);  // the fleet page's CSS class for it: "no-report"

// XML 1.0 cannot carry control characters other than tab and line ends, even escaped (a
// program's standard error may hold terminal escapes): each becomes '?'.
std::string xml_safe(const std::string& text);

// A program's standard error where a page or junit.xml shows it: at most its first
// kStderrLines lines and kStderrBytes bytes (a program may write megabytes, on one line
// or on millions), the rest left out.
constexpr size_t kStderrLines = 20;
constexpr size_t kStderrBytes = 8192;
struct Excerpt {
    std::string kept;
    size_t lines_left = 0;  // lines of the rest (a line cut in two counts once, in the rest)
    size_t bytes_left = 0;
    bool cut() const { return bytes_left > 0; }
    // For junit.xml: what was kept and, on a line of its own, what was left out: "[... 3
    // more lines, 96 bytes, left out: WHERE]".
    std::string with_left_out(const std::string& where) const;
};
Excerpt stderr_excerpt(const std::string& text);

}  // namespace report_format
