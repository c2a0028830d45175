// kit-check run on a kit folder, and its report opened in a real browser (headless
// Chromium): the page renders, every picture in it loads, and the checks it marks as
// failed are exactly the ones that failed; report.json follows its schema and junit.xml
// parses, and both hold the checks kit-check printed, in its order, each the table of
// checks' entry (on a working kit, every check the table says an unattended run makes).
// Once on a working kit, once on a kit whose cube_demo cannot start its video driver
// (and writes a line of markup on its standard error, which the page must show as
// text); on the working kit, the stack's packages as dpkg has them. And the notes on how
// the kit was served:
// this stack's (llvmpipe, a private null sink) under the verdict, as failures with
// --strict, and gone for the sound when a pipe sink stands in for a sound card; why
// kit-check chose Xvfb and, with --audible, the null sink.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser.h"
#include "child.h"
#include "kit_test.h"
#include "pulse.h"
#include "sys_tree.h"
#include "test_launch.h"
#include "xserver.h"
#include "tune_match.h"
#include "wav.h"

namespace test_support {
using namespace kit;
namespace {

namespace fs = std::filesystem;

// kit-check run on a kit, and the report folder it writes read as a person and as a
// program would read it.
class ReportFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
    }

    // Runs kit-check on `kit` without a display, as the run command does on a bare machine.
    RunResult check(const std::string& kit, const std::vector<std::string>& more = {},
                    const std::map<std::string, std::string>& env = {})
    {
        std::vector<std::string> args = {"--kit", kit, "--report", dir_ / "report"};
        args.insert(args.end(), more.begin(), more.end());
        ChildOptions o;
        o.set_env = env;
        o.hard_timeout = std::chrono::seconds(120);
        return run_kit_check(args, o);
    }

    // Every picture in the folder is on the page and loaded; every image on the page loaded.
    void expect_pictures_load(const Rendered& page, size_t at_least)
    {
        std::set<std::string> shown;
        for (const auto& i : page.images) {
            EXPECT_GT(i.natural_width, 0) << i.src << " did not load";
            EXPECT_GT(i.width, 0) << i.src << " is not laid out";
            shown.insert(i.src);
        }
        std::set<std::string> files;
        for (const auto& f : fs::directory_iterator(dir_ / "report"))
            if (f.path().extension() == ".png") files.insert(f.path().filename().string());
        EXPECT_EQ(shown, files);
        EXPECT_GE(files.size(), at_least);
    }

    TempDir dir_{"kit-report-test"};
};

// What dpkg-query says is installed of `package`: its version, read apart from kit-check.
std::string installed_version(const std::string& package)
{
    const RunResult r = run({"dpkg-query", "-W", "-f", "${Version}", package}, std::chrono::seconds(20));
    return r.status.code == 0 ? r.out : "(not installed: " + r.err + ")";
}

// The stack of this machine's run as report.json and the page have it: Mesa's software
// driver, Xvfb and PulseAudio (kit-check's own), libpulse, and SDL: sdl12-compat and
// SDL2 as `sdl` has them (the files' names and their packages, none for a library the
// kit folder carries or the build tree built). Each package at the version installed,
// the kernel uname's.
void expect_this_machines_stack(const fs::path& report, const std::set<std::string>& sdl)
{
    const auto j = nlohmann::json::parse(read_file(report / "report.json"))["stack"];
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(j["kernel"]["release"], u.release);
    EXPECT_TRUE(j["packages_error"].is_null()) << j.dump(1);
    auto text = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
    std::multimap<std::string, std::string> found;  // role -> "FILE NAME | PACKAGE"
    for (const auto& p : j["parts"]) {
        const std::string file = text(p["file"]), package = text(p["package"]);
        const std::string name = package.substr(0, package.find(':'));
        found.insert({text(p["role"]), fs::path(file).filename().string() + " | " + name});
        if (package.empty()) {
            EXPECT_EQ(text(p["why"]), "not from a package") << p.dump();
        } else {
            EXPECT_EQ(text(p["version"]), installed_version(package)) << p.dump();
            const RunResult owner = run({"dpkg-query", "-S", file}, std::chrono::seconds(20));
            EXPECT_EQ(owner.out.rfind(package + ": ", 0), 0u) << p.dump() << " owner: " << owner.out;
        }
        const std::string row = "data-role=\"" + text(p["role"]) + "\" data-package=\"" + package + "\" data-version=\"" +
                                text(p["version"]) + "\"";
        EXPECT_NE(read_file(report / "index.html").find(row), std::string::npos) << row;
    }
    auto parts = [&](const char* role) {
        std::set<std::string> out;
        for (auto [at, end] = found.equal_range(role); at != end; ++at) out.insert(at->second);
        return out;
    };
    EXPECT_EQ(parts("x_server"), std::set<std::string>{"Xvfb | xvfb"});
    EXPECT_EQ(parts("sound_server"), std::set<std::string>{"pulseaudio | pulseaudio"});
    EXPECT_EQ(parts("opengl_driver"), (std::set<std::string>{"swrast_dri.so | libgl1-mesa-dri", "libGLX_mesa.so.0.0.0 | libglx-mesa0"}));
    EXPECT_EQ(parts("pulse_client"), std::set<std::string>{"libpulse.so.0.24.2 | libpulse0"});
    EXPECT_EQ(parts("sdl"), sdl);
}

// What kit-check notes on its own stack: Mesa's llvmpipe under Xvfb, its private null sink.
const std::set<std::string> kStackNotes = {"software-opengl", "null-sink"};

TEST_F(ReportFolder, WorkingKitPassesWithTheStacksNotesAndItsReportShowsEveryPicture)
{
    const RunResult r = check(kit_dir());
    const KitCheckOutput s = kit_check_output(r.out);
    // A busy machine may cost the tune a dropout, or the cube its frame rate: the page and
    // the files must then say what was printed.
    const bool passed = s.failed.empty();
    EXPECT_EQ(r.status.code, passed ? 0 : 1) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_TRUE(failed_but_for_load(s).empty()) << r.out;
    EXPECT_EQ(notes_but_for_load(s), kStackNotes) << r.out;
    const std::string with_notes = ", with " + std::to_string(s.notes.size()) + " notes";
    EXPECT_EQ(s.totals, (passed ? "all " + std::to_string(s.passed.size()) + " checks passed"
                                : std::to_string(s.failed.size()) + " of " + std::to_string(s.in_order.size()) + " checks failed") +
                            with_notes);
    ASSERT_EQ(s.report, fs::canonical(dir_ / "report/index.html").string()) << r.out;

    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, passed ? "Workstation check: passed" : "Workstation check: FAILED");
    EXPECT_EQ(page.verdict, (passed ? "Every check passed" : "Some checks failed") + with_notes);
    EXPECT_EQ(page.notes, s.notes) << "the notes box under the verdict";
    EXPECT_GT(page.height, 2000) << "the page did not lay out its sections";
    EXPECT_EQ(page.passed, s.passed) << "the page and the summary list other checks";
    EXPECT_EQ(page.failed, s.failed);
    // 3 turning and 1 paused cube, 2 sound pictures, at least 7 targets.
    expect_pictures_load(page, 13);
    EXPECT_EQ(page.stderr_first_line.at("cube_demo"), "(nothing)");
    for (const char* wav : {"wav-recording.wav", "music_game.wav"})
        EXPECT_GT(parse_wav(read_file(dir_ / "report/" + wav)).seconds(), 3.0) << wav;
    const auto m = expect_machine_readable(dir_ / "report", s);
    expect_as_the_table(m, report_format::RunKind{});
    EXPECT_EQ(m.verdict, passed ? "passed" : "failed");
    // The figures behind the verdicts: the turning rate the check measured, within its
    // tolerance, and a correlation of the recording with the file no higher than 1.
    const auto rate = m.figures.find("cube.turn-rate: turning rate");
    ASSERT_NE(rate, m.figures.end());
    EXPECT_NEAR(rate->second.first, 96.0, 96.0 * 0.005);
    EXPECT_EQ(rate->second.second, "degrees/s");
    const auto correlation = m.figures.find("wav.matches-file: correlation with the file");
    ASSERT_NE(correlation, m.figures.end());
    if (!s.failed.count("wav.matches-file")) {
        EXPECT_GE(correlation->second.first, 0.9);
    }
    EXPECT_LE(correlation->second.first, 1.0);
    for (const auto& [program, status] : m.exit_status) EXPECT_EQ(status, "0") << program;
    // The kits under test carry their SDL: sdl12-compat's and SDL2's files copied from
    // the system's, or the classic library built here.
    expect_this_machines_stack(dir_ / "report", on_classic_sdl() ? std::set<std::string>{"libSDL-1.2.so.0 | "}
                                                                 : std::set<std::string>{"libSDL-1.2.so.0 | ", "libSDL2-2.0.so.0 | "});
}

// The kit on the system's SDL (build/kit, whichever kit is under test): sdl12-compat and
// SDL2 from their Debian packages.
TEST_F(ReportFolder, OnTheSystemsSdlTheStackNamesItsPackages)
{
    const RunResult r = check(KIT_SYSTEM_KIT);
    EXPECT_TRUE(failed_but_for_load(kit_check_output(r.out)).empty()) << r.out << r.err;
    expect_this_machines_stack(dir_ / "report", {"libSDL-1.2.so.1.2.60 | libsdl1.2-compat", "libSDL2-2.0.so.0.2600.5 | libsdl2-2.0-0"});
}

// A line of markup a program might write on its standard error; the page must show it as
// the text it is.
const std::string kStderrMarkup =
    "<img src=x onerror=\"window.pwned=1\"><script>window.pwned=2</script><b>&amp; bold</b> </pre><i>after";

TEST_F(ReportFolder, KitWithABrokenVideoDriverListsExactlyTheCubesFailures)
{
    // A copy of the kit whose cube_demo is started with a video driver that does not
    // exist, so it fails at once with its own line on standard error; after it, a line of
    // markup on the same standard error.
    const std::string kit = dir_ / "kit";
    fs::copy(kit_dir(), kit, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::rename(kit + "/cube_demo", kit + "/cube_demo.real");
    write_file(kit + "/markup.txt", kStderrMarkup + "\n");
    write_file(kit + "/cube_demo", "#!/bin/sh\nhere=\"$(dirname \"$0\")\"\nSDL_VIDEODRIVER=nosuchdriver \"$here/cube_demo.real\" \"$@\"\n"
                                   "status=$?\ncat \"$here/markup.txt\" >&2\nexit $status\n");
    fs::permissions(kit + "/cube_demo", fs::perms::owner_all);

    const RunResult r = check(kit);
    const KitCheckOutput s = kit_check_output(r.out);
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    ASSERT_FALSE(s.failed.empty()) << r.out;
    for (const auto& f : failed_but_for_load(s)) EXPECT_EQ(f.rfind("cube.", 0), 0u) << "failed besides the cube: " << f;
    EXPECT_NE(r.out.find("Video initialization failed"), std::string::npos) << "the reason is not in the summary:\n" << r.out;

    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Workstation check: FAILED");
    EXPECT_EQ(page.failed, s.failed) << "the page lists other failures than happened";
    EXPECT_EQ(page.passed, s.passed);
    EXPECT_EQ(page.stderr_first_line.at("cube_demo").rfind("Video initialization failed: ", 0), 0u)
        << page.stderr_first_line.at("cube_demo");
    // The markup shows as its text, and nothing of it became part of the page.
    const auto& lines = page.stderr_lines.at("cube_demo");
    EXPECT_NE(std::find(lines.begin(), lines.end(), kStderrMarkup), lines.end()) << "the markup line is not shown as text";
    EXPECT_EQ(page.scripts, "0") << "the standard error became a script element";
    EXPECT_EQ(page.pwned, "undefined") << "the standard error ran as script";
    expect_pictures_load(page, 9);  // no cube, but the sound and the targets
    const auto m = expect_machine_readable(dir_ / "report", s);
    expect_as_the_table(m);
    EXPECT_EQ(m.verdict, "failed");
    EXPECT_EQ(m.exit_status.at("cube_demo"), "1");
    EXPECT_EQ(m.exit_status.at("dexterity_test"), "0");
}

// What --strict is about holds whatever the tune's checks said on a busy machine: each
// note counts as a failure, in the summary, on the page and in report.json, and the run
// fails. Whether the checks passed decides only the words before the notes (the notes
// alone failing a passing run is also held by Notes.CountAsFailuresOnlyWithStrict).
TEST_F(ReportFolder, StrictCountsEachNoteAsAFailure)
{
    const RunResult r = check(kit_dir(), {"--strict"});
    const KitCheckOutput s = kit_check_output(r.out);
    EXPECT_EQ(r.status.code, 1) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_TRUE(failed_but_for_load(s).empty()) << "the checks themselves passed:\n" << r.out;
    EXPECT_EQ(notes_but_for_load(s), kStackNotes) << r.out;
    const bool checks_passed = s.failed.empty();
    const std::string counted = std::string(checks_passed ? ", but " : ", and ") + std::to_string(s.notes.size()) +
                                " notes count as failures (--strict)";
    EXPECT_EQ(s.totals, (checks_passed ? "all " + std::to_string(s.passed.size()) + " checks passed"
                                       : std::to_string(s.failed.size()) + " of " + std::to_string(s.in_order.size()) +
                                             " checks failed") +
                            counted);

    const Rendered page = render(s.report, dir_);
    ASSERT_EQ(page.errors, "");
    EXPECT_EQ(page.title, "Workstation check: FAILED");
    EXPECT_EQ(page.verdict, (checks_passed ? "Every check passed" : "Some checks failed") + counted);
    EXPECT_EQ(page.notes, s.notes);
    const MachineReadable m = expect_machine_readable(dir_ / "report", s);
    expect_as_the_table(m, report_format::RunKind{});
    EXPECT_EQ(m.verdict, "failed") << "report.json's verdict is not the exit status's";
    EXPECT_EQ(m.notes, s.notes);
    EXPECT_EQ(nlohmann::json::parse(read_file(dir_ / "report/report.json")).at("strict"), true);
}

// The text of kit-check's printed note `id` ("NOTE id: text"); empty when there is none.
std::string printed_note(const std::string& out, const std::string& id)
{
    const std::string mark = "NOTE " + id + ": ";
    const auto at = out.find(mark);
    return at == std::string::npos ? "" : out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
}

// kit-check on a fake AMD workstation (KIT_SYS_ROOT: a Radeon on amdgpu with its render
// node, the board's HDA and the GPU's HDMI audio), on its own Xvfb and on a display given
// to it (an Xvfb of the test's), into its own null sink. The machine table names the GPU
// and the cards and says neither was used. On its own display the software-OpenGL note
// says the drawing was software by construction, names the GPU it did not exercise and
// how to check it, with no word of a broken driver; on the given display it names amdgpu
// as the likely fault. The null-sink note names both cards as not played.
TEST_F(ReportFolder, OnAnAmdWorkstationTheNotesSayWhatTheRunDidNotExercise)
{
    TempDir sys("kit-sys");
    SysTree tree(sys.path());
    add_amd_workstation(tree);
    const std::string gpu = "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [Radeon RX 6700/6700 XT/6750 XT / 6800M/6850M XT] (amdgpu)";
    XServer given(1024, 768, 24);
    struct Run {
        const char* display;
        std::vector<std::string> args;
        std::vector<std::string> says, never;
        std::string gpu_row_ends;
    };
    const Run runs[] = {
        {"kit-check's own Xvfb", {}, {"by construction", "did not exercise the machine's GPU, " + gpu, "--private-display weston"},
         {"driver is missing", "likely fault"}, "not used: the run drew in software on kit-check's own virtual display (Xvfb)"},
        {"a given display", {"--display", given.display()}, {"on the display given to kit-check", gpu, "likely fault", "(amdgpu)"},
         {"by construction", "did not exercise"}, "not used: the run drew in software on the display given to kit-check"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.display);
        fs::remove_all(dir_ / "report");
        const RunResult r = check(kit_dir(), run.args, {{"KIT_SYS_ROOT", sys.path()}});
        const KitCheckOutput s = kit_check_output(r.out);
        EXPECT_EQ(r.status.code, s.failed.empty() ? 0 : 1) << r.status.describe() << "\n" << r.out << r.err;
        EXPECT_TRUE(failed_but_for_load(s).empty()) << r.out;
        EXPECT_EQ(notes_but_for_load(s), kStackNotes) << r.out;
        const std::string opengl = printed_note(r.out, "software-opengl");
        for (const auto& w : run.says) EXPECT_NE(opengl.find(w), std::string::npos) << "no \"" << w << "\" in\n" << opengl;
        for (const auto& w : run.never) EXPECT_EQ(opengl.find(w), std::string::npos) << "\"" << w << "\" in\n" << opengl;
        const std::string sound = printed_note(r.out, "null-sink");
        EXPECT_NE(sound.find("HDA Intel PCH (snd_hda_intel) and HDA ATI HDMI (snd_hda_intel), which were not played"),
                  std::string::npos) << sound;
        EXPECT_NE(sound.find("--audible"), std::string::npos) << sound;

        const auto report = nlohmann::json::parse(read_file(dir_ / "report/report.json"));
        std::map<std::string, std::string> machine;
        for (const auto& m : report.at("machine")) machine[m.at("key").get<std::string>()] = m.at("value").get<std::string>();
        EXPECT_EQ(machine["gpu"], gpu + " on card0, renderD128; " + run.gpu_row_ends);
        EXPECT_EQ(machine["sound_card"], "HDA Intel PCH (snd_hda_intel) and HDA ATI HDMI (snd_hda_intel); not played: the tune "
                                         "went to kit-check's own null sink \"kit22\" (module-null-sink.c)");
        // The same as fields, following the schema.
        expect_machine_readable(dir_ / "report", s);
        const auto& hw = report.at("hardware");
        EXPECT_EQ(hw.at("gpus"), nlohmann::json::parse(R"([{"card": "card0", "vendor_id": "1002", "device_id": "73df",
            "name": "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [Radeon RX 6700/6700 XT/6750 XT / 6800M/6850M XT]",
            "driver": "amdgpu", "render_node": "renderD128"}])"));
        EXPECT_EQ(hw.at("sound_cards"), nlohmann::json::parse(R"([
            {"index": 0, "id": "PCH", "name": "HDA Intel PCH", "driver": "snd_hda_intel", "vendor_id": "8086", "device_id": "a348"},
            {"index": 1, "id": "HDMI", "name": "HDA ATI HDMI", "driver": "snd_hda_intel", "vendor_id": "1002", "device_id": "ab28"}])"));
        EXPECT_EQ(hw.at("gpu_used"), false);
        EXPECT_EQ(hw.at("sound_card_played"), false);
    }
}

// wav_playback_test stopped for 0.8 s a second into the tune, as on a machine too busy to
// run it: its stream runs dry, and the sound server plays nothing until it goes on. The
// tune's checks fail, and their reasons say plainly that there was a dropout, where, how
// long, and what the machine's load was.
TEST_F(ReportFolder, ADropoutIsSaidPlainlyWithTheLoadAtTheTime)
{
    ChildOptions o;
    o.capture_stdout = true;
    o.hard_timeout = std::chrono::seconds(120);
    Child kit_check(kit_check_options({"--report", dir_ / "report"}, o));
    const pid_t player = started_by(kit_check.pid(), "wav_playback_test", std::chrono::seconds(90));
    ASSERT_NE(player, 0) << "kit-check started no wav_playback_test";
    const ProbeLog probe(environment_of(player, "KIT_PROBE_LOG"));
    std::optional<long long> unpaused;
    wait_until(
        [&] {
            for (const auto& c : probe.calls("SDL_PauseAudio"))
                if (c.args == std::vector<std::string>{"0"}) unpaused = c.t_us;
            return unpaused.has_value();
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(unpaused) << "wav_playback_test never started playing";
    std::this_thread::sleep_until(probe_time(*unpaused) + std::chrono::seconds(1));
    ASSERT_EQ(kill(player, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    kill(player, SIGCONT);
    const auto status = kit_check.wait_exit(std::chrono::seconds(110));
    ASSERT_TRUE(status) << "kit-check did not end";
    const std::string out = kit_check.stdout_text();
    EXPECT_EQ(status->code, 1) << out;
    // report.json has the dropout as fields: somewhere after the first second of the tune,
    // and a good part of the 0.8 s (the device's buffers play on for a while after the
    // program stops).
    const auto report = nlohmann::json::parse(read_file(dir_ / "report/report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    nlohmann::json dropout;
    for (const auto& p : report["programs"])
        if (p["name"] == "wav_playback_test") dropout = p["dropout"];
    ASSERT_TRUE(dropout.is_object()) << "no dropout in report.json: " << dropout;
    const double at_s = dropout["at_s"], length_s = dropout["length_s"];
    EXPECT_GE(at_s, 0.8) << dropout;
    EXPECT_LE(at_s, 2.5) << dropout;
    EXPECT_GE(length_s, 0.2) << dropout;
    EXPECT_LE(length_s, 0.9) << dropout;
    // And each of the recording's checks says it plainly, with the machine's load.
    char said[96];
    std::snprintf(said, sizeof said, "a dropout at %.3f s: %ld ms of the tune missing", at_s, std::lround(length_s * 1000));
    const std::regex load(" \\(load average [0-9.]+, [0-9.]+, [0-9.]+ \\(1, 5, 15 minutes\\) on [0-9]+ CPUs as it played\\)");
    for (const char* check : {"the recording holds the whole tune", "the recorded tune matches the file"}) {
        const std::string line = "FAIL wav_playback_test: " + std::string(check) + " (";
        const auto at = out.find(line);
        ASSERT_NE(at, std::string::npos) << check << " did not fail:\n" << out;
        const std::string why = out.substr(at + line.size(), out.find('\n', at) - at - line.size());
        const auto from = why.find(said);
        ASSERT_NE(from, std::string::npos) << "\"" << said << "\" not in: " << why;
        EXPECT_TRUE(std::regex_search(why.substr(from + std::strlen(said)), load)) << why;
    }
}

// kit-check with --audible and nothing given, as on a bare machine, where no sound server
// answers (a private runtime folder of its own): on this machine (no GPU, no card) it
// chooses Xvfb for its display and, finding no card to play on, its null sink, and the
// display's row, the sound server's row and the null-sink note say why. On a fake AMD
// workstation whose cards a desktop's sound servers hold (one playing, one keeping only
// the control device open) and whose render node is not there to open, the same, naming
// the node and each card's holder.
TEST_F(ReportFolder, OnItsOwnServersTheCheckSaysWhyItDrewInSoftwareAndPlayedIntoTheNullSink)
{
    TempDir runtime("kit-runtime");
    TempDir sys("kit-sys");
    SysTree tree(sys.path());
    add_amd_workstation(tree);
    tree.holds(0, 812, "pulseaudio", true);
    tree.holds(1, 913, "pipewire", false);
    struct Run {
        const char* machine;
        std::map<std::string, std::string> env;
        std::string display_why, not_aloud;
        bool here;  // the machine itself: only where it has no GPU or sound card
    };
    const Run runs[] = {
        {"this machine", {}, "this machine has no GPU",
         "--audible could not play the tune aloud: no sound server answers this session, and this machine has no sound card",
         true},
        {"a fake AMD workstation whose cards are held", {{"KIT_SYS_ROOT", sys.path()}},
         "this user cannot open the GPU's render node for drawing (/dev/dri/renderD128 of Advanced Micro Devices",
         "--audible could not play the tune aloud: no sound server answers this session, and card 0, HDA Intel PCH "
         "(snd_hda_intel) is held by pulseaudio (pid 812); card 1, HDA ATI HDMI (snd_hda_intel) is held by pipewire (pid 913)",
         false},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.machine);
        if (run.here && (has_sound_card() || fs::exists("/dev/dri"))) {
            std::cout << "not on this machine, which has a GPU or a sound card: " << run.machine << "\n";
            continue;
        }
        if (!run.here && fs::exists("/dev/dri/renderD128")) continue;  // auto would choose Weston there
        fs::remove_all(dir_ / "report");
        auto env = run.env;
        env["XDG_RUNTIME_DIR"] = runtime.path();
        const RunResult r = check(kit_dir(), {"--audible"}, env);
        const KitCheckOutput s = kit_check_output(r.out);
        EXPECT_EQ(r.status.code, s.failed.empty() ? 0 : 1) << r.status.describe() << "\n" << r.out << r.err;
        EXPECT_TRUE(failed_but_for_load(s).empty()) << r.out;
        EXPECT_EQ(notes_but_for_load(s), kStackNotes) << r.out;
        const std::string note = printed_note(r.out, "null-sink");
        EXPECT_NE(note.find("kit-check's own null sink \"kit22\""), std::string::npos) << note;
        EXPECT_NE(note.find(run.not_aloud), std::string::npos) << note;

        const auto report = nlohmann::json::parse(read_file(dir_ / "report/report.json"));
        std::map<std::string, std::string> machine;
        for (const auto& m : report.at("machine")) machine[m.at("key").get<std::string>()] = m.at("value").get<std::string>();
        EXPECT_NE(machine["display"].find("(a private Xvfb, 1024x768, 24 bits, started by kit-check since " + run.display_why),
                  std::string::npos) << machine["display"];
        EXPECT_NE(machine["sound_server"].find("null sink \"kit22\" at 22050 Hz mono (" + run.not_aloud + ")"),
                  std::string::npos) << machine["sound_server"];
        EXPECT_EQ(report.at("display").at("kind"), "private-xvfb");
        EXPECT_EQ(report.at("display").at("chosen_because").get<std::string>().rfind(run.display_why, 0), 0u)
            << report.at("display").dump();
        EXPECT_EQ(report.at("sound").at("kind"), "private-null-sink");
        EXPECT_TRUE(report.at("sound").at("card").is_null());
        EXPECT_EQ(report.at("sound").at("not_aloud").get<std::string>().rfind(run.not_aloud, 0), 0u)
            << report.at("sound").dump();
    }
}

// A sound server of the test's own whose default sink is a pipe, as a card's would be a
// device: the sound goes somewhere (a file the test reads), so nothing is noted about a
// null sink, and kit-check still checks the tune it recorded from that sink.
TEST_F(ReportFolder, APipeSinkStandingInForASoundCardIsNoNullSink)
{
    PulseServer pulse;
    const std::string fifo = dir_ / "card.fifo";
    ChildOptions load;
    load.argv = {"pactl", "load-module", "module-pipe-sink", "sink_name=card", "file=" + fifo, "format=s16be", "rate=22050",
                 "channels=1", "use_system_clock_for_timing=yes"};
    load.set_env = pulse.client_env();
    load.hard_timeout = std::chrono::seconds(10);
    ASSERT_EQ(run(load).status.code, 0);
    load.argv = {"pactl", "set-default-sink", "card"};
    ASSERT_EQ(run(load).status.code, 0);
    // The pipe's reader, as a sound card takes what the sink sends it.
    ChildOptions reader;
    reader.argv = {"cat", fifo};
    reader.capture_stdout = true;
    reader.hard_timeout = std::chrono::seconds(150);
    Child card(reader);

    const RunResult r = check(kit_dir(), {"--pulse-server", pulse.client_env().at("PULSE_SERVER")});
    const KitCheckOutput s = kit_check_output(r.out);
    EXPECT_EQ(r.status.code, s.failed.empty() ? 0 : 1) << r.status.describe() << "\n" << r.out << r.err;
    EXPECT_TRUE(failed_but_for_load(s).empty()) << r.out;
    // The tune was recorded off the pipe's sink: no null sink stood in for the card.
    const std::string whole = "wav.whole-tune";
    EXPECT_TRUE(s.passed.count(whole) || s.failed.count(whole)) << r.out;
    std::set<std::string> expected{"software-opengl"};
    if (!has_sound_card()) expected.insert("no-sound-card");  // nothing here plays what the pipe carries
    EXPECT_EQ(notes_but_for_load(s), expected) << r.out;

    card.kill_now();
    const Signal piped = to_signal(card.stdout_text(), PcmFormat{22050, 1, 16, true});
    const TuneMatch m = match_tune(piped, to_signal(parse_wav(read_file(kit_dir() + "/music_game.wav"))));
    // What the pipe carried is what the sink played (after a dropout set aside above, what
    // it was is only shown).
    if (s.failed.empty()) {
        EXPECT_TRUE(m.passed()) << "what the pipe carried: " << m.describe();
    } else {
        std::cout << "what the pipe carried: " << m.describe() << "\n";
    }
}

}  // namespace
}  // namespace test_support
