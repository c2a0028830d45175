#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <pugixml.hpp>

#include "checks.h"
#include "fleet.h"
#include "fleet_pages.h"
#include "hosts.h"
#include "report_format.h"

namespace kit_fleet {

namespace {

using report_format::xml_safe;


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
            // By the check's id, as kit-check's own junit.xml has it (a version-1 check the
            // table does not know: "PROGRAM: NAME"); the sentence is a property.
            test.append_attribute("name") = xml_safe(c.key()).c_str();
            pugi::xml_node property = test.append_child("properties").append_child("property");
            property.append_attribute("name") = "check";
            property.append_attribute("value") = xml_safe(c.name).c_str();
            ++counts.tests;
            if (c.result == report_format::Result::failed) {
                ++counts.failures;
                test.append_child("failure").append_attribute("message") = xml_safe(c.reason).c_str();
            } else if (c.result != report_format::Result::passed) {
                // Why, as kit-check's own junit.xml says it ("not run: ...").
                ++skipped;
                test.append_child("skipped").append_attribute("message") =
                    xml_safe(c.reason.empty() ? "skipped: the host's report gives no reason" : c.reason).c_str();
            }
        }
        // A run cut short is an error of the host's, whatever its checks made.
        if (h.was_cut_short()) {
            pugi::xml_node test = suite.append_child("testcase");
            test.append_attribute("classname") = xml_safe(h.name).c_str();
            test.append_attribute("name") = "ran to its end";
            test.append_child("error").append_attribute("message") = xml_safe(h.cut_short()).c_str();
            ++counts.tests;
            ++counts.errors;
        }
        // Each program's standard error as the page shows it, saying what was left out: a
        // CI server chokes on megabytes, and the host's report.json holds it whole.
        std::string err;
        for (const auto& p : h.programs) {
            if (p.stderr_text.empty()) continue;
            const std::string shown = report_format::stderr_excerpt(p.stderr_text)
                                          .with_left_out("the whole standard error is in " + h.name + "'s report.json");
            err += "== " + p.name + " ==\n" + shown + (shown.back() == '\n' ? "" : "\n");
        }
        suite.append_child("system-err").text() = xml_safe(err).c_str();
    } else {
        pugi::xml_node test = suite.append_child("testcase");
        test.append_attribute("classname") = xml_safe(h.name).c_str();
        test.append_attribute("name") = h.state == Host::State::unreachable ? "reached over SSH" : "left a readable report";
        test.append_child("error").append_attribute("message") = xml_safe(std::string(state_word(h.state)) + ": " + h.why).c_str();
        ++counts.tests;
        ++counts.errors;
    }
    // What the run saw on the way, a line each.
    std::string events;
    for (const auto& e : h.events()) events += e + "\n";
    if (!events.empty()) suite.append_child("system-out").text() = xml_safe(events).c_str();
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
    on_threads(hosts.size(), [&](unsigned, size_t i) {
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
