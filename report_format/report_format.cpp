/*
 * Holds the words for results and host states, and makes captured text fit to show. Names go both
 * ways between a Result and its word. Standard error is cut by lines and then by bytes into an
 * Excerpt, which records what was left out so that with_left_out() can say so after the kept text.
 */
#include "report_format.h"

namespace report_format {

const char* result_name(Result result)
{
    switch (result) {
    case Result::passed: return "passed";
    case Result::failed: return "failed";
    case Result::skipped: return "skipped";
    case Result::not_run: return "not run";
    }
    return "";
}

std::optional<Result> result_named(std::string_view name)
{
    // Asks result_name for each word, so the two directions cannot disagree; a new Result must be
    // added to this list to be found.
    for (const Result r : {Result::passed, Result::failed, Result::skipped, Result::not_run})
        if (name == result_name(r)) return r;
    return std::nullopt;
}

std::string shown_result(std::string_view name)
{
    return name == "failed" ? "FAILED" : std::string(name);
}

const char* state_word(HostState s)
{
    switch (s) {
    case HostState::failed: return "failed";
    case HostState::unreadable: return "unreadable";
    case HostState::no_report: return "no report";
    case HostState::passed: return "passed";
    case HostState::unreachable: return "unreachable";
    }
    return "";
}

const char* state_class(HostState s)
{
    switch (s) {
    case HostState::failed: return "failed";
    case HostState::unreadable: return "unreadable";
    // Differs from state_word: a space in a class attribute would make two classes, and the
    // stylesheet selects td.no-report.
    case HostState::no_report: return "no-report";
    case HostState::passed: return "passed";
    case HostState::unreachable: return "unreachable";
    }
    return "";
}

std::string xml_safe(const std::string& text)
{
    std::string out = text;
    // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0 allows.
    // The cast matters where char is signed: bytes of UTF-8 text would be negative there and be
    // replaced too.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
    return out;
}

Excerpt stderr_excerpt(const std::string& text)
{
    size_t end = 0;  // just past the last line kept
    for (size_t n = 0; n < kStderrLines && end < text.size(); ++n) {
        const size_t at = text.find('\n', end);
        end = at == std::string::npos ? text.size() : at + 1;
    }
    if (end > kStderrBytes) {
        end = kStderrBytes;
        // Not inside a UTF-8 sequence: back to its first byte.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    Excerpt e;
    e.kept = text.substr(0, end);
    e.bytes_left = text.size() - end;
    if (e.cut()) {
        size_t lines = 0;
        for (size_t i = end; i < text.size(); ++i) lines += text[i] == '\n';
        // A last line without a line end counts too: "a\nb" left out is two lines, and so is
        // "a\nb\n".
        e.lines_left = lines + (text.back() != '\n');
    }
    return e;
}

std::string Excerpt::with_left_out(const std::string& where) const
{
    if (!cut()) return kept;
    // Text cut in the middle of a line gets a line end first, so the note starts on a line of its
    // own.
    return kept + (kept.empty() || kept.back() == '\n' ? "" : "\n") + "[... " + std::to_string(lines_left) +
           (lines_left == 1 ? " more line, " : " more lines, ") + std::to_string(bytes_left) +
           (bytes_left == 1 ? " byte, " : " bytes, ") + "left out: " + where + "]\n";
}

}  // namespace report_format
