// A program kit-check cannot start: what it says in the child's place, and its status;
// a library preloaded into a child from a folder whose name the loader would split.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "child.h"
#include "kit_program.h"

namespace test_support {
using namespace kit;
namespace {

// DIR in a case stands for a folder of the test's own holding "plain", a file that is
// not executable.
struct CannotStart {
    const char* name;
    std::string program;
    std::string cwd;
    std::string said;  // the child's whole standard error
};

const CannotStart kCannotStart[] = {
    {"MissingProgram", "/nonexistent/cube_demo", "",
     "kit-check: cannot execute /nonexistent/cube_demo: No such file or directory\n"},
    {"NotExecutable", "DIR/plain", "", "kit-check: cannot execute DIR/plain: Permission denied\n"},
    {"MissingWorkingDirectory", "true", "/nonexistent/folder",
     "kit-check: cannot enter the working directory /nonexistent/folder: No such file or directory\n"},
};

std::string in(const TempDir& dir, std::string text)
{
    if (const auto at = text.find("DIR"); at != std::string::npos) text.replace(at, 3, dir.path());
    return text;
}

void PrintTo(const CannotStart& c, std::ostream* os) { *os << c.name; }

class Unstartable : public ::testing::TestWithParam<CannotStart> {};

TEST_P(Unstartable, SaysWhatItCouldNotStartAndWhyWithStatus127)
{
    const TempDir dir("kit-child-test");
    write_file(dir / "plain", "#!/bin/sh\n");
    ChildOptions o;
    o.argv = {in(dir, GetParam().program)};
    o.cwd = GetParam().cwd;
    o.hard_timeout = std::chrono::seconds(10);
    const RunResult r = run(o);
    EXPECT_EQ(r.status.code, 127) << r.status.describe();
    EXPECT_EQ(r.err, in(dir, GetParam().said));
}

INSTANTIATE_TEST_SUITE_P(Child, Unstartable, ::testing::ValuesIn(kCannotStart),
                         [](const auto& p) { return std::string(p.param.name); });

// The planted library ends the process that loads it with status 99, saying so.
class Preloaded : public ::testing::TestWithParam<const char*> {};

TEST_P(Preloaded, LoadsFromAFolderWhoseNameTheLoaderWouldSplit)
{
    const TempDir dir("kit-child-test");
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / GetParam();
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(PLANTED_LIBRARY, folder / "libplanted.so");
    const TempDir scratch("kit-child-scratch");
    ChildOptions o;
    o.argv = {"true"};
    o.hard_timeout = std::chrono::seconds(10);
    o.unset_env = {"LD_PRELOAD", "LD_LIBRARY_PATH"};
    preload(o, (folder / "libplanted.so").string(), scratch.path());
    const RunResult r = run(o);
    EXPECT_EQ(r.status.code, 99) << r.status.describe() << ": " << r.err;
    EXPECT_EQ(r.err, "PLANTED LIBRARY LOADED\n");
}

INSTANTIATE_TEST_SUITE_P(Child, Preloaded, ::testing::Values("plain", "with spaces", "with:colon", "with: both"),
                         [](const auto& p) {
                             std::string name;
                             for (const char c : std::string(p.param)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace test_support
