// Bad arguments to the kit's commands and scripts: each gets one line saying what is
// wrong (naming the option and what it takes), then the usage, and status 2, before
// anything is started or installed; never a traceback, an "unbound variable" or a bare
// library word. --help prints the usage and does nothing else. Both run with a PATH of
// only the shells and sed, so a script that goes on to install or build fails here.
// And a script run without a home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "child.h"

namespace test_support {
using namespace kit;
namespace {

// Two tables of command lines drive the first two tests: each row is run with the options
// BareCommands builds, and its status, output and error text are checked, with joined() naming the
// call in failure messages. A row of kBadCalls also carries the exact line the command must say,
// while the help rows are held to one common set of rules. The last test stands apart and runs a
// script with the ordinary PATH, letting it do its work. The tables copy these path strings while
// the program starts, which works because objects in one source file are initialized in the order
// they are defined.
const std::string kKitCheck = KIT_CHECK_PROGRAM;
const std::string kKitFleet = KIT_FLEET_PROGRAM;
// The calls are given a working folder other than the source tree and a PATH without the kit's
// scripts, so KIT_SOURCE_DIR has to be an absolute path for them to be found.
const std::string kRunFleet = std::string(KIT_SOURCE_DIR) + "/scripts/run-fleet";
const std::string kUnpack = std::string(KIT_SOURCE_DIR) + "/fleet/unpack-report";
const std::string kRunFuzz = std::string(KIT_SOURCE_DIR) + "/scripts/run-fuzz";
const std::string kFetchClassic = std::string(KIT_SOURCE_DIR) + "/scripts/fetch-classic-sdl";
const std::string kInstallDeps = std::string(KIT_SOURCE_DIR) + "/scripts/install-deps";
const std::string kMakePackage = std::string(KIT_SOURCE_DIR) + "/scripts/make-package";
const std::string kRunKit = std::string(KIT_SOURCE_DIR) + "/scripts/run-kit";
const std::string kRunTests = std::string(KIT_SOURCE_DIR) + "/scripts/run-tests";
const std::string kRunSoak = std::string(KIT_SOURCE_DIR) + "/scripts/run-soak";
const std::string kRunBenchmarks = std::string(KIT_SOURCE_DIR) + "/scripts/run-benchmarks";
const std::string kRunFleetBench = std::string(KIT_SOURCE_DIR) + "/scripts/run-fleet-bench";
const std::string kPackKit = std::string(KIT_SOURCE_DIR) + "/fleet/pack-kit";
const std::string kKitDigest = std::string(KIT_SOURCE_DIR) + "/fleet/kit-digest";
const std::string kFindDesktop = std::string(KIT_SOURCE_DIR) + "/fleet/find-desktop";

// A folder of the only commands argument handling needs (the scripts' interpreters, and
// sed for their help): no apt-get, cmake or ctest to reach for. The calls run in a
// folder of their own, so one that went on would write nothing of the build's.
class BareCommands {
public:
    // dir_ is a member with its own initializer, so the temporary folder is ready before this body
    // runs. The folders must come before the links, since create_symlink does not make a missing
    // parent and throws.
    BareCommands()
    {
        std::filesystem::create_directory(dir_ / "bin");
        std::filesystem::create_directory(dir_ / "work");
        // The slash in "bin/" matters: the path is joined first and the tool's name is then
        // appended as plain text, so "bash" gives bin/bash, and without the slash it would give
        // binbash. A link is made even if its target does not exist, so a tool installed elsewhere
        // than /usr/bin shows up as failing calls, not as an error here.
        for (const char* tool : {"bash", "sh", "python3", "sed"})
            std::filesystem::create_symlink("/usr/bin/" + std::string(tool), dir_ / "bin/" + tool);
    }
    // The options hold only paths under dir_, so the BareCommands object must live until the run
    // has returned. Calls made from one object share its bin and work folders, and a file that one
    // call leaves in work is there for the next.
    ChildOptions options(const std::vector<std::string>& argv) const
    {
        ChildOptions o;
        o.argv = argv;
        o.cwd = dir_ / "work";
        // PATH is replaced, not extended: with the old value appended, apt-get or cmake would be
        // found again. This stops lookups by name only; a program named by its full path can still
        // be started.
        o.set_env = {{"PATH", dir_ / "bin"}};
        // Argument handling should end at once; the limit is for a call that goes on to wait for
        // something, such as standard input, which would otherwise hold up the whole suite.
        o.hard_timeout = std::chrono::seconds(30);
        return o;
    }

private:
    TempDir dir_{"kit-bare-path"};
};

struct BadCall {
    // The program comes first, then its arguments. An empty string is an argument of its own:
    // {"--display", ""} gives the option an empty value, while {"--display"} alone gives it none,
    // and the table tries both.
    std::vector<std::string> argv;
    // Without the line's newline. The comparison is of the whole line, so rewording a message or
    // changing a limit in a command means changing its rows here too.
    std::string first_line;  // what the command says, exactly
};

// command and arguments                                     its one line
const BadCall kBadCalls[] = {
    {{kKitCheck, "--answer-timeout", "abc"},                  "kit-check: --answer-timeout takes a number of seconds above 0, at most 3600, not \"abc\""},
    {{kKitCheck, "--answer-timeout", "0"},                    "kit-check: --answer-timeout takes a number of seconds above 0, at most 3600, not \"0\""},
    {{kKitCheck, "--answer-timeout", "3601"},                 "kit-check: --answer-timeout takes a number of seconds above 0, at most 3600, not \"3601\""},
    {{kKitCheck, "--answer-timeout", "5s"},                   "kit-check: --answer-timeout takes a number of seconds above 0, at most 3600, not \"5s\""},
    {{kKitCheck, "--guided", "--answer-timeout"},             "kit-check: --answer-timeout needs a number of seconds above 0, at most 3600"},
    {{kKitCheck, "--display"},                                "kit-check: --display needs an X display, such as :0"},
    {{kKitCheck, "--display", ""},                            "kit-check: --display needs an X display, such as :0"},
    {{kKitCheck, "--pulse-server", "--strict"},               "kit-check: --pulse-server needs a PulseAudio server, such as unix:/run/user/1000/pulse/native, or default"},
    {{kKitCheck, "--kit"},                                    "kit-check: --kit needs a kit folder"},
    {{kKitCheck, "--report="},                                "kit-check: --report needs a folder for the report"},
    {{kKitCheck, "--report", "a", "--reports-in", "b"},      "kit-check: --report and --reports-in: give one of them"},
    {{kKitCheck, "--reports-in"},                             "kit-check: --reports-in needs a folder to make the report's folder in"},
    {{kKitCheck, "--strict=yes"},                             "kit-check: --strict takes no value"},
    {{kKitCheck, "--private-display", "gpu"},                 "kit-check: --private-display takes xvfb, weston or auto, not \"gpu\""},
    {{kKitCheck, "--private-display=Weston"},                 "kit-check: --private-display takes xvfb, weston or auto, not \"Weston\""},
    {{kKitCheck, "--private-display"},                        "kit-check: --private-display needs xvfb, weston or auto"},
    {{kKitCheck, "--audible=yes"},                            "kit-check: --audible takes no value"},
    {{kKitCheck, "--bogus"},                                  "kit-check: unknown option --bogus"},
    {{kKitCheck, "report"},                                   "kit-check: takes options only, not \"report\""},
    {{kKitFleet},                                             "kit-fleet: needs a results folder"},
    {{kKitFleet, "--out"},                                    "kit-fleet: unknown option --out"},
    {{kKitFleet, "a", "b"},                                   "kit-fleet: takes one results folder"},
    {{kKitFleet, "--history"},                                "kit-fleet: --history needs a file"},
    {{kKitFleet, "--times", "--history", "h.sqlite", "ws-1"}, "kit-fleet: --times is for a results folder, not a host"},
    {{kRunFleet},                                             "run-fleet: needs an inventory (a file, or hosts as Ansible's -i takes them)"},
    {{kRunFleet, "--kit"},                                    "run-fleet: --kit needs a kit folder (one installed with its check)"},
    {{kRunFleet, "--kit", "/nonexistent/kit", "inventory"},   "run-fleet: --kit /nonexistent/kit: no such folder"},
    {{kRunFleet, "--out"},                                    "run-fleet: --out needs a folder for the results"},
    {{kRunFleet, "--history"},                                "run-fleet: --history needs a file for the fleet's history"},
    {{kRunFleet, "--forks", "4", "inventory"},                "run-fleet: unknown option --forks"},
    {{kUnpack},                                               "unpack-report: needs the host's folder and the record of the run (then the archive, if any)"},
    {{kUnpack, "hosts/x"},                                    "unpack-report: needs the host's folder and the record of the run (then the archive, if any)"},
    {{kUnpack, "hosts/x", "[1]"},                             "unpack-report: the record of the run must be a JSON object, not '[1]'"},
    {{kRunFuzz, "abc"},                                       "run-fuzz: SECONDS takes a whole number of seconds above 0, not \"abc\""},
    {{kRunFuzz, "0"},                                         "run-fuzz: SECONDS takes a whole number of seconds above 0, not \"0\""},
    {{kRunFuzz, "30", "sdl2"},                                "run-fuzz: the implementation is compat, classic or both, not \"sdl2\""},
    {{kRunFuzz, "30", "both", "more"},                        "run-fuzz: takes at most SECONDS and an implementation"},
    {{kFetchClassic},                                         "fetch-classic-sdl: needs a folder to put the library in (DEST)"},
    {{kFetchClassic, "--dest"},                               "fetch-classic-sdl: unknown option --dest"},
    {{kFetchClassic, "a", "b", "c"},                          "fetch-classic-sdl: takes DEST and at most a CACHE folder"},
    {{kInstallDeps, "workstation"},                           "install-deps: the set is build, run, test, bench, target, fleet or package, not \"workstation\""},
    {{kInstallDeps, "--yes"},                                 "install-deps: unknown option --yes"},
    {{kInstallDeps, "--missing"},                             "install-deps: --missing needs a set: build, run, test, bench, target, fleet or package"},
    {{kInstallDeps, "--missing", "target", "run"},            "install-deps: takes one set, not \"target run\""},
    {{kInstallDeps, "run", "test"},                           "install-deps: takes one set, not \"run test\""},
    {{kInstallDeps, "--package"},                             "install-deps: --package needs the kit's package file (a .deb), and nothing else"},
    {{kInstallDeps, "--package", "/nonexistent/kit.deb"},     "install-deps: --package /nonexistent/kit.deb: no such file"},
    {{kMakePackage, "--build-dir"},                           "make-package: --build-dir needs a build folder"},
    {{kMakePackage, "--out", "", "--build-dir", "b"},         "make-package: --out needs a folder for the package"},
    {{kMakePackage, "--cpack"},                               "make-package: unknown option --cpack"},
    {{kMakePackage, "build-package"},                         "make-package: takes options only, not \"build-package\""},
    {{kRunKit, "--plain", "--report", "r"},                   "run-kit: --plain takes no other arguments, not \"--report\""},
    {{kRunTests, "--quick=yes"},                              "run-tests: --quick takes no value"},
    {{kRunSoak, "ten"},                                       "run-soak: MINUTES takes a number of minutes above 0, not \"ten\""},
    {{kRunSoak, "0", "--only", "cube"},                       "run-soak: MINUTES takes a number of minutes above 0, not \"0\""},
    {{kPackKit},                                              "pack-kit: needs a kit folder and the archive to write (KIT ARCHIVE)"},
    {{kPackKit, "kit"},                                       "pack-kit: needs a kit folder and the archive to write (KIT ARCHIVE)"},
    {{kPackKit, "", "kit.tar"},                               "pack-kit: needs a kit folder and the archive to write (KIT ARCHIVE)"},
    {{kPackKit, "--kit", "kit", "kit.tar"},                   "pack-kit: unknown option --kit"},
    {{kKitDigest, "kit"},                                     "kit-digest: takes no arguments, not \"kit\" (the kit's paths come on standard input)"},
    {{kFindDesktop, "--user"},                                "find-desktop: argument --user: expected one argument"},
    {{kFindDesktop, "--desktop", ":0"},                       "find-desktop: unrecognized arguments: --desktop :0"},
};

// For failure messages only: nothing is quoted, so the text is not always a call that can be
// pasted into a shell. An empty argument shows only as a doubled space, as in "--out  --build-dir
// b".
std::string joined(const std::vector<std::string>& argv)
{
    std::string call;
    // The space goes before each argument except the first, so {"a", "b", "c"} grows as "a", "a
    // b", "a b c" with none left at the end.
    for (const auto& a : argv) call += (call.empty() ? "" : " ") + a;
    return call;
}

TEST(BadArguments, EachGetsOneLineTheUsageAndStatusTwo)
{
    const BareCommands bare;
    // The checks in the loop are EXPECT, not ASSERT, so a wrong row does not hide the ones after
    // it: one run lists every call that differs.
    for (const auto& c : kBadCalls) {
        const std::string call = joined(c.argv);
        const RunResult r = run(bare.options(c.argv));
        // The exact number tells a refused argument from other failures: an uncaught Python
        // exception ends with 1, and a shell that cannot find a command gives 127.
        EXPECT_EQ(r.status.code, 2) << call << ": " << r.status.describe() << "\n" << r.err;
        // With no newline in the text, end is npos and substr(0, npos) below takes all of it, so a
        // message without a line end is still compared.
        const auto end = r.err.find('\n');
        EXPECT_EQ(r.err.substr(0, end), c.first_line) << call;
        // The npos case needs its own branch: npos + 1 wraps to 0, and the whole text would then
        // count as what follows the first line. For "run-fuzz: x\nusage: y" the newline is at 11
        // and the rest starts at 12, with "usage: y".
        const std::string rest = end == std::string::npos ? "" : r.err.substr(end + 1);
        // rfind with position 0 matches only at the very start, so a blank line or a second
        // message before the usage fails too.
        EXPECT_EQ(rest.rfind("usage: ", 0), 0u) << call << ": no usage after the first line:\n" << r.err;
        // The complaint belongs on standard error alone; a caller that reads a command's output
        // must not take an error for a result.
        EXPECT_EQ(r.out, "") << call;
        for (const char* leak : {"Traceback", "unbound variable", "line ", "stod"})
            EXPECT_EQ(r.err.find(leak), std::string::npos) << call << ": \"" << leak << "\" in:\n" << r.err;
    }
}

// --help prints what the command does and its usage, and nothing of its own code; it
// does nothing else (no packages installed, nothing built or run), even among options
// that would go on to another program.
const std::vector<std::string> kHelpCalls[] = {
    {kKitCheck, "--help"},
    {kKitFleet, "--help"},
    {kRunFleet, "--help"},
    {kUnpack, "--help"},
    {kRunFuzz, "--help"},
    {kFetchClassic, "--help"},
    {kMakePackage, "--help"},
    {kMakePackage, "--build-dir", "b", "-h"},
    {kRunKit, "--help"},
    {kRunTests, "--help"},
    {kRunTests, "--quick", "-R", "cube", "--help"},
    {kRunSoak, "--help"},
    {kRunSoak, "5", "--only", "cube", "--help"},
    {kRunBenchmarks, "--help"},
    {kRunFleetBench, "--help"},
    {kPackKit, "--help"},
    {kKitDigest, "--help"},
    {kFindDesktop, "--help"},
    {kFindDesktop, "--fields", "--help"},
    {kInstallDeps, "--help"},
};

// Help that was asked for is a result, not an error: status 0, text on standard output and nothing
// on standard error, the reverse of a bad call.
TEST(BadArguments, HelpPrintsTheUsageAndStatusZero)
{
    const BareCommands bare;
    for (const auto& argv : kHelpCalls) {
        const std::string call = joined(argv);
        const RunResult r = run(bare.options(argv));
        EXPECT_EQ(r.status.code, 0) << call << ": " << r.status.describe() << "\n" << r.err;
        EXPECT_EQ(r.err, "") << call;
        // Looked for anywhere, unlike after a bad argument, because a description of the command
        // may come before the usage.
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << call << ":\n" << r.out;
        // Pieces of script source that would show if a script printed more of its own file than
        // the help. "usage=" is an assignment and does not clash with the "usage: " required
        // above, but a help text cannot use any of these strings, even in an example.
        for (const char* code : {"set -e", "#!", "import ", "$(", "usage=", "esac"})
            EXPECT_EQ(r.out.find(code), std::string::npos) << call << ": \"" << code << "\" in its help:\n" << r.out;
    }
}

// A service or a cron job may run without HOME: the library's cache is then the user's
// own cache folder, from the password database.
TEST(Scripts, FetchClassicSdlRunsWithoutHome)
{
    TempDir dir("kit-fetch-classic");
    ChildOptions o;
    // The folder "lib" is not made here, so the script is handed a destination that does not exist
    // yet. BareCommands is not used, since this call has to do its real work.
    o.argv = {kFetchClassic, dir / "lib"};
    // Both must go: by the XDG convention the cache is XDG_CACHE_HOME, or else .cache under HOME,
    // and with either one set the script could find a cache folder without the password database.
    o.unset_env = {"HOME", "XDG_CACHE_HOME"};
    o.hard_timeout = std::chrono::seconds(120);
    const RunResult r = run(o);
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.err;
    // Status 0 alone would not show that the library arrived. is_regular_file follows links, so a
    // link to a real file passes, while a dangling link or a missing file gives false.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "lib/libSDL-1.2.so.0")) << r.err;
}

}  // namespace
}  // namespace test_support
