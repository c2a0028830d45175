// Where a sound starts and ends in captured audio, and how loud it is over a stretch.
// Times are in seconds from the start of the signal.
#pragma once

#include <cstddef>
#include <utility>

#include "wav.h"

namespace kit {

struct SoundSpan {
    bool found = false;
    double onset = 0;   // first sample above the threshold
    double offset = 0;  // just after the last sample above the threshold
    double duration() const { return offset - onset; }
};

// The stretch from the first to the last sample whose magnitude exceeds `threshold`
// (full scale is 1).
SoundSpan find_sound(const Signal& s, double threshold = 0.02);

// The sample indices of [from, to) (seconds), clamped to the signal.
std::pair<size_t, size_t> sample_range(const Signal& s, double from, double to);

// The root-mean-square level over [from, to).
double rms(const Signal& s, double from, double to);

}  // namespace kit
