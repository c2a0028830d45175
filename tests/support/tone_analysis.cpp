/*
 * Measures a tone over a stretch of a signal, each function turning times into sample indices or
 * stepping a window along them. They keep no state and answer 0 when the stretch is too short to
 * measure.
 */
#include "tone_analysis.h"

#include <algorithm>
#include <cmath>

#include "audio_analysis.h"

namespace test_support {
using namespace kit;

double tone_amplitude(const Signal& s, double hz, double from, double to)
{
    const auto [b, e] = sample_range(s, from, to);
    const size_t n = e - b;
    if (n < 2) return 0;
    const double w = 2 * M_PI * hz / s.rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, window_sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1));
        window_sum += hann;
        const double s0 = s.samples[b + i] * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A sums to A * window_sum / 2, which this undoes; rounding can leave
    // power just below 0.
    return 2 * std::sqrt(std::max(power, 0.0)) / window_sum;
}

double peak(const Signal& s, double from, double to)
{
    const auto [b, e] = sample_range(s, from, to);
    double m = 0;
    for (size_t i = b; i < e; ++i) m = std::max(m, std::fabs(s.samples[i]));
    return m;
}

double estimate_frequency(const Signal& s, double from, double to)
{
    const auto [b, e] = sample_range(s, from, to);
    double first = -1, last = -1;
    long crossings = 0;
    for (size_t i = b + 1; i < e; ++i) {
        const double x0 = s.samples[i - 1], x1 = s.samples[i];
        // The strict test on x0 keeps the divisor above 0 and counts a sample at exactly 0 once.
        if (x0 < 0 && x1 >= 0) {
            const double at = static_cast<double>(i - 1) + (-x0) / (x1 - x0);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // Crossings at 10.5, 60.5 and 110.5 span two periods: 2 * 22050 / 100 = 441 Hz.
    return static_cast<double>(crossings - 1) * s.rate / (last - first);
}

double quietest_window(const Signal& s, double from, double to, double window)
{
    double quietest = -1;
    // Half-overlapping windows; `window` must be positive or the loop never ends.
    for (double t = from; t + window <= to; t += window / 2) {
        const double level = rms(s, t, t + window);
        if (quietest < 0 || level < quietest) quietest = level;
    }
    return std::max(quietest, 0.0);
}

}  // namespace test_support
