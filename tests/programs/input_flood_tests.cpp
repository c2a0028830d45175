// Floods of input: thousands of key presses, releases, pointer moves and clicks sent
// through XTEST into each program, either all at once while it is stopped (the media
// library's queue then holds only so many and drops the rest) or in bursts that its
// queue can hold, each sent once the one before was taken. The probe records every
// event the program took (KIT_PROBE_EVENTS=1), so its state is checked against the
// input it actually got; afterwards it must still draw (or play) and end on Escape.
#include <X11/keysym.h>

#include <csignal>
#include <iostream>
#include <random>

#include "audio_analysis.h"
#include "cube_model.h"
#include "cube_replay.h"
#include "kit_test.h"
#include "replay.h"
#include "targets.h"
#include "tone_analysis.h"
#include "wav.h"

namespace test_support {
using namespace kit;
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kSymF12 = 293;                 // SDLK_F12: the marker that ends each burst
constexpr size_t kBurstEvents = 48;          // well inside the library's 128-event queue
constexpr milliseconds kPrompt{10000};       // deadline for anything the program does at once

// The flood's figures, for the report.
struct FloodFigures {
    size_t sent = 0;   // events the server generated for the program (presses, releases, moves, buttons)
    size_t taken = 0;  // events the program took from its queue
};

class Flood : public KitTest {
protected:
    void start(const std::string& name)
    {
        LaunchOptions o;
        o.set_env["KIT_PROBE_EVENTS"] = "1";
        if (name == "dexterity_test") x_->input.bind_keysym(XK_plus);
        program_ = &launch(name, o);
        auto w = x_->windows.wait_for_window(child().pid(), 640, 480, seconds(20));
        ASSERT_TRUE(w) << "no 640x480 window; stderr:\n" << child().stderr_text();
        window_ = *w;
        watch(window_);
        x_->input.focus(window_);
        // sdl12-compat can replace its first window by another in the same place.
        ASSERT_TRUE(program_->probe().wait_for(name == "cube_demo" ? "SDL_GL_SwapBuffers" : "SDL_FillRect", 2, kPrompt));
        if (auto now = x_->windows.wait_for_window(child().pid(), 640, 480, kPrompt)) window_ = *now;
    }

    Child& child() { return program_->child(); }

    size_t taken_count(int type, int sym) const
    {
        size_t n = 0;
        for (const auto& e : taken_events(program_->probe().read()))
            if (e.type == type && !e.values.empty() && e.values[0] == sym) ++n;
        return n;
    }

    // Ends a burst with a tap of F12 (which no program acts on) and waits until the
    // program has taken its release: then every event of the burst has been taken.
    // After a flood queued at once, the library may drop the first taps (its queue is
    // full, or the rest of the flood is still being read), so the tap is repeated.
    void end_burst()
    {
        const auto deadline = Clock::now() + kPrompt;
        for (;;) {
            x_->input.key_tap(XK_F12);
            x_->sync();
            const auto taken = [&] { return taken_count(kKeyUp, kSymF12) > bursts_; };
            wait_until([&] { return taken() || !child().running(); }, milliseconds(300), milliseconds(2));
            if (taken()) break;
            ASSERT_TRUE(child().running()) << "the program ended during the flood: " << child().stderr_text();
            ASSERT_LT(Clock::now(), deadline) << "burst " << bursts_ + 1 << " was not taken in time";
        }
        bursts_ = taken_count(kKeyUp, kSymF12);
    }

    void hold() { child().signal(SIGSTOP); }
    void release()
    {
        x_->sync();
        child().signal(SIGCONT);
    }

    void expect_escape_ends_with_status_zero()
    {
        x_->set_autosync(true);
        x_->input.key_tap(XK_Escape);
        const ExitStatus status = expect_exit(child(), kPrompt);
        EXPECT_EQ(status.code, 0) << status.describe() << "\n" << child().stderr_text();
    }

    KitProgram* program_ = nullptr;
    WindowInfo window_;
    size_t bursts_ = 0;
    std::mt19937 random_{6};
};

// ---- cube_demo ---------------------------------------------------------------------------

// Whether the cube turns over the next few frames, from the recorded angles.
bool turns_over_next_frames(const KitProgram& p, size_t frames)
{
    const size_t now = p.probe().calls("glRotatef").size();
    if (!p.probe().wait_for("glRotatef", now + frames, seconds(20))) return false;
    const auto f = cube::frames(p.probe());
    double moved = 0;
    for (size_t k = now; k + 1 < f.size(); ++k) moved += cube::step(f[k].angle, f[k + 1].angle);
    return moved > 0;
}

struct CubeCase {
    const char* name;
    size_t space_presses;
};
void PrintTo(const CubeCase& c, std::ostream* os) { *os << c.name; }

class CubeBursts : public Flood, public ::testing::WithParamInterface<CubeCase> {};

TEST_P(CubeBursts, EverySpacePressCountsAndTheCubeGoesOnDrawing)
{
    // Bursts of one space press, presses of ten keys the program ignores, pointer moves
    // and clicks, each burst as large as the queue can safely hold. A key is pressed
    // once per burst: sdl12-compat drops a press that follows a release of the same key
    // within 2 ms of server time (as auto-repeat), however many events lie between.
    // Every space press is taken; an even number leaves the cube turning, an odd
    // number pauses it.
    static const unsigned long ignored[] = {XK_a, XK_b, XK_c, XK_d, XK_e, XK_Return, XK_Tab, XK_1, XK_2, XK_F1};
    const CubeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start("cube_demo"));
    x_->set_autosync(false);
    FloodFigures figures;
    std::uniform_int_distribution<int> coord(0, 479);
    for (size_t i = 0; i < c.space_presses; ++i) {
        x_->input.key_tap(XK_space);
        for (const unsigned long k : ignored) x_->input.key_tap(k);
        for (int b = 0; b < 8; ++b) {
            x_->input.move_pointer(window_, coord(random_), coord(random_));
            x_->input.button_down(1 + b % 3);
            x_->input.button_up(1 + b % 3);
        }
        figures.sent += 2 + 20 + 24 + 2;  // with the marker's press and release
        static_assert(2 + 20 + 24 + 2 <= kBurstEvents);
        ASSERT_NO_FATAL_FAILURE(end_burst());
    }
    const CubeReplay replay = replay_cube(program_->probe().read());
    figures.taken = replay.events;
    std::cout << c.space_presses << " space presses among " << figures.sent << " events in " << bursts_
              << " bursts; the program took " << replay.space_presses << " space presses, " << figures.taken
              << " events\n";
    EXPECT_EQ(replay.space_presses, c.space_presses) << "space presses lost on the way";
    EXPECT_EQ(turns_over_next_frames(*program_, 12), c.space_presses % 2 == 0)
        << c.space_presses << " presses should leave it " << (c.space_presses % 2 ? "paused" : "turning");
    for (const auto& f : cube::frames(program_->probe())) {
        ASSERT_GE(f.angle, 0.0);
        ASSERT_LE(f.angle, 360.0);
    }
    expect_escape_ends_with_status_zero();
}

INSTANTIATE_TEST_SUITE_P(Floods, CubeBursts,
                         ::testing::Values(CubeCase{"TwoHundredPressesKeepItTurning", 200},
                                           CubeCase{"TwoHundredAndOnePressesPauseIt", 201}),
                         [](const ::testing::TestParamInfo<CubeCase>& p) { return std::string(p.param.name); });

TEST_F(Flood, CubeTakesAFloodQueuedAtOnceAndStateFollowsWhatItTook)
{
    // Thousands of events queued while the program is stopped reach it in one pump: the
    // media library keeps what its queue holds and drops the rest. The turning must
    // follow the space presses the program took, and it must go on drawing.
    ASSERT_NO_FATAL_FAILURE(start("cube_demo"));
    hold();
    x_->set_autosync(false);
    FloodFigures figures;
    for (int i = 0; i < 1500; ++i) {
        x_->input.key_tap_now(XK_space);
        x_->input.key_tap_now(XK_b);
        x_->input.move_pointer(window_, 20 + i % 600, 20 + (i * 7) % 440);
        x_->input.button_down(1);
        x_->input.button_up(1);
        figures.sent += 7;
    }
    release();
    ASSERT_NO_FATAL_FAILURE(end_burst());
    const CubeReplay replay = replay_cube(program_->probe().read());
    std::cout << figures.sent << " events queued at once; the program took " << replay.events << " of them, "
              << replay.space_presses << " space presses\n";
    EXPECT_GT(replay.space_presses, 0u);
    EXPECT_EQ(turns_over_next_frames(*program_, 12), replay.rotating())
        << "after " << replay.space_presses << " space presses taken";
    expect_escape_ends_with_status_zero();
}

// ---- dexterity_test ----------------------------------------------------------------------

class DexterityFlood : public Flood {
protected:
    // The square the program drew last, from its fills.
    Box current_target() const
    {
        Box b;
        for (const auto& c : program_->probe().calls("SDL_FillRect"))
            if (c.args.size() == 5 && c.args[4] != "0x00000000")
                b = {static_cast<int>(c.arg(0)), static_cast<int>(c.arg(1)), static_cast<int>(c.arg(2)),
                     static_cast<int>(c.arg(3))};
        return b;
    }

    // One burst's worth of clicks and size keys: clicks on the waiting target and beside
    // it, plus and minus on both keyboards, keys the program ignores.
    size_t send_mixed(size_t events)
    {
        static const unsigned long keys[] = {XK_plus, XK_minus, XK_KP_Add, XK_KP_Subtract, XK_a, XK_space};
        std::uniform_int_distribution<int> pick(0, 9), x(0, 639), y(0, 479);
        const Box t = current_target();
        size_t sent = 0;
        while (sent + 3 <= events) {
            const int what = pick(random_);
            if (what < 4) {
                x_->input.click(window_, t.x + t.w / 2, t.y + t.h / 2, 1 + what % 3);
                sent += 3;
            } else if (what < 7) {
                x_->input.click(window_, x(random_), y(random_));
                sent += 3;
            } else {
                // Plus and minus are equally likely, so the level wanders around its start.
                x_->input.key_tap_now(keys[std::uniform_int_distribution<int>(0, 5)(random_)]);
                sent += 2;
            }
        }
        return sent;
    }

    void expect_replay_matches(const char* what)
    {
        const DexterityReplay r = replay_dexterity(program_->probe().read());
        const auto printed = dexterity_lines(child().stderr_text());
        std::cout << what << ": the program took " << r.events << " events; " << r.targets << " targets, "
                  << r.clicks_decided << " clicks decided one (" << printed.size() << " lines), " << r.clicks_ignored
                  << " ignored, " << r.size_keys << " size keys (level " << r.level << " at the end), " << r.expiries
                  << " expiries\n";
        EXPECT_EQ(r.faults, std::vector<std::string>{});
        EXPECT_EQ(printed, r.lines) << "the lines do not follow from the clicks taken";
        EXPECT_LE(printed.size(), r.targets) << "more than one line for a target";
    }

    // The program still draws: a size key is taken, and the window comes to show the
    // target drawn last.
    void expect_new_target_on_screen()
    {
        x_->set_autosync(true);
        const size_t presses = taken_count(kKeyDown, kSymKpMinus);
        wait_until(
            [&] {
                if (taken_count(kKeyDown, kSymKpMinus) != presses) return true;
                x_->input.key_tap(XK_KP_Subtract);
                return false;
            },
            kPrompt, milliseconds(50));
        ASSERT_GT(taken_count(kKeyDown, kSymKpMinus), presses) << "keypad minus was not taken after the flood";
        std::optional<Box> seen;
        const auto [ok, image] = wait_for_pixels(
            *x_, window_, [&](const Image& i) { return (seen = find_target(i)) && seen->str() == current_target().str(); },
            kPrompt);
        EXPECT_TRUE(ok) << "the window shows " << (seen ? seen->str() : "no single target") << ", the program drew "
                        << current_target().str() << " last";
    }
};

TEST_F(DexterityFlood, ClicksAndSizeKeysInBurstsGiveOneLinePerTargetAtMost)
{
    // Over a hundred bursts of clicks and size keys: each burst's first click on a
    // waiting target decides it, the rest find none; every line printed must follow
    // from the clicks and targets in the call log, and every target must have the size
    // its level gives.
    ASSERT_NO_FATAL_FAILURE(start("dexterity_test"));
    x_->set_autosync(false);
    FloodFigures figures;
    while (figures.sent < 5000) {
        figures.sent += send_mixed(kBurstEvents);
        ASSERT_NO_FATAL_FAILURE(end_burst());
    }
    std::cout << figures.sent << " events in " << bursts_ << " bursts\n";
    expect_replay_matches("bursts");
    ASSERT_NO_FATAL_FAILURE(expect_new_target_on_screen());
    expect_escape_ends_with_status_zero();
}

TEST_F(DexterityFlood, AFloodQueuedAtOnceIsTakenInOrder)
{
    // Thousands of clicks and keys queued while the program is stopped; what its queue
    // kept is handled as one drain: one line at most for the waiting target.
    ASSERT_NO_FATAL_FAILURE(start("dexterity_test"));
    hold();
    x_->set_autosync(false);
    FloodFigures figures;
    for (int i = 0; i < 30; ++i) figures.sent += send_mixed(200);
    release();
    ASSERT_NO_FATAL_FAILURE(end_burst());
    std::cout << figures.sent << " events queued at once\n";
    expect_replay_matches("at once");
    EXPECT_LE(dexterity_lines(child().stderr_text()).size(), 1u) << "one drain, one waiting target";
    ASSERT_NO_FATAL_FAILURE(expect_new_target_on_screen());
    expect_escape_ends_with_status_zero();
}

// ---- wav_playback_test -------------------------------------------------------------------

TEST_F(Flood, PlaybackIgnoresAFloodAndPlaysTheWholeSound)
{
    // A flood into the small window during playback, queued at once while the program
    // is stopped and then in bursts: every event is discarded, the whole tone reaches
    // the device, and the run ends normally.
    TempDir dir("kit-flood");
    const Pcm pcm = tone({22050, 1, 16, false}, 1.5, 441.0, 0.5);
    write_wav(dir / "music_game.wav", pcm);
    LaunchOptions o;
    o.cwd = dir.path();
    o.set_env = {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir / "device.raw"},
                 {"PULSE_SERVER", "unix:" + (dir / "no-sound-server")}, {"KIT_PROBE_EVENTS", "1"}};
    program_ = &launch("wav_playback_test", o);
    auto w = x_->windows.wait_for_window(child().pid(), 128, 128, seconds(20));
    ASSERT_TRUE(w) << "no 128x128 window; stderr:\n" << child().stderr_text();
    window_ = *w;
    x_->input.focus(window_);
    ASSERT_TRUE(program_->probe().wait_for("audio_callback", 1, kPrompt)) << child().stderr_text();

    hold();
    x_->set_autosync(false);
    FloodFigures figures;
    for (int i = 0; i < 1000; ++i) {
        x_->input.key_tap_now(i % 2 ? XK_space : XK_Escape);
        x_->input.click(window_, i % 128, (i * 3) % 128, 1 + i % 3);
        figures.sent += 5;
    }
    release();
    wait_until(
        [&] {
            if (program_->probe().calls("audio_callback").size() >= 4 || !child().running()) return true;
            for (int i = 0; i < 8; ++i) {
                x_->input.key_tap_now(i % 2 ? XK_q : XK_Escape);
                x_->input.click(window_, 64, 64);
            }
            x_->sync();
            figures.sent += 40;
            return false;
        },
        kPrompt, milliseconds(15));
    const ExitStatus status = expect_exit(child(), seconds(20));
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << child().stderr_text();
    const size_t taken = taken_events(program_->probe().read()).size();
    std::cout << figures.sent << " events sent; the program took and discarded " << taken << "\n";
    EXPECT_GT(taken, 0u) << "the flood never reached the program";
    EXPECT_NE(child().stderr_text().find("Playback test done\n"), std::string::npos) << child().stderr_text();
    const PcmFormat disk = on_classic_sdl() ? PcmFormat{22050, 1, 16, true} : PcmFormat{44100, 2, 16, true};
    const SoundSpan span = find_sound(to_signal(read_file(dir / "device.raw"), disk), 0.05);
    ASSERT_TRUE(span.found) << "nothing reached the device";
    EXPECT_NEAR(span.duration(), pcm.seconds(), 0.015) << "sound from " << span.onset << " s to " << span.offset << " s";
    EXPECT_GT(quietest_window(to_signal(read_file(dir / "device.raw"), disk), span.onset + 0.01, span.offset - 0.01),
              0.2)
        << "a hole in the sound";
}

// ---- SDL_AUDIO_DRIVER of odd bytes -------------------------------------------------------

struct DriverName {
    const char* name;
    std::string value;
};
void PrintTo(const DriverName& d, std::ostream* os) { *os << d.name; }

class OddDriverName : public KitTest, public ::testing::WithParamInterface<DriverName> {};

TEST_P(OddDriverName, IsEchoedLiterallyWithoutACrash)
{
    // sdl12-compat refuses the name, and the program echoes it byte for byte (no
    // directive in it is expanded) and ends with status 4; the classic library accepts
    // any name and then finds no device, which is status 1.
    const std::string& value = GetParam().value;
    TempDir dir("kit-name");
    LaunchOptions o;
    o.cwd = dir.path();
    o.set_env = {{"SDL_AUDIO_DRIVER", value}, {"PULSE_SERVER", "unix:" + (dir / "no-sound-server")},
                 {"ALSA_CONFIG_PATH", dir / "no-alsa.conf"}};
    write_file(dir / "no-alsa.conf", "");
    KitProgram& p = launch("wav_playback_test", o);
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    const std::string err = p.child().stderr_text();
    if (on_classic_sdl()) {
        EXPECT_EQ(status.code, 1) << status.describe();
        EXPECT_NE(err.find("No audio driver\nCouldn't open audio device: "), std::string::npos) << err.substr(0, 400);
    } else {
        EXPECT_EQ(status.code, 4) << status.describe();
        EXPECT_TRUE(err == "Couldn't init audio driver \"" + value + "\"\n")
            << "not echoed literally: " << err.size() << " bytes, starting " << err.substr(0, 200);
    }
}

std::string long_directives()
{
    std::string s;
    while (s.size() < 64 * 1024) s += "%s%n%p%99999d%%";
    return s.substr(0, 64 * 1024);
}

std::string non_utf8()
{
    // Lone continuation bytes, an overlong form, a cut-short sequence, bytes never valid
    // in UTF-8, and a lone surrogate.
    return "\x80\xbf\xc0\xaf\xe2\x82 \xfe\xff\xf8\x88\x80\x80\x80\xed\xa0\x80x\x01\x1b[31m";
}

INSTANTIATE_TEST_SUITE_P(Names, OddDriverName,
                         ::testing::Values(DriverName{"SixtyFourKiBOfDirectives", long_directives()},
                                           DriverName{"SixtyFourKiBOfOneLetter", std::string(64 * 1024, 'x')},
                                           DriverName{"NotUtf8", non_utf8()}),
                         [](const ::testing::TestParamInfo<DriverName>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace test_support
