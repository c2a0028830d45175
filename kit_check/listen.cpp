/*
 * Records the default input while the tune plays, then looks for the tune in the recording. The
 * constructor decides whether there is anything to record and leaves either a running recorder or
 * a reason in no_input_; finish turns that into one check that passes, fails or is skipped. The
 * tune has to play between the two calls, because finish stops the recorder before it compares.
 * The raw file in the scratch folder outlives the recorder and becomes the WAV in the report.
 */
#include "listen.h"

#include "child.h"
#include "tune_match.h"

namespace kit_check {

namespace {

using namespace std::chrono_literals;

// The raw file is read back as bare samples, so finish must wrap it in the format the recorder was
// given, or the saved WAV would play at the wrong speed.
const kit::PcmFormat kListenFormat{22050, 1, 16, false};

// What `pactl` says on the setup's server, trimmed; empty when it does not answer.
std::string pactl(const Setup& setup, const std::vector<std::string>& args)
{
    kit::ChildOptions o;
    o.argv = {"pactl"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.set_env = setup.audio_env;
    o.c_locale = true;
    o.hard_timeout = 10s;
    const kit::RunResult r = kit::run(o);
    // A failed run and a blank answer look the same to the constructor: either way there is no
    // name to use.
    if (r.status.code != 0) return "";
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

Listener::Listener(const Setup& setup) : raw_(setup.scratch + "/listen.raw"), tune_file_(setup.kit + "/music_game.wav")
{
    const std::string source = pactl(setup, {"get-default-source"});
    const std::string sink = pactl(setup, {"get-default-sink"});
    if (source.empty()) {
        no_input_ = "the sound server has no default input";
        return;
    }
    // A monitor of the sink the tune is played into hears the sink, not the room.
    if (source == sink + ".monitor" || source == setup.monitor) {
        no_input_ = "the sound server's default input is " + source + ", the monitor of the sink the tune is played into: "
                    "no microphone";
        return;
    }
    source_ = source;
    recorder_ = std::make_unique<kit::Recorder>(setup.audio_env, source_, raw_, kListenFormat, setup.record_fragment);
    // A source can be listed and still deliver no data. Dropping the recorder here is what makes
    // finish skip the check instead of failing it.
    if (!recorder_->wait_recorded(0.5, 10s)) {
        recorder_.reset();
        no_input_ = "the default input " + source_ + " recorded nothing within 10 s";
        source_.clear();
    }
}

void Listener::finish(Section& s, Report& report)
{
    if (!recorder_) {
        s.skip(checks::row("wav.heard-by-microphone"), no_input_);
        return;
    }
    const kit::Signal heard = recorder_->stop();
    recorder_.reset();
    kit::Signal tune;
    try {
        tune = kit::to_signal(kit::parse_wav(kit::read_file(tune_file_)));
    } catch (const std::exception& e) {
        // An unreadable tune fails the check, whereas a missing input skips it; this return also
        // leaves the recording out of the report.
        s.check(checks::row("wav.heard-by-microphone"), false, std::string("cannot read the tune: ") + e.what());
        return;
    }
    const kit::TuneMatch m = kit::hear_tune(heard, tune);
    s.check(checks::row("wav.heard-by-microphone"), m.heard(),
            "recorded " + fixed(heard.seconds(), 2) + " s from the default input " + source_ + ": " +
                (m.found ? "the tune lines up " + fixed(m.offset_s, 3) + " s into it, correlation " + fixed(m.correlation, 3) +
                               " at gain " + fixed(m.gain, 3) + " (at least " + fixed(kit::TuneMatch::kMinHeardCorrelation, 2) +
                               " expected for a tune heard)"
                         : std::string("too short a recording to hold the tune")));
    kit::Pcm as_recorded{kListenFormat, kit::read_file(raw_)};
    kit::write_wav(report.path("listen-recording.wav"), as_recorded);
    s.files.push_back({"listen-recording.wav", "what the microphone (" + source_ + ") heard while the tune played (" +
                                                   fixed(as_recorded.seconds(), 2) + " s, 22050 Hz mono)"});
}

}  // namespace kit_check
