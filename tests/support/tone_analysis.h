// A tone in captured audio, as the tests and tools measure it: how loud the component at
// a frequency is (Goertzel), the largest magnitude, the frequency itself (zero crossings),
// and whether the sound has holes. Times are in seconds from the start of the signal.
#pragma once

#include "wav.h"

namespace test_support {
using namespace kit;

// The amplitude (0..1) of the component at `hz` over [from, to), by the Goertzel
// algorithm on a Hann window; a full-scale sine at `hz` gives about its amplitude.
double tone_amplitude(const Signal& s, double hz, double from, double to);

// The largest magnitude over [from, to).
double peak(const Signal& s, double from, double to);

// The frequency of a steady tone over [from, to), from its rising zero crossings
// (interpolated between samples).
double estimate_frequency(const Signal& s, double from, double to);

// The quietest `window`-long stretch over [from, to), as its RMS level: a hole in the
// sound shows as a level near 0.
double quietest_window(const Signal& s, double from, double to, double window = 0.005);

}  // namespace test_support
