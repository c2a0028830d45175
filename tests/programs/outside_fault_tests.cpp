// Faults from outside the programs: the X server killed under them, the process
// stopped for seconds and continued, a sound device that refuses writes, no audio
// device, no display at all. Each program must end with a clear line and status, or
// carry on, and never hang: every wait has a deadline and the times are printed.
#include <X11/keysym.h>

#include <cmath>
#include <csignal>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "audio_analysis.h"
#include "cube_model.h"
#include "kit_test.h"
#include "pulse.h"
#include "replay.h"
#include "targets.h"
#include "tone_analysis.h"
#include "wav.h"

namespace test_support {
using namespace kit;
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kPrompt{10000};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A working folder for wav_playback_test with a tone as its music_game.wav, and the
// environment that sends it to the disk driver (and to no sound server).
struct WavRun {
    TempDir dir{"kit-fault"};
    Pcm pcm;
    explicit WavRun(double seconds_long) : pcm(tone({22050, 1, 16, false}, seconds_long, 441.0, 0.5))
    {
        write_wav(dir / "music_game.wav", pcm);
    }
    LaunchOptions options(const std::string& disk_file = "") const
    {
        LaunchOptions o;
        o.cwd = dir.path();
        o.hard_timeout = seconds(40);
        o.set_env = {{"SDL_AUDIO_DRIVER", "disk"},
                     {"SDL_DISKAUDIOFILE", disk_file.empty() ? dir / "device.raw" : disk_file},
                     {"PULSE_SERVER", "unix:" + (dir / "no-sound-server")}};
        return o;
    }
    Signal disk_output() const
    {
        const PcmFormat f = on_classic_sdl() ? PcmFormat{22050, 1, 16, true} : PcmFormat{44100, 2, 16, true};
        return to_signal(read_file(dir / "device.raw"), f);
    }
};

// ---- The X server killed mid-run -------------------------------------------------------

struct Program {
    const char* name;
    const char* busy_call;  // a call the probe records while the program runs
};
void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

class XServerKilled : public KitTest, public ::testing::WithParamInterface<Program> {};

TEST_P(XServerKilled, ProgramEndsAtOnceWithXlibsErrorAndStatusOne)
{
    // The display goes away while the program draws (or plays). Xlib's handler for a
    // broken connection prints its line and ends the process with status 1: no
    // signal, no spinning, within a few seconds.
    const Program& program = GetParam();
    WavRun wav(4.0);
    LaunchOptions o = std::string(program.name) == "wav_playback_test" ? wav.options() : LaunchOptions{};
    KitProgram& p = launch(program.name, o);
    ASSERT_TRUE(p.probe().wait_for(program.busy_call, 5, seconds(20))) << p.child().stderr_text();
    const auto killed = Clock::now();
    x_.reset();  // the test's own connection would otherwise outlive the server quietly
    x_server_->kill();
    const ExitStatus status = expect_exit(p.child(), seconds(5));
    const double took = std::chrono::duration<double>(status.ended_at - killed).count();
    std::cout << program.name << " ended " << took * 1000 << " ms after the X server was killed: "
              << status.describe() << "\n";
    EXPECT_EQ(status.code, 1) << status.describe();
    const std::string err = p.child().stderr_text();
    EXPECT_TRUE(std::regex_search(err, std::regex("XIO: +fatal IO error|X connection to :[0-9]+ broken")))
        << "no word from the X library; stderr:\n" << err;
    EXPECT_LT(took, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Programs, XServerKilled,
                         ::testing::Values(Program{"cube_demo", "SDL_GL_SwapBuffers"},
                                           Program{"dexterity_test", "SDL_Delay"},
                                           Program{"wav_playback_test", "SDL_Delay"}),
                         [](const ::testing::TestParamInfo<Program>& p) { return std::string(p.param.name); });

// ---- Stopped for seconds and continued -------------------------------------------------

class Faults : public KitTest {};

constexpr milliseconds kStopped{4000};

TEST_F(Faults, CubeStoppedForSecondsTakesOneLargeStepAndTurnsOn)
{
    // Stopped for 4 s, the cube's next frame turns by the whole time at 96 degrees a
    // second (384 degrees, brought back below 360) in one step, and it goes on at its rate.
    KitProgram& p = launch("cube_demo");
    ASSERT_TRUE(p.probe().wait_for("SDL_GL_SwapBuffers", 20, seconds(20))) << p.child().stderr_text();
    p.child().signal(SIGSTOP);
    const size_t before = cube::frames(p.probe()).size();
    std::this_thread::sleep_for(kStopped);
    p.child().signal(SIGCONT);
    ASSERT_TRUE(p.probe().wait_for("SDL_GL_SwapBuffers", before + 60, seconds(20))) << "it did not carry on";
    const auto f = cube::frames(p.probe());
    for (const auto& frame : f) {
        ASSERT_GE(frame.angle, 0.0);
        ASSERT_LE(frame.angle, 360.0);
    }
    // The stall is the longest gap between two frames; the step across it must match it.
    size_t at = 1;
    for (size_t k = 1; k + 1 < f.size(); ++k)
        if (f[k + 1].t_ms - f[k].t_ms > f[at + 1].t_ms - f[at].t_ms) at = k;
    // The step drawn at frame at + 2 is the time between the stopwatch readings of frames
    // at and at + 1 (each frame draws the angle reached before it).
    const double gap_ms = f[at + 1].t_ms - f[at].t_ms;
    ASSERT_GT(gap_ms, 3500) << "no stall in the frames";
    ASSERT_LT(at + 2, f.size());
    const double expected = std::fmod(f[at + 1].angle + gap_ms * cube::kDegreesPerSecond / 1000.0, 360.0);
    EXPECT_NEAR(f[at + 2].angle, expected, 2.0) << "after a " << gap_ms << " ms stall";
    const cube::TurnRate rate = cube::turn_rate(f, at + 3);
    std::cout << "stalled " << gap_ms << " ms; angle " << f[at + 1].angle << " -> " << f[at + 2].angle
              << " (expected " << expected << "); then " << rate.per_second() << " degrees/s\n";
    EXPECT_TRUE(rate.within_tolerance(0.02)) << "then " << rate.min_per_second << " to " << rate.max_per_second
                                             << " degrees/s";
}

TEST_F(Faults, DexterityStoppedForSecondsExpiresTheTargetAndCarriesOn)
{
    // Stopped for 4 s with a target waiting: once continued, that target has outlived
    // its 2000 ms, so the window flashes and a new target comes, without a line; a
    // click on the new one is a hit, and Escape ends the test.
    x_->input.bind_keysym(XK_plus);
    LaunchOptions o;
    o.set_env["KIT_PROBE_EVENTS"] = "1";
    KitProgram& p = launch("dexterity_test", o);
    auto w = x_->windows.wait_for_window(p.child().pid(), 640, 480, seconds(20));
    ASSERT_TRUE(w);
    watch(*w);
    ASSERT_TRUE(p.probe().wait_for("SDL_Delay", 3, seconds(20)));
    if (auto now = x_->windows.wait_for_window(p.child().pid(), 640, 480, kPrompt)) w = now;
    x_->input.focus(*w);
    const auto first = wait_for_target(*x_, *w, std::nullopt, kPrompt);
    ASSERT_TRUE(first) << "no first target on screen";
    p.child().signal(SIGSTOP);
    std::this_thread::sleep_for(kStopped);
    p.child().signal(SIGCONT);
    const auto continued = Clock::now();
    const auto seen = wait_for_target(*x_, *w, first->box, kPrompt);
    ASSERT_TRUE(seen) << "no new target after continuing";
    const DexterityReplay r = replay_dexterity(p.probe().read());
    EXPECT_EQ(r.expiries, 1u) << "the stopped target should expire once";
    EXPECT_EQ(r.targets, 2u);
    std::cout << "new target on screen " << std::chrono::duration<double>(seen->seen_at - continued).count() * 1000
              << " ms after continuing\n";
    x_->input.click(*w, seen->box.x + 1, seen->box.y + 1);
    EXPECT_TRUE(p.child().wait_for_stderr("Got target\n", kPrompt)) << p.child().stderr_text();
    x_->input.key_tap(XK_Escape);
    const ExitStatus status = expect_exit(p.child(), kPrompt);
    EXPECT_EQ(status.code, 0) << status.describe();
    EXPECT_EQ(p.child().stderr_text(), "Got target\n");
}

// How long the wait goes on without a buffer taken before the program takes its device
// for stuck, in passes of its 10 ms poll; and how long it then gives the device's close.
constexpr milliseconds kStuckStretch{5000};
constexpr milliseconds kCloseBound{2000};

TEST_F(Faults, PlaybackStoppedForSecondsStillPlaysTheWholeSound)
{
    // Stopped in the middle of a 1.5 s tone (the audio thread with it) for longer than
    // the stretch after which a device that takes no buffer counts as stuck: the program
    // counts that stretch in its own passes, so once continued, the rest is played and
    // the run ends normally, the tone whole on the device.
    WavRun wav(1.5);
    KitProgram& p = launch("wav_playback_test", wav.options());
    ASSERT_TRUE(p.probe().wait_for("audio_callback", 3, seconds(20))) << p.child().stderr_text();
    p.child().signal(SIGSTOP);
    std::this_thread::sleep_for(kStuckStretch + seconds(2));
    p.child().signal(SIGCONT);
    const auto continued = Clock::now();
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    std::cout << "ended " << seconds_since(continued) << " s after continuing: " << status.describe() << "\n";
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();
    EXPECT_NE(p.child().stderr_text().find("!\nPlayback test done\n"), std::string::npos) << p.child().stderr_text();
    const Signal out = wav.disk_output();
    const SoundSpan span = find_sound(out, 0.05);
    ASSERT_TRUE(span.found);
    EXPECT_NEAR(span.duration(), wav.pcm.seconds(), 0.015);
    EXPECT_GT(quietest_window(out, span.onset + 0.01, span.offset - 0.01), 0.2) << "a hole in the sound";
}

// ---- A device that never asks for data -------------------------------------------------

struct Stuck {
    const char* name;
    bool frozen_server;  // else the probe withholds the program's callback from the start
    milliseconds program_stopped{0};  // the program itself stopped for this long, a second in
};
void PrintTo(const Stuck& s, std::ostream* os) { *os << s.name; }

class StuckDevice : public KitTest, public ::testing::WithParamInterface<Stuck> {};

TEST_P(StuckDevice, PlaybackEndsWithStatusSixWhenNoBufferIsTakenForFiveSeconds)
{
    // The device is open and unpaused but takes no buffer: its sound server frozen
    // (SIGSTOP) two seconds into an 8 s tune, or the program's callback never called. The
    // program's wait counts its passes without a buffer; after 500 of them (5 s at the
    // least) it says the device stopped and ends with status 6, even where closing the
    // device blocks (sdl12-compat's audio thread waits inside the sound library for a
    // frozen server for ever): the close is given 2 s. A program stopped meanwhile
    // (SIGSTOP) and continued makes no passes while it stands, so its stretch is longer
    // by the time it stood.
    const Stuck& c = GetParam();
    WavRun wav(8.0);
    LaunchOptions o = wav.options();
    std::unique_ptr<PulseServer> pulse;
    if (c.frozen_server) {
        pulse = std::make_unique<PulseServer>();
        o.set_env.erase("SDL_DISKAUDIOFILE");
        for (const auto& [k, v] : pulse->client_env()) o.set_env[k] = v;
        o.set_env["SDL_AUDIO_DRIVER"] = on_classic_sdl() ? "pulse" : "pulseaudio";
    } else {
        o.set_env["KIT_PROBE_WITHHOLD_CALLBACK"] = "1";
    }
    KitProgram& p = launch("wav_playback_test", o);
    ASSERT_TRUE(p.probe().wait_for(c.frozen_server ? "audio_callback" : "audio_callback_withheld", 1, seconds(20)))
        << p.child().stderr_text();
    if (c.frozen_server) {
        std::this_thread::sleep_for(seconds(2));
        pulse->child().signal(SIGSTOP);
    }
    const auto stuck_at = Clock::now();
    double stood_s = 0;
    if (c.program_stopped.count() > 0) {
        std::this_thread::sleep_for(seconds(1));
        p.child().signal(SIGSTOP);
        const auto stopped_at = Clock::now();
        std::this_thread::sleep_for(c.program_stopped);
        p.child().signal(SIGCONT);
        stood_s = seconds_since(stopped_at);
    }
    const std::string message = "Audio device stopped before the end of playback\n";
    const auto said = p.child().wait_for_stderr(message, kStuckStretch + seconds(5));
    const ExitStatus status = expect_exit(p.child(), kStuckStretch + kCloseBound + seconds(8));
    const std::string err = p.child().stderr_text();
    ASSERT_TRUE(said) << "no word within " << (kStuckStretch + seconds(5)).count() << " ms; stderr:\n" << err;
    EXPECT_EQ(status.code, 6) << status.describe() << "\n" << err;
    EXPECT_NE(err.find("Playback test:\n"), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), message.size())), message) << err;
    EXPECT_LT(status.ended_at - *said, kCloseBound + seconds(1)) << "the close held the exit";

    // The stretch by the program's clock: from the last buffer taken (or the unpausing,
    // when none was) to the close that follows the message.
    long long progress_us = 0, close_us = 0;
    bool quit = false;
    for (const auto& call : p.probe().read()) {
        if (call.name == "audio_callback" || (call.name == "SDL_PauseAudio" && call.args.at(0) == "0"))
            progress_us = call.t_us;
        if (call.name == "SDL_CloseAudio" && close_us == 0) close_us = call.t_us;
        quit = quit || call.name == "SDL_Quit";
    }
    ASSERT_GT(close_us, 0) << "the device was not closed";
    const double stretch_s = static_cast<double>(close_us - progress_us) / 1e6;
    EXPECT_GE(stretch_s, 4.99 + stood_s - 0.05) << "taken for stuck too soon, after standing " << stood_s << " s";
    std::cout << c.name << ": " << stretch_s << " s from the last progress to the close, message "
              << std::chrono::duration<double>(*said - stuck_at).count() << " s after the fault, exit "
              << std::chrono::duration<double>(status.ended_at - *said).count() << " s after the message; "
              << (quit ? "the close returned" : "the close blocked and the bound ended the program") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Devices, StuckDevice,
                         ::testing::Values(Stuck{"FrozenSoundServer", true}, Stuck{"CallbackNeverCalled", false},
                                           Stuck{"CallbackNeverCalledProgramStopped", false, kStopped}),
                         [](const ::testing::TestParamInfo<Stuck>& p) { return std::string(p.param.name); });

// ---- A device that refuses writes ------------------------------------------------------

TEST_F(Faults, DiskDeviceOnDevFullEndsAsTheDeviceAllows)
{
    // The disk driver writing to /dev/full: the classic library stops the device at the
    // first failed write, and the program says so and ends with status 6; sdl12-compat
    // ignores the failed writes and plays on at the device's pace, ending normally.
    WavRun wav(1.0);
    KitProgram& p = launch("wav_playback_test", wav.options("/dev/full"));
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    const std::string err = p.child().stderr_text();
    const double took = std::chrono::duration<double>(status.ended_at - p.child().started_at()).count();
    std::cout << "ended " << took << " s after starting: " << status.describe() << "\n";
    if (on_classic_sdl()) {
        EXPECT_EQ(status.code, 6) << status.describe() << "\n" << err;
        EXPECT_NE(err.find("Playback test:\n"), std::string::npos) << err;
        const std::string last = "Audio device stopped before the end of playback\n";
        EXPECT_EQ(err.substr(err.size() - std::min(err.size(), last.size())), last) << err;
        EXPECT_LT(took, 5.0);
    } else {
        EXPECT_EQ(status.code, 0) << status.describe() << "\n" << err;
        EXPECT_NE(err.find("!\nPlayback test done\n"), std::string::npos) << err;
    }
}

// ---- No audio device -------------------------------------------------------------------

struct NoDevice {
    const char* name;
    const char* driver;  // SDL_AUDIO_DRIVER, or nothing
    int status;
    const char* lines;   // the program's lines, "<text>" for the library's error
    int classic_status;
    const char* classic_lines;
};
void PrintTo(const NoDevice& n, std::ostream* os) { *os << n.name; }

class NoAudioDevice : public KitTest, public ::testing::WithParamInterface<NoDevice> {};

TEST_P(NoAudioDevice, EndsWithTheStepsLineAndStatus)
{
    // No sound server and no sound card: ALSA is given an empty configuration (so no
    // card of the machine's own can answer) and PulseAudio a socket nobody listens on.
    const NoDevice& c = GetParam();
    WavRun wav(0.2);
    LaunchOptions o = wav.options();
    o.set_env.erase("SDL_AUDIO_DRIVER");
    o.set_env.erase("SDL_DISKAUDIOFILE");
    if (c.driver) o.set_env["SDL_AUDIO_DRIVER"] = c.driver;
    write_file(wav.dir / "empty-alsa.conf", "");
    o.set_env["ALSA_CONFIG_PATH"] = wav.dir / "empty-alsa.conf";
    KitProgram& p = launch("wav_playback_test", o);
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    std::string lines;
    std::istringstream in(p.child().stderr_text());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ALSA lib ", 0) != 0) lines += line + "\n";
    const bool classic = on_classic_sdl();
    const std::string want = classic ? c.classic_lines : c.lines;
    std::string pattern;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want.compare(i, 6, "<text>") == 0) {
            pattern += "[^\\n]*";
            i += 5;
        } else {
            if (std::string("\\^$.|?*+()[]{}").find(want[i]) != std::string::npos) pattern += '\\';
            pattern += want[i];
        }
    }
    EXPECT_EQ(status.code, classic ? c.classic_status : c.status) << status.describe() << "\n" << lines;
    EXPECT_TRUE(std::regex_match(lines, std::regex(pattern))) << "got:\n" << lines << "expected:\n" << want;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoAudioDevice,
    ::testing::Values(
        NoDevice{"DefaultDriver", nullptr, 1, "Audio driver: alsa\nCouldn't open audio device: <text>\n", 1,
                 "No audio driver\nCouldn't open audio device: No available audio device\n"},
        NoDevice{"SoundServerNamed", "pulseaudio", 4, "Couldn't init audio driver \"pulseaudio\"\n", 1,
                 "No audio driver\nCouldn't open audio device: No available audio device\n"},
        NoDevice{"SoundCardNamed", "alsa", 1, "Audio driver: alsa\nCouldn't open audio device: <text>\n", 1,
                 "No audio driver\nCouldn't open audio device: No available audio device\n"}),
    [](const ::testing::TestParamInfo<NoDevice>& p) { return std::string(p.param.name); });

// ---- No display at all -----------------------------------------------------------------

// With no DISPLAY, sdl12-compat picks its off-screen video driver and the programs run
// unseen; the classic library picks its text-art driver, which draws with colour
// escapes on the terminal (standard output here), and has no OpenGL, so cube_demo
// stops at its video mode. Neither crashes. The programs are ended by SIGTERM, which
// both libraries turn into a quit request; under the classic library's terminal
// driver the terminal library's own handler takes it, restores the terminal and
// ends the process with status 1.
struct Headless {
    const char* name;
    const char* program;
    const char* busy_call;  // recorded while it runs unseen (compat) or in the terminal (classic)
};
void PrintTo(const Headless& h, std::ostream* os) { *os << h.name; }

class NoDisplay : public KitTest, public ::testing::WithParamInterface<Headless> {};

TEST_P(NoDisplay, ProgramPicksAnotherDriverAndDoesNotCrash)
{
    const Headless& c = GetParam();
    const bool classic = on_classic_sdl();
    const bool wav = std::string(c.program) == "wav_playback_test";
    WavRun run(1.0);
    LaunchOptions o = wav ? run.options() : LaunchOptions{};
    o.display.clear();
    o.set_env["TERM"] = "xterm";
    o.set_env["XDG_RUNTIME_DIR"] = run.dir.path();
    o.capture_stdout = true;
    // Started directly rather than through the fixture, which gives every program this
    // test's display.
    KitProgram p(c.program, test_launch_options(o));
    Child& child = p.child();
    if (!classic || std::string(c.program) != "cube_demo") {
        ASSERT_TRUE(p.probe().wait_for(c.busy_call, 20, seconds(20))) << child.stderr_text();
        EXPECT_TRUE(child.running()) << child.stderr_text();
    }
    if (wav) {
        const ExitStatus status = expect_exit(child, seconds(20));
        EXPECT_EQ(status.code, 0) << status.describe() << "\n" << child.stderr_text();
        EXPECT_NE(child.stderr_text().find("!\nPlayback test done\n"), std::string::npos) << child.stderr_text();
        EXPECT_TRUE(find_sound(run.disk_output(), 0.05).found) << "nothing reached the device";
        return;
    }
    if (classic && std::string(c.program) == "cube_demo") {
        const ExitStatus status = expect_exit(child, seconds(20));
        EXPECT_EQ(status.code, 1) << status.describe();
        EXPECT_EQ(child.stderr_text(), "Video mode set failed: OpenGL not available\n");
        return;
    }
    // The terminal driver's output: the terminal's title, then text art in colour.
    const std::string out = child.stdout_text();
    if (classic)
        EXPECT_NE(out.find("\033]0;caca for ncurses"), std::string::npos) << out.size() << " bytes on standard output";
    else
        EXPECT_EQ(out, "") << "something was written to the terminal";
    child.signal(SIGTERM);
    const ExitStatus status = expect_exit(child, seconds(10));
    EXPECT_EQ(status.signal, 0) << status.describe();
    EXPECT_EQ(status.code, classic ? 1 : 0) << status.describe() << "\n" << child.stderr_text();
    const auto quits = p.probe().calls("SDL_Quit");
    EXPECT_EQ(quits.size(), classic ? 0u : 1u) << "SDL_Quit after the quit request";
}

INSTANTIATE_TEST_SUITE_P(Programs, NoDisplay,
                         ::testing::Values(Headless{"cube_demo", "cube_demo", "SDL_GL_SwapBuffers"},
                                           Headless{"dexterity_test", "dexterity_test", "SDL_Delay"},
                                           Headless{"wav_playback_test", "wav_playback_test", "SDL_Delay"}),
                         [](const ::testing::TestParamInfo<Headless>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace test_support
