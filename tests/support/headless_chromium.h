// Pages opened in a real browser, headless Chromium, by a probe page of the caller's own
// that lists what the browser made of them, and the probe's tab-separated answer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

// Chromium: $KIT_CHROMIUM, else the first of its usual names on PATH; empty when none.
std::string chromium();

// Opens a probe page of a test's own (`probe_html`, whose script writes what it finds
// into <pre id="result"> once everything has loaded) with `page`, a file, as a file://
// URL in place of the word PAGE in it; `dir` holds the probe page and the browser's
// profile. Returns the result's text, or an "error\t..." line when the browser failed
// (or was still running after `timeout`).
std::string probe_in_browser(const std::string& probe_html, const std::string& page, const std::string& dir,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A tab-separated line's fields.
std::vector<std::string> fields(const std::string& line);
// "%41" as "A", and so on: text a link or a probe percent-encoded.
std::string percent_decoded(const std::string& s);

}  // namespace test_support
