// wav_playback_test as a person uses it: start it from the kit folder and listen to
// "music_game.wav" to the end. What reached the sound server is recorded from the
// sink's monitor, from before the program starts until after it ends, and compared
// with the file.
#include <algorithm>
#include <filesystem>
#include <regex>

#include "machine.h"
#include "plots.h"
#include "pulse.h"
#include "session.h"
#include "tune_match.h"
#include "wav_run.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;

const kit::PcmFormat kRecordFormat{22050, 1, 16, false};  // the device's rate and channels
constexpr auto kStreamProbe = 5s;      // for the recorder's first sound: a stream reaches the server
constexpr double kProbeSound = 0.05;   // seconds of sound that show the stream runs
constexpr double kLeadSound  = 0.5;    // recorded before the program starts, so it misses nothing
constexpr auto kLeadTimeout  = 5s;

// Why the recorder heard nothing: the server does not answer at all, or it answers but
// links no stream to anything (PipeWire without its session manager does that), in
// which case the program would only wait for its own stream and fail on a timeout.
std::string no_stream_reason(const Setup& setup)
{
    const SoundServer server = sound_server(setup.audio_env);
    const std::string waited =
        "parec on " + setup.monitor + " recorded nothing within " + std::to_string(kStreamProbe.count()) + " s; ";
    if (!server.answers()) return "the sound server does not answer: " + waited + server.describe();
    return "the sound server answers but no stream reaches it" +
           std::string(server.on_pipewire() ? " (on PipeWire, is WirePlumber running?)" : "") + ": " + waited +
           server.describe() + "; wav_playback_test was not started";
}

}  // namespace

Section run_wav(const Setup& setup, Report& report)
{
    Section s;
    s.program = "wav_playback_test";
    s.intro = "Recorded what reached the sound server while wav_playback_test played \"music_game.wav\" from the kit "
              "folder to its end.";
    const std::string file = setup.kit + "/music_game.wav";
    kit::Signal tune;
    try {
        tune = kit::to_signal(kit::parse_wav(kit::read_file(file)));
    } catch (const std::exception& e) {
        s.check("the kit's music_game.wav is a PCM WAV file", false, e.what());
        return s;
    }

    // The driver's name differs between the two implementations.
    const std::string driver = setup.sdl == "classic" ? "pulse" : "pulseaudio";
    const std::string raw = setup.scratch + "/recording.raw";
    kit::Recorder recorder(setup.audio_env, setup.monitor, raw, kRecordFormat, setup.record_fragment);
    if (!recorder.wait_recorded(kProbeSound, kStreamProbe)) {
        s.check("the sound server can be recorded", false, no_stream_reason(setup));
        s.ended = "was not started: no stream reaches the sound server";
        return s;
    }
    recorder.wait_recorded(kLeadSound, kLeadTimeout);

    kit::LaunchOptions o = launch_options(setup);
    o.set_env = setup.audio_env;
    o.set_env["SDL_AUDIO_DRIVER"] = driver;
    o.hard_timeout = std::chrono::milliseconds(static_cast<long>(tune.seconds() * 1000)) + 30s;
    kit::KitProgram p("wav_playback_test", o);
    // The program plays nothing before it unpauses its device, just after it says
    // "Playback test:": what was recorded by then is not the tune, and is left out of the
    // comparison. The recording's length is sampled until that line, and the last sample
    // taken before the unpause (its time from the probe) is where the tune can begin: a
    // sink can pass sound to its monitor ahead of playing it (PulseAudio's null sink
    // renders a whole latency at once), so a length read once the line was seen can
    // already hold the tune's start. (A click as the stream starts, which classic SDL's
    // stream on PipeWire makes after the unpause, is left to the comparison.)
    struct Recorded {
        kit::Clock::time_point by;
        std::uintmax_t bytes;
    };
    std::vector<Recorded> sizes;
    std::error_code ec;
    const auto deadline = kit::Clock::now() + o.hard_timeout;
    bool told = false;
    while (!told && kit::Clock::now() < deadline && p.child().running()) {
        const auto bytes = std::filesystem::file_size(raw, ec);
        sizes.push_back({kit::Clock::now(), ec ? 0 : bytes});
        told = p.child().wait_for_stderr("Playback test:\n", 2ms).has_value();
    }
    const auto status = p.child().wait_exit(o.hard_timeout);
    std::uintmax_t before_playback = 0;
    std::optional<kit::Clock::time_point> unpaused;
    for (const auto& c : p.probe().calls("SDL_PauseAudio"))
        if (c.args == std::vector<std::string>{"0"}) {
            unpaused = kit::probe_time(c.t_us);
            break;
        }
    for (const auto& r : sizes)
        if (!unpaused || r.by < *unpaused) before_playback = r.bytes;
    // The recorder is a little behind the sink: let it catch up with the end.
    const auto recorded_bytes = std::filesystem::file_size(raw, ec);
    recorder.wait_recorded(static_cast<double>(recorded_bytes) / (kRecordFormat.rate * kRecordFormat.frame_bytes()) + 0.3, 5s);
    kit::Signal recording = recorder.stop();
    const auto skip = std::min<std::uintmax_t>(before_playback / kRecordFormat.frame_bytes(), recording.samples.size());
    recording.samples.erase(recording.samples.begin(), recording.samples.begin() + static_cast<std::ptrdiff_t>(skip));

    s.stderr_text = p.child().stderr_text();
    s.ended = how_it_ended(p.child());
    const std::string& err = s.stderr_text;
    std::smatch m;
    const bool driver_line = std::regex_search(err, m, std::regex("(^|\\n)Audio driver: ([^\\n]*)\\n")) && m[2] == driver;
    // The same reading of the program's lines as the audio tests make: every progress
    // line in order, a "." per full buffer, the end mark, "Playback test done".
    const kit::PlaybackReport lines = kit::parse_playback_report(kit::program_lines(err), driver);
    s.check("plays to the end and ends with status 0", status && status->code == 0 && lines.parsed,
            "wav_playback_test " + s.ended +
                (lines.parsed ? ", after every progress line in order: " + std::to_string(lines.bytes_in) +
                                    " bytes into conversion, " + std::to_string(lines.bytes_out) + " out, " +
                                    std::to_string(lines.dots) + " buffers, then \"Playback test done\""
                              : ", without the progress lines of a whole playback"));
    s.check("reports the audio driver it was given", driver_line,
            driver_line ? "\"Audio driver: " + driver + "\"" : "no \"Audio driver: " + driver + "\" line");

    const kit::TuneMatch match = kit::match_tune(recording, tune);
    // A dropout is a finding: a busy machine can starve the program's stream, so the
    // reason says what the load was as it played.
    const std::string load = match.dropped_out() ? load_average() + " as it played" : "";
    s.check("the recording holds the whole tune", match.whole(), match.describe(load),
            {{"recorded sound", match.recorded_s, "s"}, {"the file's sound", match.expected_s, "s"},
             {"weakest 50 ms window against the file", match.weakest_ratio, ""}});
    s.check("the recorded tune matches the file", match.same_shape(),
            "correlation " + fixed(match.correlation, 3) + " with the file, lined up (at least " +
                fixed(kit::TuneMatch::kMinCorrelation, 2) + " expected)" +
                (match.dropped_out() ? "; " + match.dropout() + " (" + load + ")" : ""),
            {{"correlation with the file", match.correlation, ""}, {"level against the file", match.gain, ""}});

    if (match.found) {
        report.picture(s, "wav-waveform.png", waveform_picture(match.reference, match.aligned),
                       "Waveforms over the file's " + fixed(match.reference.seconds(), 2) +
                           " s (grey lines every 0.5 s): music_game.wav on top (blue), the recording below (orange), "
                           "lined up where the file starts.");
        report.picture(s, "wav-spectrum.png", spectrum_picture(match.reference, match.aligned),
                       "Spectra, 0 to 4 kHz (grey lines every 500 Hz and every 10 dB down to -80 dB): "
                       "music_game.wav (blue) and the recording (orange).");
    }
    kit::Pcm as_recorded{kRecordFormat, kit::read_file(raw)};
    kit::write_wav(report.path("wav-recording.wav"), as_recorded);
    s.files.push_back({"wav-recording.wav", "what reached the sound server, as recorded (" +
                                                 fixed(as_recorded.seconds(), 2) + " s, 22050 Hz mono)"});
    std::filesystem::copy_file(file, report.path("music_game.wav"), std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) s.files.push_back({"music_game.wav", "the kit's sound file that was played"});
    return s;
}

}  // namespace kit_check
