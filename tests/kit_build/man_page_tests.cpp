// The man pages kit-check(1) and kit-fleet(1), as the build makes them from their scdoc
// sources: each program's --help and its page name the same options (an option added to
// one and not the other fails) and the same exit statuses; man renders each page without
// a warning; and each has the sections a reader looks for.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "child.h"

namespace test_support {
using namespace kit;
namespace {

struct Page {
    const char* name;
    const char* program;
    std::vector<std::string> sections;  // besides NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXIT STATUS
};

void PrintTo(const Page& page, std::ostream* out) { *out << page.name; }

const Page kPages[] = {
    {"kit-check", KIT_CHECK_PROGRAM,
     {"GUIDED CHECK", "PRIVATE DISPLAY", "SOUND", "INTERRUPTION", "NOTES", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}},
    {"kit-fleet", KIT_FLEET_PROGRAM, {"FILES", "EXAMPLES", "SEE ALSO"}},
};

std::string join(const std::set<std::string>& items)
{
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out.empty() ? "(none)" : out;
}

// Options in a text: words that start with one or two dashes, after a space, a bracket
// or a comma or at a line's start ("--display", "-h").
std::set<std::string> options_in(const std::string& text)
{
    std::set<std::string> found;
    const std::regex option(R"((?:^|[\s\[,])(--?[a-z][a-z-]*))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1]);
    return found;
}

// The roff text of one section (.SH NAME to the next .SH), as lines.
std::vector<std::string> section(const std::string& roff, const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(roff);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + name;
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

// The terms of a section's list: scdoc writes each term on the line before the ".RS"
// that indents its description. Font changes (\fB...\fR) are taken out.
std::vector<std::string> terms(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i].rfind(".RS", 0) == 0) out.push_back(std::regex_replace(lines[i - 1], std::regex(R"(\\f[BIRP])"), ""));
    return out;
}

class ManPage : public ::testing::TestWithParam<Page> {
protected:
    std::string roff() const { return read_file(std::string(KIT_MAN_DIR) + "/" + GetParam().name + ".1"); }
    std::string help() const
    {
        const RunResult r = run({GetParam().program, "--help"});
        EXPECT_EQ(r.status.code, 0) << r.status.describe() << r.err;
        return r.out;
    }
};

TEST_P(ManPage, NamesExactlyTheOptionsHelpLists)
{
    const std::set<std::string> listed = options_in(help());
    ASSERT_FALSE(listed.empty());
    std::set<std::string> in_page;
    for (const auto& term : terms(section(roff(), "OPTIONS")))
        for (const auto& o : options_in(term)) in_page.insert(o);

    std::set<std::string> missing_from_page, missing_from_help;
    for (const auto& o : listed)
        if (!in_page.count(o)) missing_from_page.insert(o);
    for (const auto& o : in_page)
        if (!listed.count(o)) missing_from_help.insert(o);
    EXPECT_TRUE(missing_from_page.empty()) << GetParam().name << " --help lists options its page's OPTIONS do not: "
                                           << join(missing_from_page);
    EXPECT_TRUE(missing_from_help.empty()) << GetParam().name << "(1) has options --help does not list: "
                                           << join(missing_from_help);
}

TEST_P(ManPage, NamesTheExitStatusesHelpLists)
{
    std::set<std::string> listed, in_page;
    const std::string h = help();
    const auto from = h.find("Exit status:");
    ASSERT_NE(from, std::string::npos) << h;
    const std::string statuses = h.substr(from);
    const std::regex status(R"(\b([0-9]+) when\b)");
    for (auto it = std::sregex_iterator(statuses.begin(), statuses.end(), status); it != std::sregex_iterator(); ++it)
        listed.insert((*it)[1]);
    for (const auto& term : terms(section(roff(), "EXIT STATUS"))) in_page.insert(term);
    EXPECT_EQ(join(in_page), join(listed)) << "the page's EXIT STATUS against --help";
}

TEST_P(ManPage, RendersWithoutWarningsAndHasItsSections)
{
    const std::string page = std::string(KIT_MAN_DIR) + "/" + GetParam().name + ".1";
    ChildOptions o;
    o.argv = {"man", "--warnings", "-l", page};
    o.set_env = {{"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}};
    const RunResult r = run(o);
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << r.err;
    EXPECT_EQ(r.err, "") << "man's warnings on " << page;
    EXPECT_NE(r.out.find(std::string(GetParam().name) + "(1)"), std::string::npos) << r.out;

    std::vector<std::string> wanted = {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"};
    wanted.insert(wanted.end(), GetParam().sections.begin(), GetParam().sections.end());
    const std::string text = roff();
    for (const auto& s : wanted) {
        EXPECT_NE(text.find("\n.SH " + s + "\n"), std::string::npos) << "no " << s << " section";
        EXPECT_GT(section(text, s).size(), 1u) << s << " is empty";
    }
}

// kit-check(1)'s CHECKS, as man renders it (wide enough for no line to wrap): a term per
// check, "ID (PROGRAM)", its sentence indented below; the same, in the same order, as
// kit-check --list-checks prints.
TEST(ManPageChecks, AreTheChecksListChecksPrints)
{
    const RunResult listed = run({KIT_CHECK_PROGRAM, "--list-checks"});
    ASSERT_EQ(listed.status.code, 0) << listed.status.describe() << listed.err;
    std::vector<std::string> expected;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const auto tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << "not id, program and sentence: " << line;
        expected.push_back(line.substr(0, tab1) + " (" + line.substr(tab1 + 1, tab2 - tab1 - 1) + "): " + line.substr(tab2 + 1));
    }
    ASSERT_GT(expected.size(), 10u) << listed.out;

    ChildOptions o;
    o.argv = {"man", "-l", std::string(KIT_MAN_DIR) + "/kit-check.1"};
    o.set_env = {{"MANWIDTH", "200"}, {"LC_ALL", "C.UTF-8"}};
    const RunResult page = run(o);
    ASSERT_EQ(page.status.code, 0) << page.status.describe() << page.err;
    std::vector<std::string> in_page;
    std::istringstream text(page.out);
    bool inside = false;
    std::string term;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line[0] != ' ') {  // a section's heading
            inside = line == "CHECKS";
            continue;
        }
        if (!inside || line.empty()) continue;
        const auto indent = line.find_first_not_of(' ');
        const std::string words = line.substr(indent);
        if (indent == 7 && words.back() == ')') term = words;         // "cube.window (cube_demo)"
        else if (indent > 7 && !term.empty()) in_page.push_back(term + ": " + words), term.clear();
    }
    EXPECT_EQ(in_page, expected) << "kit-check(1)'s CHECKS against kit-check --list-checks";
}

INSTANTIATE_TEST_SUITE_P(Kit, ManPage, ::testing::ValuesIn(kPages),
                         [](const auto& p) { return std::regex_replace(p.param.name, std::regex("-"), "_"); });

}  // namespace
}  // namespace test_support
