// What kit-check's report files and kit-fleet's fleet page share: the version of
// report.json's format, and making text safe for XML. (HTML: html.h.)
#pragma once

#include <cstddef>
#include <string>

namespace kit_check {

// The version of report.json's format; report.schema.json describes this version.
constexpr int kReportSchemaVersion = 3;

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

}  // namespace kit_check
