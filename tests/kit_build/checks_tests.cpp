// The table of checks (report_format/checks.h) against what depends on it holding together:
// each id once and of the form report.json's schema gives, each program's checks
// together and the programs in the order kit-check runs them (a run's checks are the
// table's in its order), the README's list of checks (as kit-check --list-checks prints
// them), and the figures of a whole run ("17 of 17") in the README, docs/ and the man
// pages as the table has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "child.h"

namespace report_format {
namespace {

const char* made_in_word(MadeIn m)
{
    switch (m) {
    case MadeIn::every_run: return "every run";
    case MadeIn::unattended: return "unattended";
    case MadeIn::guided: return "guided";
    case MadeIn::listen: return "with --listen";
    case MadeIn::stopping: return "only when it fails";
    }
    return "";
}

TEST(Checks, EachIdOnceEachProgramsChecksTogetherInTheOrderTheProgramsRun)
{
    std::set<std::string_view> ids;
    std::set<std::pair<std::string_view, std::string_view>> sentences;
    const std::regex id_form("[a-z]+\\.[a-z0-9-]+");  // report.schema.json's pattern
    size_t program = 0;
    for (const CheckDef& row : kChecks) {
        const CheckDef* c = &row;
        EXPECT_TRUE(ids.insert(c->id).second) << c->id << " twice";
        EXPECT_TRUE(sentences.insert({c->program, c->sentence}).second) << c->sentence << " twice in " << c->program;
        EXPECT_TRUE(std::regex_match(std::string(c->id), id_form)) << c->id;
        while (program < std::size(kPrograms) && kPrograms[program] != c->program) ++program;
        ASSERT_LT(program, std::size(kPrograms)) << c->id << ": out of its program's place, or of no program of the kit";
        EXPECT_EQ(find_check(c->id), c);
        EXPECT_EQ(find_check(c->program, c->sentence), c);
    }
    EXPECT_EQ(find_check("cube.no-such-check"), nullptr);
}

// The README's "The checks" table, row by row: id, program, check, made in, judged by.
std::vector<std::vector<std::string>> readme_rows(const std::string& readme)
{
    std::vector<std::vector<std::string>> rows;
    const auto at = readme.find("\n### The checks\n");
    if (at == std::string::npos) return rows;
    std::istringstream in(readme.substr(at + 1));
    bool table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('|', 0) != 0) {
            if (table) break;
            continue;
        }
        table = true;
        if (line.rfind("| id ", 0) == 0 || line.rfind("|--", 0) == 0) continue;
        std::vector<std::string> cells;
        std::istringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) {
            cell = cell.substr(cell.find_first_not_of(' '));
            cell = cell.substr(0, cell.find_last_not_of(' ') + 1);
            if (cell.size() > 1 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

// The documents that give figures of a run: the README, docs/*.md and the man pages'
// sources, by file name.
std::vector<std::pair<std::string, std::string>> documents()
{
    std::vector<std::pair<std::string, std::string>> docs = {{"README.md", kit::read_file(KIT_SOURCE_DIR "/README.md")}};
    for (const char* folder : {"docs", "man"})
        for (const auto& e : std::filesystem::directory_iterator(std::string(KIT_SOURCE_DIR) + "/" + folder)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".md" || ext == ".scd") docs.emplace_back(std::string(folder) + "/" + e.path().filename().string(), kit::read_file(e.path().string()));
        }
    return docs;
}

// The README's table: each row the id, program and sentence kit-check --list-checks
// prints, in its order, then the table's "made in" and "judged by".
TEST(Checks, TheReadmeListsTheTable)
{
    const std::string readme = kit::read_file(KIT_SOURCE_DIR "/README.md");
    const kit::RunResult listed = kit::run({KIT_CHECK_PROGRAM, "--list-checks"});
    ASSERT_EQ(listed.status.code, 0) << listed.status.describe() << listed.err;
    std::vector<std::vector<std::string>> expected;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) row.push_back(cell);
        ASSERT_EQ(row.size(), 3u) << "not id, program and sentence: " << line;
        const CheckDef* c = find_check(row[0]);
        ASSERT_NE(c, nullptr) << row[0];
        row.push_back(made_in_word(c->made_in));
        row.push_back(c->judged_by == JudgedBy::person ? "the person" : "kit-check");
        expected.push_back(row);
    }
    EXPECT_EQ(expected.size(), std::size(kChecks)) << listed.out;
    EXPECT_EQ(readme_rows(readme), expected) << "README.md's \"The checks\" differs from kit-check --list-checks";
}

// Every "N of N" the documents give for a whole run is the number an unattended run
// makes, and so is the summary of a whole run they quote.
TEST(Checks, TheDocumentsCountAWholeRunAsTheTableDoes)
{
    const auto docs = documents();
    ASSERT_GT(docs.size(), 3u) << "README.md, docs/ and man/ hold fewer documents than they do";
    const std::string whole = std::to_string(checks_made({}).size());
    const std::regex n_of_n("(\\d+) of (\\d+)");
    size_t figures = 0;
    std::string all;
    for (const auto& [name, text] : docs) {
        for (auto m = std::sregex_iterator(text.begin(), text.end(), n_of_n); m != std::sregex_iterator(); ++m)
            if ((*m)[1] == (*m)[2]) {
                ++figures;
                EXPECT_EQ((*m)[1].str(), whole) << name << " says " << m->str();
            }
        all += text;
    }
    EXPECT_GT(figures, 0u) << "no document gives a count of a whole run";
    EXPECT_NE(all.find("all " + whole + " checks passed"), std::string::npos);
    // And the checks of a run whose audio check fails at once: all but the tune's.
    const std::string others = std::to_string(checks_made({}).size() - checks_made({}, kWav).size());
    EXPECT_NE(all.find("the " + others + " others pass"), std::string::npos);
}

}  // namespace
}  // namespace report_format
