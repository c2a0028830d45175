// Bad arguments to the kit's commands: each gets one line saying what is wrong (naming
// the option and what it takes), then the usage, and status 2, before anything is
// started or installed; never a traceback, an "unbound variable" or a bare library word.
// And a script run without a home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "child.h"

namespace kit {
namespace {

// Runs seven of the kit's commands as child processes and holds their exit status, standard output
// and standard error to fixed expectations. A table pairs each command line with the sentence that
// must open its standard error; one test walks that table, a second asks the same seven commands
// for --help, and a third lets fetch-classic-sdl do its work in a temporary folder. The paths come
// first because the table copies them while the file's globals are initialised from top to bottom:
// one defined below the table would be copied before it was built. The tests pass nothing to one
// another.
const std::string kKitCheck = KIT_CHECK_PROGRAM;
const std::string kKitFleet = KIT_FLEET_PROGRAM;
const std::string kRunFleet = std::string(KIT_SOURCE_DIR) + "/scripts/run-fleet";
const std::string kUnpack = std::string(KIT_SOURCE_DIR) + "/fleet/unpack-report";
const std::string kRunFuzz = std::string(KIT_SOURCE_DIR) + "/scripts/run-fuzz";
const std::string kFetchClassic = std::string(KIT_SOURCE_DIR) + "/scripts/fetch-classic-sdl";
const std::string kInstallDeps = std::string(KIT_SOURCE_DIR) + "/scripts/install-deps";

// One row of the table. The program itself is argv's first element, so a row holding only a path
// tests the command with no arguments, and "" is an argument in its own right, not a missing one.
struct BadCall {
    std::vector<std::string> argv;
    // Held without its line end and compared with the whole first line, so a command that adds
    // even one word after the sentence fails its row.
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
    {{kRunFleet},                                             "run-fleet: needs an inventory (a file, or hosts as Ansible's -i takes them)"},
    {{kRunFleet, "--kit"},                                    "run-fleet: --kit needs a kit folder (one installed with its check)"},
    {{kRunFleet, "--kit", "/nonexistent/kit", "inventory"},   "run-fleet: --kit /nonexistent/kit: no such folder"},
    {{kRunFleet, "--out"},                                    "run-fleet: --out needs a folder for the results"},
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
};

// The checks are EXPECTs, so a row that fails does not stop the rows after it; each message
// carries the command line, which tells the rows apart.
TEST(BadArguments, EachGetsOneLineTheUsageAndStatusTwo)
{
    for (const auto& c : kBadCalls) {
        std::string call;
        // For messages only: the arguments are joined without quotes, so an empty last argument
        // shows as nothing but a trailing space.
        for (const auto& a : c.argv) call += (call.empty() ? "" : " ") + a;
        ChildOptions o;
        o.argv = c.argv;
        // The limit is for each row, and it matters when a command wrongly accepts its arguments
        // and starts working instead of stopping.
        o.hard_timeout = std::chrono::seconds(30);
        const RunResult r = run(o);
        EXPECT_EQ(r.status.code, 2) << call << ": " << r.status.describe() << "\n" << r.err;
        // Without any line end this is npos, and the substr below then takes the whole text as the
        // first line.
        const auto end = r.err.find('\n');
        EXPECT_EQ(r.err.substr(0, end), c.first_line) << call;
        // npos needs its own case: npos + 1 wraps to 0, and substr(0) would hand back the first
        // line as if it were the rest. For "kit-fleet: needs a results folder" the line end is at
        // 33, so the rest starts at 34.
        const std::string rest = end == std::string::npos ? "" : r.err.substr(end + 1);
        // rfind from position 0 can match only at the very start, so this asks whether the usage
        // follows directly: a blank line between the two would fail.
        EXPECT_EQ(rest.rfind("usage: ", 0), 0u) << call << ": no usage after the first line:\n" << r.err;
        // Complaint and usage both belong on standard error, so a caller that captures the output
        // gets nothing.
        EXPECT_EQ(r.out, "") << call;
        // The whole of standard error is searched, usage included, so no usage text may contain
        // "line " either, not even in a phrase such as "command line option".
        for (const char* leak : {"Traceback", "unbound variable", "line ", "stod"})
            EXPECT_EQ(r.err.find(leak), std::string::npos) << call << ": \"" << leak << "\" in:\n" << r.err;
    }
}

// --help prints what the command does and its usage, and nothing of its own code.
TEST(BadArguments, HelpPrintsTheUsageAndStatusZero)
{
    for (const auto& program : {kKitCheck, kKitFleet, kRunFleet, kUnpack, kRunFuzz, kFetchClassic, kInstallDeps}) {
        const RunResult r = run({program, "--help"}, std::chrono::seconds(30));
        EXPECT_EQ(r.status.code, 0) << program << ": " << r.status.describe() << "\n" << r.err;
        // Unlike after a bad argument, the usage goes to standard output and may stand anywhere in
        // it, since the description may come first.
        EXPECT_NE(r.out.find("usage: "), std::string::npos) << program << ":\n" << r.out;
        // Traces of shell or Python source. "import " is matched as plain text, so a help sentence
        // using that word before a space would fail too.
        for (const char* code : {"set -e", "#!", "import ", "$("})
            EXPECT_EQ(r.out.find(code), std::string::npos) << program << ": \"" << code << "\" in its help:\n" << r.out;
    }
}

// A service or a cron job may run without HOME: the library's cache is then the user's
// own cache folder, from the password database.
TEST(Scripts, FetchClassicSdlRunsWithoutHome)
{
    TempDir dir("kit-fetch-classic");
    ChildOptions o;
    o.argv = {kFetchClassic, dir / "lib"};
    // XDG_CACHE_HOME has to go as well: by convention it names the cache folder outright, and left
    // set it could spare the script from needing a home at all.
    o.unset_env = {"HOME", "XDG_CACHE_HOME"};
    // Longer than the 30 seconds elsewhere, because this call carries out its task instead of
    // stopping at its arguments.
    o.hard_timeout = std::chrono::seconds(120);
    const RunResult r = run(o);
    EXPECT_EQ(r.status.code, 0) << r.status.describe() << "\n" << r.err;
    // Status 0 alone would not show that the library arrived. is_regular_file follows symbolic
    // links, so a link to a real file passes and a dangling one does not.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "lib/libSDL-1.2.so.0")) << r.err;
}

}  // namespace
}  // namespace kit
