// junit.xml's test cases are named by check id, kit-check's and kit-fleet's alike, so a
// reworded sentence keeps each check's history on a CI server: the same report written
// with the table's rows and with copies of them whose sentences are reworded has the
// same case names, and only the "check" property, which carries the sentence, differs.
// kit-check's own junit.xml holds a program's standard error only as far as a CI server
// needs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "child.h"
#include "fleet.h"
#include "fleet_pages.h"
#include "fleet_reports.h"
#include "report.h"

namespace report {
using namespace report_format;
namespace {

// Each test case of a junit.xml: its classname, name and "check" property.
struct Case {
    std::string classname, name, check;
    bool operator==(const Case& o) const { return classname == o.classname && name == o.name && check == o.check; }
};

std::vector<Case> cases_in(const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    std::vector<Case> out;
    for (const auto& suite : doc.child("testsuites").children("testsuite"))
        for (const auto& c : suite.children("testcase"))
            out.push_back({c.attribute("classname").as_string(), c.attribute("name").as_string(),
                           c.child("properties").find_child_by_attribute("property", "name", "check").attribute("value").as_string()});
    return out;
}

// kit-check's junit.xml for a run whose every check of `rows` passed, one section a program.
std::string kit_check_junit(const std::vector<CheckDef>& rows, const std::string& dir)
{
    Report r(dir);
    for (const std::string_view program : kPrograms) {
        Section s;
        s.program = std::string(program);
        for (const CheckDef& row : rows)
            if (row.program == program) s.checks.push_back({&row, Result::passed, "as expected", {}, 0.5});
        r.sections.push_back(s);
    }
    return r.junit_text();
}

TEST(JunitNames, KitChecksStayTheIdsWhenASentenceIsReworded)
{
    const std::vector<CheckDef> table(std::begin(kChecks), std::end(kChecks));
    std::vector<CheckDef> reworded = table;
    std::vector<std::string> sentences;  // the copies' sentences live here
    sentences.reserve(reworded.size());
    for (auto& row : reworded) row.sentence = sentences.emplace_back("in other words, " + std::string(row.sentence));

    kit::TempDir dir("kit-junit-names");
    const std::vector<Case> before = cases_in(kit_check_junit(table, dir / "table"));
    const std::vector<Case> after = cases_in(kit_check_junit(reworded, dir / "reworded"));
    ASSERT_EQ(before.size(), table.size());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const CheckDef* row = find_check(before[i].name);
        ASSERT_NE(row, nullptr) << before[i].name << ": not a check's id";
        EXPECT_EQ(before[i].classname, row->program);
        EXPECT_EQ(before[i].check, row->sentence);
        EXPECT_EQ(after[i].name, before[i].name) << "a reworded sentence renamed the test case";
        EXPECT_EQ(after[i].classname, before[i].classname);
        EXPECT_EQ(after[i].check, "in other words, " + before[i].check);
    }
}

// kit-fleet's: a host's report whose sentences are reworded (same ids) gives the same
// case names as one with the table's sentences.
TEST(JunitNames, KitFleetsAreTheIdsWhateverTheReportsSentences)
{
    kit::TempDir dir("kit-fleet-junit-names");
    test_support::SyntheticReport reworded;
    reworded.check_name_suffix = ", in other words";
    for (const auto& [name, report] : {std::pair<std::string, std::string>{"table", test_support::synthetic_report({})},
                                       {"reworded", test_support::synthetic_report(reworded)}}) {
        std::filesystem::create_directories(dir / ("results/hosts/" + name));
        kit::write_file(dir / ("results/hosts/" + name + "/report.json"), report);
    }
    const std::vector<Case> cases = cases_in(kit_fleet::fleet_junit(kit_fleet::read_fleet(dir / "results")));
    std::vector<std::string> table, other;
    for (const Case& c : cases) {
        const bool of_table = c.classname.rfind("table.", 0) == 0;
        (of_table ? table : other).push_back(c.name);
        const CheckDef* row = find_check(c.name);
        ASSERT_NE(row, nullptr) << c.name << ": not a check's id";
        EXPECT_EQ(c.classname, (of_table ? "table." : "reworded.") + std::string(row->program));
        EXPECT_EQ(c.check, std::string(row->sentence) + (of_table ? "" : ", in other words"));
    }
    EXPECT_EQ(table.size(), static_cast<size_t>(test_support::kSyntheticChecks));
    EXPECT_EQ(other, table);
}

// A program that wrote 50 MB to its standard error: kit-check's junit.xml holds its
// first lines and says how much it left out, for a program that ended well or not.
TEST(KitCheckJunit, HoldsTheFirstLinesOfAFloodOfStandardErrorAndSaysWhatItLeftOut)
{
    const std::string line = "ALSA lib pcm.c:8526: xrun\n";
    const size_t lines = 50'000'000 / line.size();
    kit::TempDir dir("kit-junit-stderr");
    Report r(dir.path());
    Section flooded;
    flooded.program = std::string(kWav);
    flooded.checks.push_back({find_check("wav.whole-tune"), Result::passed, "as expected", {}, 0.5});
    for (size_t n = 0; n < lines; ++n) flooded.stderr_text += line;
    Section quiet;
    quiet.program = std::string(kCube);
    quiet.stderr_text = "Video initialization failed";
    r.sections = {quiet, flooded};
    const std::string xml = r.junit_text();
    EXPECT_LT(xml.size(), 1u << 20);

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str()));
    const pugi::xml_node all = doc.child("testsuites");
    auto err_of = [&](std::string_view program) {
        return std::string(all.find_child_by_attribute("testsuite", "name", std::string(program).c_str())
                               .child("system-err").text().as_string());
    };
    std::string first;
    for (size_t n = 0; n < 20; ++n) first += line;
    EXPECT_EQ(err_of(kWav), first + "[... " + std::to_string(lines - 20) + " more lines, " +
                                std::to_string((lines - 20) * line.size()) +
                                " bytes, left out: the whole standard error is in report.json and index.html]\n");
    EXPECT_EQ(err_of(kCube), "Video initialization failed");
}

}  // namespace
}  // namespace report
