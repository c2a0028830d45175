// Whether a recording of what reached the sound server holds a sound file's tune: where
// the tune starts in the recording, how well the two waveforms agree once lined up, how
// long the sound lasts against the file's, and whether any stretch of it went missing.
#pragma once

#include <string>

#include "wav.h"

namespace kit {

struct TuneMatch {
    bool found = false;          // the recording holds sound at all
    double offset_s = 0;         // where the file's first sample lies in the recording
    double correlation = 0;      // normalised, over the file's length, lined up (1 = same shape)
    double gain = 0;             // recording level against the file's
    double expected_s = 0;       // the file's sound, first to last audible sample
    double recorded_s = 0;       // the recording's sound, likewise
    double weakest_ratio = 0;    // of the 50 ms windows where the file is audible, the lowest
    double weakest_at_s = 0;     //   recorded level against the file's (scaled by gain), and where
    // A dropout: the stretch of 5 ms frames around the weakest window where the recording
    // holds less than kMinWindowRatio of the file's level, as when the stream ran dry; or,
    // without such a hole, a slip: the rest of the tune late (or early) by dropout_s from
    // dropout_at_s on, as when the stream ran dry for a moment and went on (the longest, of
    // several); or the longest of holes too short for the windows (10 ms and more), as when
    // it ran dry again and again. A sound whose start alone is missing is no dropout: its
    // duration answers for that.
    double dropout_at_s = 0;     // where it starts, on the file's time line
    double dropout_s = 0;        // how long it lasts (0: no dropout)
    int dropouts = 1;            // slips, or holes of 10 ms or more too short for a window: how many
    double click_at_s = -1;      // a click before the recording's sound, left out (-1: none)
    double floor = 0;            // match_tune_at_any_level: the least level judged
    bool below_floor = false;    //   and the recording's sound was quieter (found is false then)
    Signal reference;            // the file, at the recording's rate
    Signal aligned;              // the recording, cut to start where the file starts

    static constexpr double kMinCorrelation = 0.9;
    static constexpr double kDurationTolerance = 0.05;  // seconds
    static constexpr double kMinWindowRatio = 0.5;      // a window below this is a hole
    // Heard through a room (a microphone before the speakers): the tune's shape still
    // stands out of the noise, whatever the level. Noise alone correlates near 0.
    static constexpr double kMinHeardCorrelation = 0.5;

    bool whole() const;          // found, lasting as long as the file, without holes or slips
    bool same_shape() const;     // found and correlated at least kMinCorrelation
    bool heard() const;          // found and correlated at least kMinHeardCorrelation
    bool passed() const { return whole() && same_shape(); }
    bool dropped_out() const { return dropout_s > 0; }
    // What was measured, a dropout first and plainly: "a dropout at 3.000 s: 46 ms of the
    // tune missing (BESIDE); sound lasts ...", `beside` saying more about it when given.
    std::string describe(const std::string& beside_dropout = "") const;
    // "a dropout at 3.000 s: 46 ms of the tune missing", or "" without one.
    std::string dropout() const;
};

// Lines the recording up with the file (cross-correlation around the two sounds'
// onsets) and measures the agreement. `file` is resampled to the recording's rate. A
// click before the sound (a burst of under 30 ms with at least 50 ms of quiet after it,
// as a sound server can make when a stream starts) is not taken for its start.
TuneMatch match_tune(const Signal& recording, const Signal& file);

// The same measures whatever the recording's level, for a sound server whose volume is
// the person's to set: the recording is brought to the file's level (by their peaks)
// before it is judged, so a quiet sink is judged by its shape, whole and in order, not by
// its loudness; gain is then the level as recorded. A recording whose peak is below
// `floor` of the file's (a muted sink, a path that carries nothing) is not judged: found
// is false and below_floor true.
TuneMatch match_tune_at_any_level(const Signal& recording, const Signal& file, double floor);

// The same measures for a recording made through a room (a microphone hearing the
// speakers): the file is lined up wherever in the recording it fits best, since noise
// over the tune hides where its sound starts. recorded_s is the sound in the lined-up
// stretch (with noise over it, the whole stretch).
TuneMatch hear_tune(const Signal& recording, const Signal& file);

// A signal resampled to `rate` by linear interpolation.
Signal resample(const Signal& s, int rate);

}  // namespace kit
