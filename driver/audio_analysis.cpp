/*
 * Turns times in seconds into clamped sample indices to measure a level, and sample indices back
 * into times to bound a sound.
 */
#include "audio_analysis.h"

#include <algorithm>
#include <cmath>

namespace kit {

std::pair<size_t, size_t> sample_range(const Signal& s, double from, double to)
{
    const double n = static_cast<double>(s.samples.size());
    const double b = std::clamp(std::floor(from * s.rate), 0.0, n);
    // The lower bound is b, so a reversed range comes out empty: 0.5 to 0.2 at rate 1000 gives 500
    // and 500 in a long enough signal.
    const double e = std::clamp(std::floor(to * s.rate), b, n);
    return {static_cast<size_t>(b), static_cast<size_t>(e)};
}

SoundSpan find_sound(const Signal& s, double threshold)
{
    SoundSpan span;
    size_t first = s.samples.size(), last = 0;
    for (size_t i = 0; i < s.samples.size(); ++i)
        if (std::fabs(s.samples[i]) > threshold) {
            first = std::min(first, i);
            last = i;
        }
    // Still the initial value: no sample exceeded the threshold, or there were none.
    if (first == s.samples.size()) return span;
    span.found = true;
    span.onset = static_cast<double>(first) / s.rate;
    span.offset = static_cast<double>(last + 1) / s.rate;
    return span;
}

double rms(const Signal& s, double from, double to)
{
    const auto [b, e] = sample_range(s, from, to);
    // Avoids dividing by zero below.
    if (e == b) return 0;
    double sum = 0;
    for (size_t i = b; i < e; ++i) sum += s.samples[i] * s.samples[i];
    return std::sqrt(sum / static_cast<double>(e - b));
}

}  // namespace kit
