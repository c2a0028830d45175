// wav_playback_test as a person uses it: start it from the kit folder and listen to
// "music_game.wav" to the end. What reached the sound server is recorded from the
// sink's monitor, from before the program starts until after it ends, and compared
// with the file. With --listen the microphone records too (listen.h); in the guided
// check the person is asked whether they heard the tune.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "guided.h"
#include "listen.h"
#include "machine.h"
#include "plots.h"
#include "pulse.h"
#include "session.h"
#include "terminal_window.h"
#include "tune_match.h"
#include "wav_run.h"
#include "whole_files.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;

const kit::PcmFormat kRecordFormat{22050, 1, 16, false};  // the device's rate and channels
constexpr auto kStreamProbe = 5s;      // for the recorder's first sound: a stream reaches the server
constexpr double kProbeSound = 0.05;   // seconds of sound that show the stream runs
constexpr double kLeadSound  = 0.5;    // recorded before the program starts, so it misses nothing
constexpr auto kLeadTimeout  = 5s;
constexpr auto kWatchEvery   = 500ms;  // between looks at which sink the program's stream plays on
// On the person's own server the recording is judged whatever its level (the volume is
// theirs), above this level against the file's: a muted sink, or a path that carries
// nothing, records silence; below it, the 16-bit recording holds too few steps of the
// tune to judge its shape (a sink at 10 % records at about 0.001 on a cubic scale).
constexpr double kLevelFloor = 0.0005;
constexpr int  kTuneWindow   = 128;   // wav_playback_test's window, pixels a side

// In the guided check the tune player's window goes beside the terminal like the others':
// placed while the tune plays, on a thread of its own, so that the recording's timing
// is untouched. Joined when it goes out of scope; note() is what the person should know.
class TuneWindowPlacer {
public:
    TuneWindowPlacer(const Setup& setup, kit::Child& program)
    {
        if (!setup.person || !setup.terminal) return;
        thread_ = std::thread([this, &setup, &program] {
            try {
                kit::XClient x(setup.display);
                if (const auto w = wait_for_window(x, program, kTuneWindow, kTuneWindow))
                    note_ = setup.terminal->place(*w, std::string(kWav));
            } catch (const std::exception&) {
                // No connection to the display: the window stays where it opened.
            }
        });
    }
    ~TuneWindowPlacer()
    {
        if (thread_.joinable()) thread_.join();
    }
    TuneWindowPlacer(const TuneWindowPlacer&) = delete;
    TuneWindowPlacer& operator=(const TuneWindowPlacer&) = delete;
    const std::string& note()
    {
        if (thread_.joinable()) thread_.join();
        return note_;
    }

private:
    std::string note_;
    std::thread thread_;
};

// Why the recorder heard nothing: the server does not answer at all, or it answers but
// links no stream to anything (PipeWire without its session manager does that), in
// which case the program would only wait for its own stream and fail on a timeout.
std::string no_stream_reason(const Setup& setup)
{
    const SoundServer server = sound_server(setup.audio_env);
    if (server.answers() && setup.monitor.empty())
        return "the sound server answers but no stream reaches it" +
               std::string(server.on_pipewire() ? " (on PipeWire, is WirePlumber running?)" : "") +
               ": its default sink \"" + server.default_sink + "\" is none of its sinks, so there is no monitor to record; " +
               server.describe() + "; wav_playback_test was not started";
    const std::string waited =
        "parec on " + setup.monitor + " recorded nothing within " + std::to_string(kStreamProbe.count()) + " s; ";
    if (!server.answers()) return "the sound server does not answer: " + waited + server.describe();
    return "the sound server answers but no stream reaches it" +
           std::string(server.on_pipewire() ? " (on PipeWire, is WirePlumber running?)" : "") + ": " + waited +
           server.describe() + "; wav_playback_test was not started";
}

class WavSession : public Session {
public:
    WavSession(const Setup& setup, Report& report)
        : Session(setup, report, kWav), file_(setup.kit + "/music_game.wav"), raw_(setup.scratch + "/recording.raw"),
          driver_(setup.sdl == "classic" ? "pulse" : "pulseaudio")  // the driver's name differs between the two
    {
    }

    // Records the sound server while the program plays the tune, and checks the
    // program's lines and the recording against the file.
    Section run()
    {
        play_and_listen();
        return finish();
    }

protected:
    // The tune played and checked; with --listen, the microphone recorded meanwhile.
    void play_and_listen()
    {
        std::unique_ptr<Listener> listener;
        if (setup_.listen) listener = std::make_unique<Listener>(setup_);
        section_.intro = "Recorded what reached the sound server while wav_playback_test played \"music_game.wav\" from "
                         "the kit folder to its end.";
        play_and_check();
        if (listener) {
            listener->finish(section_, report_);
            section_.intro += " Recorded the default input (a microphone) meanwhile, to hear the tune from the speakers.";
        }
    }

private:
    void play_and_check()
    {
        if (!load_tune()) return;
        record(setup_.session_sink ? setup_.session_sink->name : "", setup_.monitor, raw_);
        if (!stream_reaches(*tracks_.front().recorder)) return;
        record_other_sinks();
        tracks_.front().recorder->wait_recorded(kLeadSound, kLeadTimeout);

        kit::KitProgram& p = program_.emplace(std::string(kWav), options());
        running_ = &p;
        Played played;
        {
            TuneWindowPlacer placer(setup_, p.child());
            played = play(p);
            if (!placer.note().empty()) setup_.person->say(placer.note());
        }
        section_.stderr_text = p.child().stderr_text();
        section_.ended = how_it_ended(p.child());
        check_lines(played);
        check_recording(played.recording);
        keep_files();
    }

    struct Played {
        std::optional<kit::ExitStatus> status;
        kit::Signal recording;  // from the program's unpause on
    };

    bool load_tune()
    {
        try {
            tune_ = kit::to_signal(kit::parse_wav(kit::read_file(file_)));
            return true;
        } catch (const std::exception& e) {
            section_.check(checks::row("wav.file"), false, e.what());
            return false;
        }
    }

    // Before the program plays, a stream must reach the sound server: the recorder hears it.
    bool stream_reaches(kit::Recorder& recorder)
    {
        if (!setup_.monitor.empty() && recorder.wait_recorded(kProbeSound, kStreamProbe)) return true;
        section_.check(checks::row("wav.stream"), false, no_stream_reason(setup_));
        section_.ended = {"was not started: no stream reaches the sound server"};
        return false;
    }

    kit::LaunchOptions options() const
    {
        kit::LaunchOptions o = launch_options(setup_);
        o.set_env = setup_.audio_env;
        // Beside the terminal in the guided check.
        const auto beside = window_launch_options(setup_, kTuneWindow, kTuneWindow).set_env;
        if (const auto at = beside.find("SDL_VIDEO_WINDOW_POS"); at != beside.end()) o.set_env.insert(*at);
        o.unset_env = setup_.audio_unset;
        o.set_env["SDL_AUDIO_DRIVER"] = driver_;
        o.hard_timeout = std::chrono::milliseconds(static_cast<long>(tune_.seconds() * 1000)) + 30s;
        return o;
    }

    // Runs the program to its end, and returns the recording from its unpause on.
    //
    // The program plays nothing before it unpauses its device, just after it says
    // "Playback test:": what was recorded by then is not the tune, and is left out of
    // the comparison. The recording's length is sampled until that line, and the last
    // sample taken before the unpause (its time from the probe) is where the tune can
    // begin: a sink can pass sound to its monitor ahead of playing it (PulseAudio's null
    // sink renders a whole latency at once), so a length read once the line was seen can
    // already hold the tune's start. (A click as the stream starts, which classic SDL's
    // stream on PipeWire makes after the unpause, is left to the comparison.)
    //
    // On the person's own server every sink's monitor is recorded alike, so that a stream
    // the server moves (to a new default sink, say) is heard wherever it plays: the
    // recording judged is that of the sink the stream was seen on, or of the one of them
    // that holds the most of its sound. (Recordings of two monitors cannot be put
    // together to the sample: each recorder's fragments blur its start by up to 100 ms.)
    Played play(kit::KitProgram& p)
    {
        std::error_code ec;
        const auto timeout = options().hard_timeout;
        const auto deadline = kit::Clock::now() + timeout;
        bool told = false;
        while (!told && kit::Clock::now() < deadline && p.child().running()) {
            const auto now = kit::Clock::now();
            for (auto& t : tracks_) {
                const auto bytes = std::filesystem::file_size(t.raw, ec);
                t.sizes.push_back({now, ec ? 0 : bytes});
            }
            told = p.child().wait_for_stderr("Playback test:\n", 2ms).has_value();
        }
        if (told) note_mapped();  // playing: SDL's sound driver and libpulse loaded
        Played out;
        out.status = wait_watching_stream(p, timeout);
        std::optional<kit::Clock::time_point> unpaused;
        for (const auto& c : p.probe().calls("SDL_PauseAudio"))
            if (c.args == std::vector<std::string>{"0"}) {
                unpaused = kit::probe_time(c.t_us);
                break;
            }
        for (auto& t : tracks_) {
            std::uintmax_t before_playback = 0;
            for (const auto& r : t.sizes)
                if (!unpaused || r.by < *unpaused) before_playback = r.bytes;
            // The recorder is a little behind the sink: let it catch up with the end.
            const auto recorded_bytes = std::filesystem::file_size(t.raw, ec);
            t.recorder->wait_recorded(
                static_cast<double>(recorded_bytes) / (kRecordFormat.rate * kRecordFormat.frame_bytes()) + 0.3, 5s);
            kit::Signal recording = t.recorder->stop();
            auto& samples = recording.samples;
            const auto skip = std::min<std::uintmax_t>(before_playback / kRecordFormat.frame_bytes(), samples.size());
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(skip));
            if (!played_on(t.sink)) continue;
            // Of the sinks the stream played on, the one that holds the most of its sound: the
            // whole tune where the server moved the stream before it began.
            if (energy(recording) > energy(out.recording) || out.recording.samples.empty()) out.recording = recording;
        }
        if (out.recording.samples.empty()) out.recording.rate = kRecordFormat.rate;
        return out;
    }

    static double energy(const kit::Signal& s)
    {
        double e = 0;
        for (const double v : s.samples) e += v * v;
        return e;
    }

    // Whether the recording of `sink` holds what the program played: the sink its stream
    // was seen on, or the one the run plays into when it was seen on none.
    bool played_on(const std::string& sink) const
    {
        if (stream_sinks_.empty()) return sink == tracks_.front().sink;
        return std::find(stream_sinks_.begin(), stream_sinks_.end(), sink) != stream_sinks_.end();
    }

    // Starts recording `monitor`, the monitor of `sink`, into `raw`.
    void record(const std::string& sink, const std::string& monitor, const std::string& raw)
    {
        Track t;
        t.sink = sink;
        t.raw = raw;
        t.recorder = std::make_unique<kit::Recorder>(setup_.audio_env, monitor, raw, kRecordFormat, setup_.record_fragment);
        tracks_.push_back(std::move(t));
    }

    // On the person's own server, the monitors of its other sinks too, from before the
    // program starts.
    void record_other_sinks()
    {
        if (!setup_.session_sink) return;
        for (const auto& sink : sink_states(setup_.audio_env)) {
            if (sink.name == setup_.session_sink->name) continue;
            record(sink.name, sink.monitor, setup_.scratch + "/recording-" + std::to_string(tracks_.size()) + ".raw");
        }
        for (size_t i = 1; i < tracks_.size(); ++i) tracks_[i].recorder->wait_recorded(kProbeSound, kStreamProbe);
    }

    // Waits for the program's end; on the person's own server, looking meanwhile at which
    // sink its stream plays on, and afterwards at the sink recorded and the default sink.
    std::optional<kit::ExitStatus> wait_watching_stream(kit::KitProgram& p, std::chrono::milliseconds timeout)
    {
        if (!setup_.session_sink) return p.child().wait_exit(timeout);
        const auto deadline = kit::Clock::now() + timeout;
        std::optional<kit::ExitStatus> status;
        while (!status && kit::Clock::now() < deadline) {
            const std::string sink = stream_sink(setup_.audio_env, p.child().pid());
            if (!sink.empty() && (stream_sinks_.empty() || stream_sinks_.back() != sink)) stream_sinks_.push_back(sink);
            status = p.child().wait_exit(kWatchEvery);
        }
        sink_after_ = sink_state(setup_.audio_env, setup_.session_sink->name);
        default_after_ = sound_server(setup_.audio_env).default_sink;
        return status;
    }

    // Where the sound stopped on the person's own server, when the tune did not reach the
    // recording whole, or what the person should know beside it ("" when nothing): a
    // muted sink, the stream on another sink, or a sink whose monitor carried nothing of
    // the stream; and a default sink changed as the tune played.
    std::string where_it_stopped(const kit::TuneMatch& match) const
    {
        if (!setup_.session_sink) return "";
        const SinkState& sink = *setup_.session_sink;
        std::vector<std::string> said;
        if (!default_after_.empty() && default_after_ != sink.name)
            said.push_back("the default sink changed during the run, from " + sink.name + " to " + default_after_);
        if (stream_sinks_.size() > 1) {
            std::string moves;
            for (const auto& s : stream_sinks_) moves += (moves.empty() ? "" : " to ") + s;
            said.push_back("the sound server moved wav_playback_test's stream as it played, from " + moves +
                           " (the monitor that heard the most of it was judged)");
        } else if (!stream_sinks_.empty() && stream_sinks_.front() != sink.name) {
            said.push_back("wav_playback_test's stream played on the sink " + stream_sinks_.front() +
                           ", not on the default sink " + sink.name + " (recorded from the monitor of " +
                           stream_sinks_.front() + ")");
        }
        if (muted()) {
            said.push_back("the default sink is muted (" + sink.name + ")");
        } else if (!match.found && stream_sinks_.size() <= 1) {
            if (sink.volume_percent == 0) said.push_back("the default sink plays at 0 % volume (" + sink.name + ")");
            else if (stream_sinks_.empty()) said.push_back("no stream of wav_playback_test's was seen on the sound server");
            else
                said.push_back("wav_playback_test's stream played on the sink " + sink.name + " (at " +
                               std::to_string(sink.volume_percent) + " % volume, not muted), but its monitor " +
                               sink.monitor + " carried none of it: the sound stopped in the sink, before its monitor");
        }
        std::string out;
        for (const auto& s : said) out += (out.empty() ? "" : "; ") + s;
        return out;
    }

    bool muted() const
    {
        return setup_.session_sink && (setup_.session_sink->muted || (sink_after_ && sink_after_->muted));
    }

    // The same reading of the program's lines as the audio tests make: every progress
    // line in order, a "." per full buffer, the end mark, "Playback test done".
    void check_lines(const Played& played)
    {
        const std::string& err = section_.stderr_text;
        const bool driver_line = kit::reported_audio_driver(err) == driver_;
        const kit::PlaybackReport lines = kit::parse_playback_report(kit::program_lines(err), driver_);
        section_.check(checks::row("wav.plays"), played.status && played.status->code == 0 && lines.parsed,
                       "wav_playback_test " + section_.ended.words +
                           (lines.parsed ? ", after every progress line in order: " + std::to_string(lines.bytes_in) +
                                               " bytes into conversion, " + std::to_string(lines.bytes_out) + " out, " +
                                               std::to_string(lines.dots) + " buffers, then \"Playback test done\""
                                         : ", without the progress lines of a whole playback"));
        section_.check(checks::row("wav.driver"), driver_line,
                       driver_line ? "\"Audio driver: " + driver_ + "\"" : "no \"Audio driver: " + driver_ + "\" line");
    }

    void check_recording(const kit::Signal& recording)
    {
        // The person's own server: its volume is theirs, and only the shape is the path's.
        const kit::TuneMatch match = setup_.session_sink ? kit::match_tune_at_any_level(recording, tune_, kLevelFloor)
                                                         : kit::match_tune(recording, tune_);
        const std::string stopped = where_it_stopped(match);
        const auto with_stopped = [&](bool passed, const std::string& reason) {
            return passed || stopped.empty() ? reason : stopped + "; " + reason;
        };
        // A dropout is a finding: a busy machine can starve the program's stream, so the
        // reason says what the load was as it played.
        const std::string load = match.dropped_out() ? load_average() + " as it played" : "";
        if (match.dropped_out()) section_.dropout = Dropout{match.dropout_at_s, match.dropout_s};
        std::vector<Figure> whole_figures = {{"recorded sound", match.recorded_s, "s"},
                                             {"the file's sound", match.expected_s, "s"},
                                             {"weakest 50 ms window against the file", match.weakest_ratio, ""}};
        if (setup_.session_sink) {
            whole_figures.push_back({"level against the file", match.gain, ""});
            whole_figures.push_back({"the sink's volume", static_cast<double>(setup_.session_sink->volume_percent), "%"});
        }
        const bool whole = match.whole() && !muted();
        section_.check(checks::row("wav.whole-tune"), whole, with_stopped(whole, match.describe(load)), whole_figures);
        section_.check(checks::row("wav.matches-file"), match.same_shape(),
                       with_stopped(match.same_shape(),
                                    "correlation " + fixed(match.correlation, 3) + " with the file, lined up (at least " +
                                        fixed(kit::TuneMatch::kMinCorrelation, 2) + " expected)" +
                                        (match.dropped_out() ? "; " + match.dropout() + " (" + load + ")" : "")),
                       {{"correlation with the file", match.correlation, ""}, {"level against the file", match.gain, ""}});
        if (!match.found) return;
        report_.picture(section_, "wav-waveform.png", waveform_picture(match.reference, match.aligned),
                        "Waveforms over the file's " + fixed(match.reference.seconds(), 2) +
                            " s (grey lines every 0.5 s): music_game.wav on top (blue), the recording below (orange), "
                            "lined up where the file starts.");
        report_.picture(section_, "wav-spectrum.png", spectrum_picture(match.reference, match.aligned),
                        "Spectra, 0 to 4 kHz (grey lines every 500 Hz and every 10 dB down to -80 dB): "
                        "music_game.wav (blue) and the recording (orange).");
    }

    // The recording as it was made, and the file that was played, beside the page.
    void keep_files()
    {
        kit::Pcm as_recorded{kRecordFormat, kit::read_file(raw_)};
        kit::write_wav(report_.path("wav-recording.wav"), as_recorded);
        section_.files.push_back({"wav-recording.wav", "what reached the sound server, as recorded (" +
                                                           fixed(as_recorded.seconds(), 2) + " s, 22050 Hz mono)"});
        // A sound file that cannot be read is not copied (its checks said so); a copy that
        // cannot be written ends the run, as every report file does.
        std::string played;
        try {
            played = kit::read_file(file_);
        } catch (const std::runtime_error&) {
            return;
        }
        kit::write_file_whole(report_.path("music_game.wav"), played);
        section_.files.push_back({"music_game.wav", "the kit's sound file that was played"});
    }

    const std::string file_;
    const std::string raw_;
    const std::string driver_;
    kit::Signal tune_;
    std::optional<kit::KitProgram> program_;
    // The person's own server: the sinks the program's stream was seen on, in order; the
    // sink recorded and the default sink once it ended.
    std::vector<std::string> stream_sinks_;
    std::optional<SinkState> sink_after_;
    std::string default_after_;
    // What is recorded: the sink played into first, then (on the person's own server) the others.
    struct Track {
        std::string sink;  // empty on kit-check's own server
        std::string raw;
        std::unique_ptr<kit::Recorder> recorder;
        struct Size {
            kit::Clock::time_point by;
            std::uintmax_t bytes;
        };
        std::vector<Size> sizes;  // sampled until the program's "Playback test:"
    };
    std::vector<Track> tracks_;
};

// The same with the person listening: told what to listen for, then asked whether they
// heard the tune (not asked when it played into kit-check's own null sink).
class GuidedWavSession : public WavSession {
public:
    GuidedWavSession(const Setup& setup, Report& report) : WavSession(setup, report), person_(*setup.person) {}

    Section run()
    {
        person_.say(setup_.private_sink
                        ? "Next, wav_playback_test plays \"music_game.wav\" into a private sound server's null sink "
                          "(this session reaches no sound server): nothing comes out of the speakers."
                        : "Next, wav_playback_test plays \"music_game.wav\": a short tune of a few seconds from the "
                          "speakers or headphones. Listen.");
        play_and_listen();
        if (setup_.private_sink) {
            section_.skip(checks::row("wav.heard-by-person"), "not asked: the tune played into a private null sink, which nobody can hear");
        } else {
            section_.intro += " Then asked the person whether they heard it from the speakers or headphones.";
            const std::string q = "Did you hear a short tune from the speakers or headphones?";
            record_answer(section_, checks::row("wav.heard-by-person"), q, person_.ask(q), person_);
        }
        return finish();
    }

private:
    const Person& person_;
};

}  // namespace

Section run_wav(const Setup& setup, Report& report)
{
    return run_session<WavSession>(setup, report);
}

Section run_guided_wav(const Setup& setup, Report& report)
{
    return run_session<GuidedWavSession>(setup, report);
}

}  // namespace kit_check
