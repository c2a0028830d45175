// kit-check cut short by Ctrl-C (SIGINT), SIGTERM (a timeout, a service stopping) or
// SIGHUP (the terminal or SSH connection closing), in the middle of the audio check or
// after the dexterity check's first target: it ends what it started at once, writes the
// page, report.json and junit.xml for what it had checked (the checks made in the
// program it was in kept), every other check of the run listed as not run, and ends with
// 128 plus the signal's number. A second signal while it ends its servers ends it at
// once, with nothing of its own left running; the first signal sent again at once by the
// same process (as timeout(1) does) is not a second one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "browser.h"
#include "checks.h"
#include "child.h"
#include "interruption.h"
#include "processes.h"
#include "test_launch.h"
#include "wait.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether `sig` is pending for the process `pid` as a whole (ShdPnd of /proc/PID/status):
// sent, and not yet taken by the thread that waits for it.
bool pending(pid_t pid, int sig)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// kit-check without a display, on a working kit, its report in `dir`/report and its
// scratch and servers' folders in `dir`/tmp (TMPDIR); `path_first` goes before PATH.
std::unique_ptr<Child> start_in(const TempDir& dir, const std::string& path_first = "")
{
    ChildOptions o;
    fs::create_directory(dir / "tmp");
    o.set_env["TMPDIR"] = dir / "tmp";
    if (!path_first.empty()) o.set_env["PATH"] = path_first + ":" + std::getenv("PATH");
    o.capture_stdout = true;
    o.hard_timeout = 150s;
    return start_kit_check({"--report", dir / "report"}, o);
}

// Waits until kit-check runs `program` (and, when given, `file` is in its report folder);
// returns every process it and its children had started by then.
std::map<pid_t, SeenProcess> wait_running(Child& check, const std::string& program, const std::string& file = "")
{
    std::map<pid_t, SeenProcess> started;
    auto there = [&] {
        bool running = false;
        for (const auto& [pid, seen] : started) running |= program.compare(0, 15, seen.name) == 0;  // 15 characters kept
        return running && (file.empty() || fs::exists(file));
    };
    wait_until(
        [&] {
            if (!check.running()) return true;
            note_descendants(check.pid(), started);
            return there();
        },
        120s, 20ms);
    EXPECT_TRUE(there()) << program << " never ran" << (file.empty() ? "" : " with " + file) << "; kit-check said:\n"
                         << check.stdout_text() << check.stderr_text();
    return started;
}

// Those of `started` still running 5 s after `signalled` (waiting no longer than that).
std::string left_running(const std::map<pid_t, SeenProcess>& started, Clock::time_point signalled)
{
    std::string left;
    wait_until(
        [&] {
            left.clear();
            for (const auto& [pid, seen] : started)
                if (alive(pid, seen)) left += " " + seen.name + " (" + std::to_string(pid) + ")";
            return left.empty();
        },
        signalled + 5s, 20ms);
    return left;
}

struct CutShort {
    const char* name;
    int signal;
    const char* signal_name;
    std::string_view program;  // the program it was in
    const char* after;         // in the report folder once the program has made a check; "" at its start
    bool twice = false;        // sent again at once by the same process, as timeout(1) sends it
};
// name                        signal   its name    in             after
const CutShort kCuts[] = {
    {"SIGINTInTheAudioCheck",  SIGINT,  "SIGINT",  report_format::kWav,       ""},
    {"SIGTERMInTheAudioCheck", SIGTERM, "SIGTERM", report_format::kWav,       ""},
    {"SIGHUPInTheAudioCheck",  SIGHUP,  "SIGHUP",  report_format::kWav,       ""},
    // The second target's picture is taken once the window's check is made.
    {"SIGINTAfterTheFirstTarget", SIGINT, "SIGINT", report_format::kDexterity, "dexterity-2.png"},
    {"SIGTERMTwiceAtOnce",     SIGTERM, "SIGTERM", report_format::kWav,       "", true},
};

class Interrupted : public ::testing::TestWithParam<CutShort> {};

TEST_P(Interrupted, ItEndsEverythingAndReportsEveryCheckMadeOrNotRun)
{
    const CutShort& cut = GetParam();
    const std::string program(cut.program);
    TempDir dir("kit-interrupted");
    const auto check = start_in(dir);
    const auto started = wait_running(*check, program, *cut.after ? dir / "report/" + cut.after : "");
    ASSERT_FALSE(HasFailure());

    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(check->pid(), cut.signal), 0);
    if (cut.twice) {
        // Once kit-check has taken the first (two signals pending at once are one).
        ASSERT_TRUE(wait_until([&] { return !pending(check->pid(), cut.signal); }, 1s, 1ms)) << "the first signal never taken";
        ASSERT_EQ(::kill(check->pid(), cut.signal), 0);
    }
    const auto status = check->wait_exit(5s);
    ASSERT_TRUE(status) << "kit-check still ran 5 s after " << cut.signal_name;
    EXPECT_EQ(status->code, 128 + cut.signal) << status->describe() << "\n" << check->stderr_text();
    EXPECT_EQ(left_running(started, signalled), "") << "still running 5 s after " << cut.signal_name;
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "its scratch or a server's folder is left in " << dir / "tmp";
    std::cout << cut.signal_name << ": kit-check and the " << started.size() << " processes it had started ended within "
              << std::chrono::duration<double>(Clock::now() - signalled).count() << " s\n";

    // The printed lines, report.json and junit.xml hold the same checks: every check of
    // the run once, in the table's order, made or not run.
    const std::string out = check->stdout_text();
    const KitCheckOutput s = kit_check_output(out);
    const MachineReadable m = expect_machine_readable(dir / "report", s);
    expect_as_the_table(m, report_format::RunKind{});
    EXPECT_EQ(failed_but_for_load(s), std::set<std::string>()) << out;
    EXPECT_EQ(s.totals.substr(s.totals.rfind(", ") + 2), std::to_string(s.not_run.size()) + " not run") << out;

    // Before the program it was in, every check made; in it, those it had made (the
    // window, after the first target); after it, none.
    const std::string during = "interrupted during " + program + " (" + cut.signal_name + ")";
    const auto report = nlohmann::json::parse(read_file(dir / "report/report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["interrupted"], (nlohmann::json{{"program", program}, {"signal", cut.signal_name}}));
    EXPECT_EQ(report.value("verdict", ""), "failed");
    const auto cut_at = std::find(std::begin(report_format::kPrograms), std::end(report_format::kPrograms), cut.program);
    std::vector<std::string> made_in_cut;
    for (const auto& c : report["checks"]) {
        const std::string in = c.value("program", "");
        const auto at = std::find(std::begin(report_format::kPrograms), std::end(report_format::kPrograms), in);
        const bool not_run = c.value("result", "") == "not run";
        if (at < cut_at) {
            EXPECT_FALSE(not_run) << c.dump();
        } else if (at > cut_at) {
            EXPECT_TRUE(not_run) << c.dump();
        }
        if (at == cut_at && !not_run) made_in_cut.push_back(c.value("id", "") + " " + c.value("result", ""));
        if (not_run) {
            EXPECT_EQ(c.value("reason", ""), "not run: kit-check was " + during) << c.dump();
        }
    }
    if (*cut.after) {  // its first check made (and maybe the next), not all
        ASSERT_FALSE(made_in_cut.empty());
        EXPECT_EQ(made_in_cut.front(), "dexterity.window passed");
        EXPECT_LT(made_in_cut.size(), report_format::checks_made({}, cut.program).size());
    } else {
        EXPECT_EQ(made_in_cut, std::vector<std::string>{});
    }
    std::map<std::string, std::string> programs;
    for (const auto& p : report["programs"]) programs[p.value("name", "")] = p.value("result", "");
    EXPECT_EQ(programs.at("cube_demo"), "passed");
    EXPECT_EQ(programs.at(program), "interrupted");
    if (cut.program == report_format::kWav) {
        EXPECT_EQ(programs.at("dexterity_test"), "not run");
    }

    const std::string page = read_file(dir / "report/index.html");
    EXPECT_NE(page.find("Cut short: kit-check was " + during), std::string::npos);
    EXPECT_NE(page.find("<h2>" + program + " interrupted</h2>"), std::string::npos);
    EXPECT_NE(out.find("kit-check was " + during), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutShort>& p) { return std::string(p.param.name); });

// Cut short while it still starts its display (an X server of the test's, slow to start):
// the report has every check not run, no display and no sound server, and follows the schema.
TEST(InterruptedWhileStarting, ItReportsEveryCheckNotRunAndNoDisplayYet)
{
    TempDir dir("kit-interrupted-starting");
    fs::create_directory(dir / "bin");
    const std::string starting = dir / "starting";
    write_file(dir / "bin/Xvfb", "#!/bin/bash\n"
                                 "echo > " + starting + "\n"
                                 "sleep 20\n"
                                 "PATH=${PATH#*:} exec Xvfb \"$@\"\n");
    fs::permissions(dir / "bin/Xvfb", fs::perms::owner_all);
    const auto check = start_in(dir, dir / "bin");
    wait_until([&] { return fs::exists(starting) || !check->running(); }, 60s, 10ms);
    ASSERT_TRUE(fs::exists(starting)) << "kit-check never started its X server:\n" << check->stdout_text() << check->stderr_text();
    ASSERT_EQ(::kill(check->pid(), SIGINT), 0);
    const auto status = check->wait_exit(10s);
    ASSERT_TRUE(status) << "kit-check still ran 10 s after SIGINT";
    EXPECT_EQ(status->code, 130) << status->describe() << "\n" << check->stdout_text() << check->stderr_text();

    const KitCheckOutput s = kit_check_output(check->stdout_text());
    const MachineReadable m = expect_machine_readable(dir / "report", s);  // against the schema, too
    expect_as_the_table(m, report_format::RunKind{});
    EXPECT_TRUE(s.passed.empty() && s.failed.empty()) << check->stdout_text();
    const auto report = nlohmann::json::parse(read_file(dir / "report/report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["display"].value("kind", ""), "none") << report["display"].dump();
    EXPECT_EQ(report["sound"].value("kind", ""), "none") << report["sound"].dump();
    for (const auto& c : report["checks"]) EXPECT_EQ(c.value("result", ""), "not run") << c.dump();
}

struct TwoSignals {
    const char* name;
    int first, second;
};
const TwoSignals kTwice[] = {
    {"SIGINTTwice", SIGINT, SIGINT},
    {"SIGTERMThenSIGINT", SIGTERM, SIGINT},
};

class SignalledTwice : public ::testing::TestWithParam<TwoSignals> {};

TEST_P(SignalledTwice, WhileEndingItsServersItEndsAtOnce)
{
    // The first signal's cleanup made long: kit-check's X server is started through a
    // wrapper of the test's whose server ends on SIGTERM while the wrapper itself
    // lingers (with a helper of its own), so kit-check would wait 3 s for it before
    // killing it. The second signal comes once kit-check has asked it to stop.
    const TwoSignals& two = GetParam();
    TempDir dir("kit-signalled-twice");
    fs::create_directory(dir / "bin");
    const std::string stopping = dir / "stopping";
    write_file(dir / "bin/Xvfb", "#!/bin/bash\n"
                                 "trap 'echo > " + stopping + "; sleep 30' TERM\n"
                                 "PATH=${PATH#*:} Xvfb \"$@\" &\n"  // the real one, after this folder
                                 "wait $!\n");
    fs::permissions(dir / "bin/Xvfb", fs::perms::owner_all);
    const auto check = start_in(dir, dir / "bin");
    std::map<pid_t, SeenProcess> started = wait_running(*check, "wav_playback_test");
    ASSERT_FALSE(HasFailure());

    ASSERT_EQ(::kill(check->pid(), two.first), 0);
    const auto first = Clock::now();
    wait_until(
        [&] {
            note_descendants(check->pid(), started);  // the wrapper's helper, too
            return fs::exists(stopping) || !check->running();
        },
        first + 10s, 5ms);
    ASSERT_TRUE(fs::exists(stopping)) << "kit-check did not stop its X server within 10 s of the first signal:\n"
                                      << check->stdout_text() << check->stderr_text();
    note_descendants(check->pid(), started);
    // Sooner, the same signal from this process would be the first one sent again.
    std::this_thread::sleep_until(first + 2 * kSameSignalAgain);
    ASSERT_EQ(::kill(check->pid(), two.second), 0);
    const auto second = Clock::now();

    const auto status = check->wait_exit(10s);
    ASSERT_TRUE(status) << "kit-check still ran 10 s after the second signal";
    const double took = std::chrono::duration<double>(status->ended_at - second).count();
    EXPECT_EQ(status->code, 128 + two.second) << status->describe() << "\n" << check->stdout_text() << check->stderr_text();
    // At once: well before the 3 s the X server's stop would have taken.
    EXPECT_LT(took, 1.5) << "kit-check ended " << took << " s after the second signal";
    EXPECT_FALSE(fs::exists(dir / "report/report.json")) << "the first signal's report was written after all";
    EXPECT_EQ(left_running(started, second), "") << "still running 5 s after the second signal";
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "its scratch or a server's folder is left in " << dir / "tmp";
    std::cout << two.name << ": kit-check ended " << took << " s after the second signal, "
              << std::chrono::duration<double>(second - first).count() << " s after the first\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledTwice, ::testing::ValuesIn(kTwice),
                         [](const ::testing::TestParamInfo<TwoSignals>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace test_support
