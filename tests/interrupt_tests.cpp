// kit-check cut short in the middle of the audio check by Ctrl-C (SIGINT), SIGTERM (a
// timeout, a service stopping) or SIGHUP (the terminal or SSH connection closing): it
// ends what it started at once, writes the page and report.json for what it had
// checked (the cube's checks) marked as interrupted there, with the programs not
// reached shown as not run, and ends with 128 plus the signal's number.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>

#include "child.h"
#include "test_launch.h"
#include "wait.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processes whose parent is `pid`, by pid, with their names (/proc/PID/stat).
std::map<pid_t, std::string> children_of(pid_t pid)
{
    std::map<pid_t, std::string> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat;
        try {
            stat = read_file(e.path().string() + "/stat");
        } catch (const std::exception&) {
            continue;  // it has ended
        }
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid && state != 'Z')
            out[std::stoi(name)] = stat.substr(open + 1, close - open - 1);
    }
    return out;
}

bool alive(pid_t pid)
{
    try {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        return stat.substr(stat.rfind(')') + 2, 1) != "Z";
    } catch (const std::exception&) {
        return false;
    }
}

struct CutShort {
    int signal;
    const char* name;
};
const CutShort kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

class Interrupted : public ::testing::TestWithParam<CutShort> {};

TEST_P(Interrupted, InTheAudioCheckItEndsEverythingAndReportsTheCube)
{
    const CutShort& cut = GetParam();
    TempDir dir("kit-interrupted");
    ChildOptions o;
    o.capture_stdout = true;
    o.hard_timeout = 150s;
    Child kit_check(kit_check_options({"--report", dir / "report"}, o));

    // The audio check runs once wav_playback_test is among kit-check's children.
    std::map<pid_t, std::string> started;
    auto playing = [&] {
        for (const auto& [pid, name] : started)
            if (name.rfind("wav_playback", 0) == 0) return true;
        return false;
    };
    wait_until(
        [&] {
            if (!kit_check.running()) return true;
            started = children_of(kit_check.pid());
            return playing();
        },
        120s, 20ms);
    ASSERT_TRUE(playing()) << "wav_playback_test never started; kit-check said:\n"
                           << kit_check.stdout_text() << kit_check.stderr_text();

    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(kit_check.pid(), cut.signal), 0);
    const auto status = kit_check.wait_exit(5s);
    ASSERT_TRUE(status) << "kit-check still ran 5 s after " << cut.name;
    EXPECT_EQ(status->code, 128 + cut.signal) << status->describe() << "\n" << kit_check.stderr_text();
    std::string left;
    wait_until(
        [&] {
            left.clear();
            for (const auto& [pid, name] : started)
                if (alive(pid)) left += " " + name + " (" + std::to_string(pid) + ")";
            return left.empty();
        },
        signalled + 5s, 20ms);
    EXPECT_EQ(left, "") << "still running 5 s after " << cut.name;
    std::cout << cut.name << ": kit-check and the " << started.size() << " processes it had started ended within "
              << std::chrono::duration<double>(Clock::now() - signalled).count() << " s\n";

    // The page and report.json say where it stopped, with the cube's checks in them.
    const std::string during = "interrupted during wav_playback_test (" + std::string(cut.name) + ")";
    const std::string page = read_file(dir / "report/index.html");
    EXPECT_NE(page.find("Cut short: kit-check was " + during), std::string::npos);
    const auto report = nlohmann::json::parse(read_file(dir / "report/report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.value("interrupted", nlohmann::json()), during);
    EXPECT_EQ(report.value("verdict", ""), "failed");
    size_t cube_checks = 0;
    for (const auto& c : report["checks"]) {
        EXPECT_EQ(c.value("program", ""), "cube_demo") << c.dump();
        if (c.value("program", "") == "cube_demo" && c.value("result", "") == "passed") ++cube_checks;
    }
    EXPECT_EQ(cube_checks, 6u) << report["checks"].dump(1);
    std::map<std::string, std::string> programs;
    for (const auto& p : report["programs"]) programs[p.value("name", "")] = p.value("result", "");
    EXPECT_EQ(programs, (std::map<std::string, std::string>{
                            {"cube_demo", "passed"}, {"wav_playback_test", "not run"}, {"dexterity_test", "not run"}}));
    EXPECT_NE(kit_check.stdout_text().find("kit-check was " + during), std::string::npos) << kit_check.stdout_text();
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(kSignals),
                         [](const ::testing::TestParamInfo<CutShort>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kit
