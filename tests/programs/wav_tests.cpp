// wav_playback_test on a real X server, with real audio outputs: SDL's disk driver
// (whose file holds the device stream) and a private PulseAudio server with a null sink
// (whose monitor is recorded). Each fixture sound is generated here, a fraction of a
// second to a second long; what comes out is found again by its tone, its length and
// its level. Standard error is checked line by line, and the start-up failures as a table.
#include <csignal>
#include <cmath>
#include <iostream>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "audio_analysis.h"
#include "kit_test.h"
#include "proc_maps.h"
#include "pulse.h"
#include "text_template.h"
#include "tone_analysis.h"
#include "wav.h"
#include "wav_run.h"

namespace test_support {
using namespace kit;
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kToneHz = 441.0;
constexpr double kAmplitude = 0.5;
constexpr int kDeviceRate = 22050;           // what the program asks for and is granted
constexpr double kPlayOutSeconds = 2 * 4096.0 / kDeviceRate;  // two device buffers

// ---- Where the two SDL 1.2 implementations differ -------------------------------------
// The disk driver's file: the classic library writes the granted format (22050 Hz mono
// S16MSB) as it is; sdl12-compat resamples it into a 44100 Hz stereo S16MSB device.
PcmFormat disk_file_format()
{
    return on_classic_sdl() ? PcmFormat{22050, 1, 16, true} : PcmFormat{44100, 2, 16, true};
}
// The PulseAudio driver's name.
std::string pulse_driver_name()
{
    return on_classic_sdl() ? "pulse" : "pulseaudio";
}
// --------------------------------------------------------------------------------------

// The SDL format code of a file's samples as the loader reports it.
unsigned sdl_format_of(const PcmFormat& f)
{
    return f.bits == 8 ? 0x0008u : 0x8010u;  // AUDIO_U8, AUDIO_S16LSB
}

std::string describe(const SoundSpan& s)
{
    std::ostringstream o;
    if (!s.found) return "no sound at all";
    o << "sound from " << s.onset << " s to " << s.offset << " s (" << s.duration() << " s)";
    return o.str();
}

class WavPlayback : public KitTest {
protected:
    // Writes `pcm` as music_game.wav into a fresh working folder and starts the program
    // there, on this test's display, with `env` added.
    KitProgram& start(const Pcm& pcm, std::map<std::string, std::string> env = {})
    {
        write_wav(dir_ / "music_game.wav", pcm);
        return start_in(dir_.path(), std::move(env));
    }
    KitProgram& start_in(const std::string& cwd, std::map<std::string, std::string> env)
    {
        LaunchOptions o;
        o.cwd = cwd;
        o.hard_timeout = seconds(40);
        // No sound server unless the test starts one, so nothing is autospawned.
        o.set_env["PULSE_SERVER"] = "unix:" + (dir_ / "no-sound-server");
        for (const auto& [k, v] : env) o.set_env[k] = v;
        return launch("wav_playback_test", o);
    }
    // The disk driver, writing into this test's folder.
    std::map<std::string, std::string> disk_env() const
    {
        return {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir_ / "device.raw"}};
    }
    Signal disk_output() const { return to_signal(read_file(dir_ / "device.raw"), disk_file_format()); }

    // The device buffer size the program was called with, from the probe.
    static int buffer_bytes(const KitProgram& p)
    {
        const auto calls = p.probe().calls("audio_callback");
        return calls.empty() ? 0 : static_cast<int>(calls[0].arg(1));
    }

    // Checks that `out` holds one stretch of the tone, `seconds` long, at `hz`, at the
    // fixture's level and nothing else, and that nothing follows it.
    static void expect_tone(const Signal& out, double seconds_long, double hz, double tolerance_s)
    {
        const SoundSpan span = find_sound(out, 0.05);
        ASSERT_TRUE(span.found) << "the device received silence only (" << out.seconds() << " s of it)";
        EXPECT_NEAR(span.duration(), seconds_long, tolerance_s) << describe(span);
        const double from = span.onset + 0.03, to = span.offset - 0.03;
        EXPECT_NEAR(estimate_frequency(out, from, to), hz, hz * 0.01) << describe(span);
        const double level = tone_amplitude(out, hz, from, to);
        EXPECT_NEAR(level, kAmplitude, 0.06) << "the tone's level, " << describe(span);
        // A clean tone: its own component carries all of the signal's power.
        EXPECT_NEAR(rms(out, from, to), level / std::sqrt(2.0), 0.02) << "noise beside the tone, " << describe(span);
        EXPECT_GT(quietest_window(out, from, to), 0.2) << "a hole in the sound, " << describe(span);
        EXPECT_LT(peak(out, span.offset + 0.005, out.seconds()), 0.01) << "sound after the tone";
    }

    TempDir dir_{"kit-wav"};
};

// ---- The disk driver: what the device was handed ---------------------------------------

TEST_F(WavPlayback, ClassicDiskFileHoldsTheSamplesByteForByteOnce)
{
    // A 22050 Hz mono 16-bit file needs only a byte swap to the device's format, and the
    // classic library writes the device stream unchanged: the file's samples appear in
    // the disk file byte-swapped, whole, exactly once, and silence (0) everywhere else.
    if (!on_classic_sdl()) GTEST_SKIP() << "sdl12-compat resamples the disk device's stream";
    const Pcm pcm = synthesize({22050, 1, 16, false}, 0.4, [](double t) {
        return 0.4 * std::sin(2 * M_PI * kToneHz * t) + 0.2 * std::sin(2 * M_PI * 1234.5 * t * (1 + t));
    });
    KitProgram& p = start(pcm, disk_env());
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();

    std::string swapped = pcm.data;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    const std::string disk = read_file(dir_ / "device.raw");
    const size_t at = disk.find(swapped);
    ASSERT_NE(at, std::string::npos) << "the samples are not in the " << disk.size() << "-byte disk file";
    EXPECT_EQ(disk.find(swapped, at + 1), std::string::npos) << "the samples were played twice";
    EXPECT_EQ(at % 2, 0u);
    const auto silent = [](const std::string& bytes) { return bytes.find_first_not_of('\0') == std::string::npos; };
    const bool silent_around = silent(disk.substr(0, at)) && silent(disk.substr(at + swapped.size()));
    EXPECT_TRUE(silent_around) << "something besides silence around the samples";

    const PlaybackReport r = parse_playback_report(program_lines(p.child().stderr_text()), "disk");
    ASSERT_TRUE(r.parsed) << p.child().stderr_text();
    EXPECT_EQ(r.built, 1) << "a byte swap is a conversion";
    EXPECT_EQ(r.bytes_out, r.bytes_in);
}

struct FormatCase {
    const char* name;
    PcmFormat format;
    double seconds;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class ConvertedFormats : public WavPlayback, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ConvertedFormats, DeviceGetsTheToneForItsDurationAndTheMarksCountItsBuffers)
{
    // The file is converted to 22050 Hz S16MSB mono and played through the disk driver;
    // the disk file must hold the tone, at its pitch and level, for the file's duration,
    // and nothing after it. Standard error: the specified lines in order, one "." per
    // full device buffer of converted bytes, then "!\n".
    const FormatCase& c = GetParam();
    const Pcm pcm = tone(c.format, c.seconds, kToneHz, kAmplitude);
    KitProgram& p = start(pcm, disk_env());
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();

    // The classic library converts 48000 Hz by halving the rate to 24000 and calling it
    // 22050: the tone comes out lower and longer by 24000/22050.
    double rate_in = c.format.rate;
    if (on_classic_sdl() && c.format.rate == 48000) rate_in = 44100;
    const double stretch = c.format.rate / rate_in;

    const PlaybackReport r = parse_playback_report(program_lines(p.child().stderr_text()), "disk");
    ASSERT_TRUE(r.parsed) << "unexpected standard error:\n" << p.child().stderr_text();
    EXPECT_EQ(r.bytes_in, static_cast<long>(pcm.data.size()));
    EXPECT_EQ(r.wav_format, sdl_format_of(c.format));
    EXPECT_EQ(r.wav_channels, c.format.channels);
    EXPECT_EQ(r.wav_rate, c.format.rate);
    EXPECT_EQ(r.built, 1);
    const double frames_out = static_cast<double>(pcm.frames()) * kDeviceRate / rate_in;
    EXPECT_NEAR(static_cast<double>(r.bytes_out), 2 * frames_out, 2 * frames_out * 0.01 + 16)
        << "the bytes coming out of conversion are the converted samples, 2 bytes a frame";
    const int len = buffer_bytes(p);
    ASSERT_EQ(len, 8192) << "4096 frames of 2 bytes per device buffer";
    EXPECT_EQ(r.dots, static_cast<size_t>(r.bytes_out / len)) << "one '.' per full buffer";
    EXPECT_GE(r.end_marks, 1u);

    expect_tone(disk_output(), c.seconds * stretch, kToneHz / stretch, 0.012);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, ConvertedFormats,
    ::testing::Values(FormatCase{"U8Mono22050Widening", {22050, 1, 8, false}, 0.5},
                      FormatCase{"S16Stereo22050", {22050, 2, 16, false}, 0.5},
                      FormatCase{"S16Mono11025", {11025, 1, 16, false}, 0.5},
                      FormatCase{"U8Mono11025", {11025, 1, 8, false}, 0.4},
                      FormatCase{"S16Stereo44100", {44100, 2, 16, false}, 0.5},
                      FormatCase{"S16Mono48000", {48000, 1, 16, false}, 0.5}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

TEST_F(WavPlayback, ExactMultipleOfTheBufferIsPlayedWhole)
{
    // Two device buffers of converted data exactly: two '.' marks, then the end mark for
    // the call that finds nothing left, and the whole tone on the device.
    const Pcm pcm = tone({22050, 1, 16, false}, 2 * 4096.0 / 22050, kToneHz, kAmplitude);
    KitProgram& p = start(pcm, disk_env());
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();
    const PlaybackReport r = parse_playback_report(program_lines(p.child().stderr_text()), "disk");
    ASSERT_TRUE(r.parsed) << p.child().stderr_text();
    EXPECT_EQ(r.bytes_out, 2 * 8192);
    EXPECT_EQ(r.dots, 2u);
    expect_tone(disk_output(), pcm.seconds(), kToneHz, 0.012);
}

TEST_F(WavPlayback, DefaultSoundFilePlaysFromTheKitFolder)
{
    // The kit's own music_game.wav, run the way a person runs the program: from the kit
    // folder. It is a few seconds of 44100 Hz 16-bit stereo and needs conversion.
    const Pcm music = parse_wav(read_file(kit_dir() + "/music_game.wav"));
    EXPECT_EQ(music.format.rate, 44100);
    EXPECT_EQ(music.format.channels, 2);
    EXPECT_EQ(music.format.bits, 16);
    EXPECT_GT(music.seconds(), 2.0);
    EXPECT_LT(music.seconds(), 8.0);
    const Signal tune = to_signal(music);
    // A melody, not a bare tone: its quarter-second steps do not all share one pitch.
    std::set<long> pitches;
    for (double t = 0.05; t + 0.2 < tune.seconds(); t += 0.25)
        if (rms(tune, t, t + 0.15) > 0.02) pitches.insert(std::lround(estimate_frequency(tune, t, t + 0.15) / 20));
    EXPECT_GE(pitches.size(), 4u) << "the default tune should be a melody";

    KitProgram& p = start_in(kit_dir(), disk_env());
    const ExitStatus status = expect_exit(p.child(), seconds(30));
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();
    const PlaybackReport r = parse_playback_report(program_lines(p.child().stderr_text()), "disk");
    ASSERT_TRUE(r.parsed) << p.child().stderr_text();
    EXPECT_EQ(r.bytes_in, static_cast<long>(music.data.size()));
    const SoundSpan span = find_sound(disk_output(), 0.01);
    EXPECT_NEAR(span.duration(), find_sound(tune, 0.01).duration(), 0.03) << describe(span);
}

TEST_F(WavPlayback, ClosingTheWindowDuringPlaybackChangesNothing)
{
    // The window is closed (as a window manager's close button does) while the tone
    // plays: the program goes on to the end of the data and ends normally.
    const Pcm pcm = tone({22050, 1, 16, false}, 1.0, kToneHz, kAmplitude);
    KitProgram& p = start(pcm, disk_env());
    const auto w = x_->windows.wait_for_window(p.child().pid(), 128, 128, seconds(20));
    ASSERT_TRUE(w) << "no 128x128 window; stderr:\n" << p.child().stderr_text();
    watch(*w);
    ASSERT_TRUE(p.probe().wait_for("audio_callback", 1, seconds(20))) << p.child().stderr_text();
    // The window may be found before its close protocol is set up: ask until it takes part.
    const bool closed = wait_until([&] { return x_->windows.close_window(*w); }, seconds(5), milliseconds(10));
    const long long closed_at = to_probe_us(Clock::now());
    ASSERT_TRUE(closed) << "the window does not take part in WM_DELETE_WINDOW; stderr:\n" << p.child().stderr_text();

    const ExitStatus status = expect_exit(p.child(), seconds(20));
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();
    const PlaybackReport r = parse_playback_report(program_lines(p.child().stderr_text()), "disk");
    ASSERT_TRUE(r.parsed) << p.child().stderr_text();
    const auto callbacks = p.probe().calls("audio_callback");
    ASSERT_GT(callbacks.size(), r.dots);
    EXPECT_GT(callbacks[r.dots].t_us, closed_at) << "the window was closed only after the data ran out";
    expect_tone(disk_output(), pcm.seconds(), kToneHz, 0.012);
}

// ---- What the window costs -------------------------------------------------------------

// The OpenGL stack's files among those a process has mapped: the GL dispatch libraries,
// Mesa's drivers and the compiler they bring.
std::vector<std::string> opengl_files(pid_t pid)
{
    std::vector<std::string> out;
    for (const auto& path : mapped_files(pid)) {
        const std::string base = path.substr(path.rfind('/') + 1);
        const bool gl = base.rfind("libGL.", 0) == 0 || base.rfind("libGLX", 0) == 0 || base.rfind("libEGL", 0) == 0 ||
                        base.rfind("libLLVM", 0) == 0 || base.find("_dri.so") != std::string::npos;
        if (gl) out.push_back(path);
    }
    return out;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
}

struct RendererCase {
    const char* name;
    std::map<std::string, std::string> env;  // the person's own settings
    bool opengl;                             // an OpenGL stack is mapped while it plays
};
void PrintTo(const RendererCase& c, std::ostream* os) { *os << c.name; }

class WindowCost : public WavPlayback, public ::testing::WithParamInterface<RendererCase> {};

TEST_P(WindowCost, OpenGLIsMappedOnlyWhenThePersonAsksForIt)
{
    // The 128 x 128 window is a software surface, which sdl12-compat would show through
    // SDL2's OpenGL renderer: the program asks for the software renderer and framebuffer,
    // so nothing of the OpenGL stack is mapped while the tune plays, the window is there
    // and the run reads as ever. A person's own setting of either variable wins.
    const RendererCase& c = GetParam();
    if (on_classic_sdl() && !c.env.empty()) GTEST_SKIP() << "the classic library has no SDL2 renderer to choose";
    auto env = disk_env();
    for (const auto& [k, v] : c.env) env[k] = v;
    KitProgram& p = start(tone({22050, 1, 16, false}, 1.0, kToneHz, kAmplitude), env);
    ASSERT_TRUE(x_->windows.wait_for_window(p.child().pid(), 128, 128, seconds(20))) << p.child().stderr_text();
    ASSERT_TRUE(p.probe().wait_for("audio_callback", 1, seconds(20))) << p.child().stderr_text();
    const std::vector<std::string> gl = opengl_files(p.child().pid());
    if (c.opengl)
        EXPECT_FALSE(gl.empty()) << "no OpenGL library mapped: the person's setting was overridden";
    else
        EXPECT_TRUE(gl.empty()) << "mapped while it plays: " << joined(gl);

    const ExitStatus status = expect_exit(p.child(), seconds(20));
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();
    EXPECT_TRUE(parse_playback_report(program_lines(p.child().stderr_text()), "disk").parsed)
        << p.child().stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Renderer, WindowCost,
    ::testing::Values(RendererCase{"ProgramsOwnChoice", {}, false},
                      RendererCase{"PersonsOpenGLRenderer", {{"SDL_RENDER_DRIVER", "opengl"}}, true},
                      RendererCase{"PersonsAcceleratedFramebuffer", {{"SDL_FRAMEBUFFER_ACCELERATION", "1"}}, true}),
    [](const ::testing::TestParamInfo<RendererCase>& p) { return std::string(p.param.name); });

// ---- A real sound server ---------------------------------------------------------------

class SoundServer : public WavPlayback {
protected:
    std::map<std::string, std::string> pulse_env() const
    {
        auto env = pulse_->client_env();
        env["SDL_AUDIO_DRIVER"] = pulse_driver_name();
        return env;
    }
    std::unique_ptr<PulseServer> pulse_ = std::make_unique<PulseServer>();
};

TEST_F(SoundServer, RecordedSoundLastsTheFilesDuration)
{
    // The tone goes through PulseAudio into a null sink whose monitor is recorded. The
    // recording must hold the whole tone: its head and its tail within 30 ms (paplay of
    // the same file, recorded the same way, gives 0.98 to 0.99 s), at its pitch, without holes.
    const Pcm pcm = tone({22050, 1, 16, false}, 1.0, kToneHz, kAmplitude);
    Recorder recorder(*pulse_, dir_ / "recording.raw");
    ASSERT_TRUE(recorder.wait_recorded(0.5, seconds(10))) << "the recorder did not start";
    KitProgram& p = start(pcm, pulse_env());
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    // The recorder is a little behind the sink: let it catch up with the end.
    const size_t recorded_now = static_cast<size_t>(std::filesystem::file_size(dir_ / "recording.raw"));
    recorder.wait_recorded(static_cast<double>(recorded_now) / (2 * 22050) + 0.3, seconds(5));
    const Signal recording = recorder.stop();
    ASSERT_EQ(status.code, 0) << status.describe() << "\n" << p.child().stderr_text();
    const PlaybackReport r = parse_playback_report(program_lines(p.child().stderr_text()), pulse_driver_name());
    ASSERT_TRUE(r.parsed) << p.child().stderr_text();

    const SoundSpan span = find_sound(recording, 0.05);
    ASSERT_TRUE(span.found) << "nothing reached the sound server";
    EXPECT_NEAR(span.duration(), 1.0, 0.03) << describe(span);
    EXPECT_NEAR(estimate_frequency(recording, span.onset + 0.03, span.offset - 0.03), kToneHz, kToneHz * 0.01);
    EXPECT_GT(quietest_window(recording, span.onset + 0.01, span.offset - 0.01), 0.2) << "a hole in the sound";

    // Figures: start-up to the first buffer, and the data's end to the pause.
    const auto callbacks = p.probe().calls("audio_callback");
    const auto pauses = p.probe().calls("SDL_PauseAudio");
    ASSERT_GT(callbacks.size(), r.dots);
    ASSERT_FALSE(pauses.empty());
    const double first_buffer_ms = static_cast<double>(callbacks.front().t_us - to_probe_us(p.child().started_at())) / 1000.0;
    const double data_end_to_pause_ms = static_cast<double>(pauses.back().t_us - callbacks[r.dots].t_us) / 1000.0;
    std::cout << "start-up to first buffer: " << first_buffer_ms << " ms; last data handed over to pause: "
              << data_end_to_pause_ms << " ms; recorded sound " << span.duration() << " s of 1.000 s\n";
    RecordProperty("first_buffer_ms", std::to_string(first_buffer_ms));
    RecordProperty("data_end_to_pause_ms", std::to_string(data_end_to_pause_ms));
    RecordProperty("recorded_seconds", std::to_string(span.duration()));
    EXPECT_GE(data_end_to_pause_ms, kPlayOutSeconds * 1000 - 15) << "the device was paused before it played out";
}

TEST_F(SoundServer, ServerKilledMidPlaybackEndsTheRun)
{
    // The sound server is killed while a two-second tone plays. The classic library then
    // stops the device, and the program says so and ends with status 6; sdl12-compat keeps
    // calling back at the device's pace, and the run ends normally, on time.
    const Pcm pcm = tone({22050, 1, 16, false}, 2.0, kToneHz, kAmplitude);
    KitProgram& p = start(pcm, pulse_env());
    ASSERT_TRUE(p.probe().wait_for("audio_callback", 3, seconds(20))) << p.child().stderr_text();
    const auto killed_at = Clock::now();
    pulse_->kill();

    const ExitStatus status = expect_exit(p.child(), seconds(15));
    const double after_kill = std::chrono::duration<double>(Clock::now() - killed_at).count();
    const std::string lines = program_lines(p.child().stderr_text());
    EXPECT_LT(after_kill, 2.0 + kPlayOutSeconds + 3.0) << "the run did not end in time after the server went away";
    if (on_classic_sdl()) {
        EXPECT_EQ(status.code, 6) << status.describe() << "\n" << lines;
        EXPECT_TRUE(matches_template(lines, "Audio driver: pulse\n<text>\n<text>\n<text>\n<text>\n<text>\n"
                                            "Playback test:\n<text>Audio device stopped before the end of playback\n"))
            << lines;
    } else {
        EXPECT_EQ(status.code, 0) << status.describe() << "\n" << lines;
        EXPECT_TRUE(parse_playback_report(lines, pulse_driver_name()).parsed) << lines;
    }
}

TEST_F(SoundServer, EmptyDriverNameIsPassedOnAsIs)
{
    // SDL_AUDIO_DRIVER set but empty: the empty name goes to SDL_AudioInit unchanged.
    // sdl12-compat takes it as "the default", which here is the only server there is;
    // the classic library knows no driver of that name, so no device opens.
    const Pcm pcm = tone({22050, 1, 16, false}, 0.2, kToneHz, kAmplitude);
    auto env = pulse_env();
    env["SDL_AUDIO_DRIVER"] = "";
    KitProgram& p = start(pcm, env);
    const ExitStatus status = expect_exit(p.child(), seconds(20));
    // (The classic library calls SDL_AudioInit once more itself, from SDL_OpenAudio.)
    const auto inits = p.probe().calls("SDL_AudioInit");
    ASSERT_GE(inits.size(), 1u);
    EXPECT_EQ(inits[0].args, std::vector<std::string>{"0"}) << "the name's length, then the name";
    const std::string lines = program_lines(p.child().stderr_text());
    if (on_classic_sdl()) {
        EXPECT_EQ(status.code, 1) << status.describe();
        EXPECT_TRUE(matches_template(lines, "No audio driver\nCouldn't open audio device: <text>\n")) << lines;
    } else {
        EXPECT_EQ(status.code, 0) << status.describe() << "\n" << lines;
        EXPECT_TRUE(parse_playback_report(lines, "pulseaudio").parsed) << lines;
    }
}

// ---- Start-up failures -----------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::map<std::string, std::string> env;  // "disk" names this test's disk output
    // music_game.wav in the working folder: "" for none, else its bytes (see files()).
    std::string file;
    int status;
    std::string output;         // the program's standard error, "<text>" for any text in a line
    bool quits = true;          // SDL_Quit is called on the way out
    bool closes_audio = false;  // SDL_CloseAudio is called before it
    // The same on the classic library, where it differs (status 0: as above).
    int classic_status = 0;
    std::string classic_output;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

FailureCase row(const char* name, std::map<std::string, std::string> env, std::string file, int status,
                std::string output, bool quits = true, bool closes_audio = false)
{
    return {name, std::move(env), std::move(file), status, std::move(output), quits, closes_audio, 0, ""};
}
FailureCase on_classic(FailureCase c, int status, std::string output)
{
    c.classic_status = status;
    c.classic_output = std::move(output);
    return c;
}

// The WAV files of the table, by name.
std::string fixture_file(const std::string& name)
{
    const Pcm good = tone({22050, 1, 16, false}, 0.2, kToneHz, kAmplitude);
    if (name == "not-a-wav") return "This is a text file, not a sound.\n";
    if (name == "truncated") return wav_bytes(good).substr(0, 30);  // cut inside the format chunk
    if (name == "mp3-tag") {
        std::string bytes = wav_bytes(good);
        bytes[20] = 0x55;  // format tag: MPEG layer 3, which the loader does not decode
        return bytes;
    }
    if (name == "huge-room") {
        // 400 Hz 8-bit mono needs so much room to reach 22050 Hz 16-bit (a length
        // multiplier of 64 on the classic library, 448 on sdl12-compat) that 34 MiB of it
        // exceeds what the converter's int lengths hold (and 4 GiB: a 32-bit product wraps).
        Pcm low{{400, 1, 8, false}, std::string(34u << 20, '\x80')};
        return wav_bytes(low);
    }
    return "";
}

const std::string kToFile =
    "Audio driver: disk\nAudio initialized at 22050 hz\n";

class Failures : public WavPlayback, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, PrintTheStepsLineAndEndWithItsStatus)
{
    const FailureCase& c = GetParam();
    if (!c.file.empty()) write_file(dir_ / "music_game.wav", fixture_file(c.file));
    std::map<std::string, std::string> env = c.env;
    if (env.count("SDL_AUDIO_DRIVER") && env["SDL_AUDIO_DRIVER"] == "disk" && !env.count("SDL_DISKAUDIOFILE"))
        env["SDL_DISKAUDIOFILE"] = dir_ / "device.raw";
    KitProgram& p = start_in(dir_.path(), env);
    const ExitStatus status = expect_exit(p.child(), seconds(20));

    int want_status = c.status;
    std::string want_output = c.output;
    if (on_classic_sdl() && c.classic_status != 0) {
        want_status = c.classic_status;
        want_output = c.classic_output;
    }
    const std::string lines = program_lines(p.child().stderr_text());
    EXPECT_EQ(status.code, want_status) << status.describe() << "\n" << lines;
    EXPECT_TRUE(matches_template(lines, want_output)) << "got:\n" << lines << "\nexpected:\n" << want_output;

    // The clean-up: what the step's failure releases, in order, and nothing more.
    // The libraries call SDL_CloseAudio themselves too: inside a failing SDL_OpenAudio
    // (classic) and inside SDL_Quit (sdl12-compat). Only the program's own calls count.
    std::vector<std::string> shutdown;
    bool inside_open = false;
    for (const auto& call : p.probe().read()) {
        if (call.name == "SDL_OpenAudio") inside_open = true;
        if (call.name == "SDL_OpenAudio_result") inside_open = false;
        if (call.name == "SDL_CloseAudio" && !inside_open) shutdown.push_back(call.name);
        if (call.name == "SDL_Quit") {
            shutdown.push_back(call.name);
            break;
        }
    }
    std::vector<std::string> want_shutdown;
    if (c.closes_audio && want_status == c.status) want_shutdown.push_back("SDL_CloseAudio");
    if (c.quits || want_status != c.status) want_shutdown.push_back("SDL_Quit");
    EXPECT_EQ(shutdown, want_shutdown);
}

const std::string kNoDevice = "No audio driver\nCouldn't open audio device: <text>\n";

INSTANTIATE_TEST_SUITE_P(
    StartUp, Failures,
    ::testing::Values(
        row("VideoDoesNotStart", {{"SDL_VIDEODRIVER", "nosuchdriver"}, {"SDL_AUDIO_DRIVER", "disk"}}, "", 1,
            "Couldn't init audio: <text>\n", false),
        on_classic(row("NamedDriverUnknown", {{"SDL_AUDIO_DRIVER", "nosuchdriver"}}, "", 4,
                       "Couldn't init audio driver \"nosuchdriver\"\n"),
                   1, kNoDevice),
        on_classic(row("NamedDriverFullOfDirectives", {{"SDL_AUDIO_DRIVER", "%s%n%d%%"}}, "", 4,
                       "Couldn't init audio driver \"%s%n%d%%\"\n"),
                   1, kNoDevice),
        on_classic(row("DefaultAudioDoesNotStart", {{"SDL_AUDIODRIVER", "nosuchdriver"}}, "", 5,
                       "Couldn't init audio: <text>\n", false),
                   1, kNoDevice),
        row("DeviceDoesNotOpen", {{"SDL_AUDIO_DRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/nonexistent/device.raw"}}, "",
            1, "Audio driver: disk\nCouldn't open audio device: <text>\n"),
        row("FileMissing", {{"SDL_AUDIO_DRIVER", "disk"}}, "", 1, kToFile + "Could not load WAV file: <text>", true,
            true),
        row("FileNotAWav", {{"SDL_AUDIO_DRIVER", "disk"}}, "not-a-wav", 1, kToFile + "Could not load WAV file: <text>",
            true, true),
        row("FileTruncated", {{"SDL_AUDIO_DRIVER", "disk"}}, "truncated", 1,
            kToFile + "Could not load WAV file: <text>", true, true),
        row("FormatTheLoaderRefuses", {{"SDL_AUDIO_DRIVER", "disk"}}, "mp3-tag", 1,
            kToFile + "Could not load WAV file: <text>", true, true),
        row("ConversionBufferCannotBeHad", {{"SDL_AUDIO_DRIVER", "disk"}}, "huge-room", 5,
            kToFile + "Loaded music_game.wav\n" + std::to_string(34u << 20) +
                " bytes going into conversion...\n"
                "SDL_BuiltAudioCVT(<text>,0x00000008,1,400,0x00009010,1,22050)=1\n"
                "Couldn't create buffer\n",
            true, true)),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace test_support
