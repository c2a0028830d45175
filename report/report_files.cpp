// report.json and junit.xml: the report for programs. report.json follows
// report.schema.json (its version is kReportSchemaVersion); junit.xml has a test suite per
// program and a test case per check, named by the check's id, in the form CI servers and
// dashboards read.
#include <sstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <stdexcept>

#include "interruption.h"
#include "report.h"

namespace report {

using namespace report_format;

namespace {

// Keys in the order written, so the file reads as the page does.
using json = nlohmann::ordered_json;

// "OpenGL renderer" -> "opengl_renderer": the machine's entries as keys a program can use.
std::string key_of(const std::string& label)
{
    // Each run of characters that are neither letters nor digits becomes a single '_', with none
    // kept at either end: "CPU (model)" gives "cpu_model". A label without any letter or digit
    // gives an empty key.
    std::string key;
    for (const char c : label) {
        // The casts matter: isalnum and tolower are undefined for a negative char, which a byte of
        // non-ASCII text is where char is signed.
        if (std::isalnum(static_cast<unsigned char>(c))) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!key.empty() && key.back() != '_') key += '_';
    }
    while (!key.empty() && key.back() == '_') key.pop_back();
    return key;
}

// A number the report may not have: null then.
template <typename T>
json or_null(const std::optional<T>& v)
{
    // Only an absent value becomes null. A 0 that is present is written as 0, so an exit status of
    // 0 stays distinct from having none.
    return v ? json(*v) : json(nullptr);
}

// Shared by hardware_of and sound_of, so a sound card has the same keys in both places of the
// report.
json card_of(const SoundCard& c)
{
    // nlohmann::json takes a braced list for an object when every element is a pair that begins
    // with a string, and for an array otherwise, so each entry here has to keep that shape.
    return {{"index", c.index}, {"id", c.id}, {"name", c.name}, {"driver", c.driver}, {"vendor_id", c.vendor_id},
            {"device_id", c.device_id}};
}

// The machine's GPUs and sound cards, and whether the run used them.
json hardware_of(const Hardware& hw, bool gpu_used, bool sound_card_played)
{
    // Made an array explicitly, so that a machine without GPUs gives []; a default json would be
    // written as null.
    json gpus = json::array();
    for (const auto& g : hw.gpus)
        gpus.push_back({{"card", g.card}, {"vendor_id", g.vendor_id}, {"device_id", g.device_id}, {"name", g.name},
                        {"driver", g.driver}, {"render_node", g.render_node}});
    json cards = json::array();
    for (const auto& c : hw.sound_cards) cards.push_back(card_of(c));
    return {{"gpus", gpus}, {"sound_cards", cards}, {"gpu_used", gpu_used}, {"sound_card_played", sound_card_played}};
}

// A string that may be unknown on the machine: null then.
json or_null(const std::string& s)
{
    return s.empty() ? json(nullptr) : json(s);
}

json display_of(const DisplayUsed& d)
{
    const OpenGl& o = d.opengl;
    // An empty error is what marks the OpenGL values as usable. With an error all four become
    // null, direct_rendering too, so that a reader does not take false for an answer.
    const bool gl = o.error.empty();
    // "none": the run was cut short before it had a display.
    return {{"kind", d.kind.empty() ? "none" : d.kind},
            {"name", d.name},
            {"width", d.width},
            {"height", d.height},
            {"depth", d.depth},
            {"opengl",
             {{"renderer", gl ? or_null(o.renderer) : nullptr},
              {"version", gl ? or_null(o.version) : nullptr},
              {"vendor", gl ? or_null(o.vendor) : nullptr},
              {"direct_rendering", gl ? json(o.direct) : json(nullptr)},
              {"error", or_null(o.error)}}},
            {"chosen_because", or_null(d.chosen_because)},
            {"compositor_renderer", or_null(d.compositor_renderer)}};
}

json sound_of(const SoundUsed& s)
{
    // An empty kind is written as "none", as for the display. server is written as it stands and
    // may be "", while the strings that go through or_null turn to null when empty.
    return {{"kind", s.kind.empty() ? "none" : s.kind},
            {"server", s.server},
            {"server_name", or_null(s.server_name)},
            {"server_version", or_null(s.server_version)},
            {"software", or_null(s.software)},
            {"software_version", or_null(s.software_version)},
            {"sink", or_null(s.sink)},
            {"sample_spec", or_null(s.sample_spec)},
            {"error", or_null(s.error)},
            {"audio_driver", or_null(s.audio_driver)},
            {"card", s.card ? card_of(*s.card) : json(nullptr)},
            {"not_aloud", or_null(s.not_aloud)}};
}

json stack_of(const Stack& st)
{
    // The parts keep the order of st.parts. In each one role is written as it stands, and the
    // other values are null when empty.
    json parts = json::array();
    for (const auto& p : st.parts)
        parts.push_back({{"role", p.role}, {"file", or_null(p.file)}, {"package", or_null(p.package)},
                         {"version", or_null(p.version)}, {"why", or_null(p.why)}});
    return {{"kernel", {{"release", st.kernel_release}, {"version", st.kernel_version}}},
            {"packages_error", or_null(st.packages_error)},
            {"parts", parts}};
}

}  // namespace

// Builds the lists first and puts them into the report object last. ordered_json keeps insertion
// order, so moving an entry in these braces moves it in the file. dump needs its replace handler
// because the default one throws on bytes that are not UTF-8, which would lose the whole report.
std::string Report::json_text() const
{
    // A list of entries and not an object keyed by key_of: two labels that give the same key both
    // stay, and the machine's order is kept.
    json machine_entries = json::array();
    for (const auto& [label, value] : machine)
        machine_entries.push_back({{"key", key_of(label)}, {"label", label}, {"value", value}});

    // checks is one flat list across the sections, which is why each entry repeats its program's
    // name; programs holds what belongs to a section as a whole.
    json checks = json::array();
    json programs = json::array();
    for (const auto& s : sections) {
        for (const auto& c : s.checks) {
            json figures = json::array();
            for (const auto& f : c.figures) figures.push_back({{"name", f.name}, {"value", f.value}, {"unit", f.unit}});
            checks.push_back({{"id", c.id()},
                              {"program", s.program},
                              {"name", c.name()},
                              {"result", result_name(c.result)},
                              {"judged_by", c.judged_by() == JudgedBy::person ? "person" : "kit-check"},
                              {"reason", c.why},
                              {"figures", figures},
                              {"duration_s", c.seconds}});
        }
        json pictures = json::array();
        for (const auto& p : s.pictures) pictures.push_back({{"file", p.file}, {"caption", p.caption}});
        json files = json::array();
        for (const auto& [file, what] : s.files) files.push_back({{"file", file}, {"what", what}});
        const json dropout = s.dropout ? json{{"at_s", s.dropout->at_s}, {"length_s", s.dropout->length_s}} : json(nullptr);
        programs.push_back({{"name", s.program},
                            {"result", s.result()},
                            {"done", s.intro},
                            {"ended", s.ended.words},
                            {"stderr", s.stderr_text},
                            {"pictures", pictures},
                            {"files", files},
                            {"frames_per_second", or_null(s.frames_per_second)},
                            {"dropout", dropout},
                            {"exit_status", or_null(s.ended.exit_status)},
                            {"signal", or_null(s.ended.signal)},
                            {"timed_out", s.ended.timed_out}});
    }

    json notes_list = json::array();
    for (const auto& n : notes) notes_list.push_back({{"id", n.id}, {"text", n.text}});
    // interrupted is null unless the run was cut short, so a reader can tell that case apart
    // without working it out from the verdict or the checks.
    const json report = {{"schema_version", kReportSchemaVersion},
                         {"verdict", succeeded() ? "passed" : "failed"},
                         {"strict", strict},
                         {"interrupted", interrupted ? json{{"program", interrupted->program},
                                                            {"signal", kit::signal_name(interrupted->signal)}}
                                                      : json(nullptr)},
                         {"host", host},
                         {"checked_at", checked_at},
                         {"kit", {{"version", KIT_VERSION}, {"folder", kit_folder}, {"sdl_implementation", sdl},
                                  {"sdl_library", or_null(sdl_library)}, {"probe_library", probe_library}}},
                         {"display", display_of(display)},
                         {"sound", sound_of(sound)},
                         {"machine", machine_entries},
                         {"hardware", hardware_of(hardware, gpu_used, sound_card_played)},
                         {"stack", stack_of(stack)},
                         {"notes", notes_list},
                         {"doubts", doubts},
                         {"checks", checks},
                         {"programs", programs}};
    // Replacement characters for any bytes a program wrote that are not UTF-8.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Each section becomes a suite, counted while its test cases are written, and the totals go on the
// root element at the end. pugixml keeps attributes apart from child nodes, so an attribute added
// after the children still lands in the opening tag.
std::string Report::junit_text() const
{
    pugi::xml_document doc;
    pugi::xml_node all = doc.append_child("testsuites");
    all.append_attribute("name") = "kit-check";
    size_t tests = 0, failures = 0, skipped = 0;
    double seconds = 0;
    for (const auto& s : sections) {
        pugi::xml_node suite = all.append_child("testsuite");
        suite.append_attribute("name") = s.program.c_str();
        suite.append_attribute("hostname") = host.c_str();
        suite.append_attribute("timestamp") = checked_at.c_str();
        size_t suite_failures = 0, suite_skipped = 0;
        double suite_seconds = 0;
        for (const auto& c : s.checks) {
            pugi::xml_node test = suite.append_child("testcase");
            test.append_attribute("classname") = s.program.c_str();
            // Named by the check's id, which stays when its sentence is reworded, so that a CI
            // server keeps each check's history; the sentence is a property.
            test.append_attribute("name") = c.id().c_str();
            test.append_attribute("time") = c.seconds;
            pugi::xml_node properties = test.append_child("properties");
            // The first pair spells out its type because the list's element type is deduced from
            // it; the second can then be plain braces. Holding std::string copies keeps the values
            // alive through the loop.
            for (const auto& [name, value] : {std::pair<const char*, std::string>{"check", c.name()},
                                              {"judged_by", c.judged_by() == JudgedBy::person ? "person" : "kit-check"}}) {
                pugi::xml_node property = properties.append_child("property");
                property.append_attribute("name") = name;
                // pugixml escapes markup characters such as & and < itself when saving, so
                // xml_safe has only the control characters to deal with. The text is copied on
                // assignment, so the temporary may end here.
                property.append_attribute("value") = xml_safe(value).c_str();
            }
            // A check not reached is a skipped test case whose message begins "not run: ".
            if (c.unjudged()) {
                // Asked before failed(), so an unjudged check counts as skipped whatever failed()
                // says of it, and no check is counted twice.
                ++suite_skipped;
                test.append_child("skipped").append_attribute("message") = xml_safe(c.why).c_str();
            } else if (c.failed()) {
                ++suite_failures;
                test.append_child("failure").append_attribute("message") = xml_safe(c.why).c_str();
            } else {
                // JUnit marks a pass by the absence of a skipped, failure or error element, so the
                // reason for a passed check goes into its output instead.
                test.append_child("system-out").text() = xml_safe(c.why).c_str();
            }
            suite_seconds += c.seconds;
        }
        // tests counts every check, the failed and skipped ones included: 7 checks with 1 failure
        // and 2 skipped leave 4 passed.
        suite.append_attribute("tests") = s.checks.size();
        suite.append_attribute("failures") = suite_failures;
        // A program's suite has no errors of its own; the suite added below for an interrupted run
        // carries the one error there can be.
        suite.append_attribute("errors") = 0;
        suite.append_attribute("skipped") = suite_skipped;
        suite.append_attribute("time") = suite_seconds;
        // The program's standard error as far as a CI server needs it; report.json and the
        // page hold it whole.
        const std::string err =
            stderr_excerpt(s.stderr_text).with_left_out("the whole standard error is in report.json and index.html");
        suite.append_child("system-err").text() = xml_safe(err).c_str();
        tests += s.checks.size();
        failures += suite_failures;
        skipped += suite_skipped;
        seconds += suite_seconds;
    }
    // A run cut short is an error of its own: the checks it did not reach are only skipped.
    size_t errors = 0;
    // This extra suite makes a run show as broken even when no check it reached failed. With 20
    // checks, 12 of them skipped and none failed, the root then says tests 21, skipped 12,
    // failures 0, errors 1.
    if (interrupted) {
        pugi::xml_node suite = all.append_child("testsuite");
        suite.append_attribute("name") = "kit-check";
        suite.append_attribute("hostname") = host.c_str();
        suite.append_attribute("timestamp") = checked_at.c_str();
        pugi::xml_node test = suite.append_child("testcase");
        test.append_attribute("classname") = "kit-check";
        test.append_attribute("name") = "ran to its end";
        test.append_child("error").append_attribute("message") = xml_safe("kit-check was " + interrupted->words()).c_str();
        suite.append_attribute("tests") = 1;
        suite.append_attribute("failures") = 0;
        suite.append_attribute("errors") = 1;
        suite.append_attribute("skipped") = 0;
        // Counts the added test case, so that the root's total stays the sum of its suites. It has
        // no time, so seconds is left as it is.
        ++tests;
        errors = 1;
    }
    all.append_attribute("tests") = tests;
    all.append_attribute("failures") = failures;
    all.append_attribute("errors") = errors;
    all.append_attribute("skipped") = skipped;
    all.append_attribute("time") = seconds;
    std::ostringstream out;
    // format_default indents by the two spaces given and also writes the XML declaration, since
    // the document has none of its own.
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

}  // namespace report
