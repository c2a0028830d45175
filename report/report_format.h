// What kit-check's report files and kit-fleet's fleet page share: the version of
// report.json's format, and making text safe for XML. (HTML: html.h.)
#pragma once

#include <string>

namespace kit_check {

// The version of report.json's format; report.schema.json describes this version.
constexpr int kReportSchemaVersion = 3;

// XML 1.0 cannot carry control characters other than tab and line ends, even escaped (a
// program's standard error may hold terminal escapes): each becomes '?'.
std::string xml_safe(const std::string& text);

}  // namespace kit_check
