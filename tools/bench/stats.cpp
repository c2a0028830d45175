/*
 * Reduces repeated measurements to percentiles, medians and ranges, and works out from a file's
 * growth when a recorded frame was played. The median and the spread both rest on the percentile,
 * which sorts its own copy of the values. Empty input gives no result rather than zero, and
 * arrival times need the growth samples added first.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace bench {

std::optional<double> percentile(std::vector<double> values, double p)
{
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());
    // Four values at p = 50 give rank 1.5, halfway between the second and third.
    const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(values.size() - 1);
    const auto below = static_cast<size_t>(std::floor(rank));
    const size_t above = std::min(below + 1, values.size() - 1);
    const double fraction = rank - static_cast<double>(below);
    return values[below] + (values[above] - values[below]) * fraction;
}

std::optional<double> median(const std::vector<double>& values)
{
    return percentile(values, 50);
}

std::optional<Spread> spread(const std::vector<double>& values)
{
    if (values.empty()) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return Spread{*median(values), *lo, *hi, values.size()};
}

void ArrivalLog::add(Clock::time_point t, unsigned long long bytes)
{
    // Keeps the sizes strictly rising, which the binary search in arrival needs.
    if (!steps_.empty() && bytes <= steps_.back().bytes) return;
    steps_.push_back({t, bytes});
}

std::optional<Clock::time_point> ArrivalLog::arrival(unsigned long long frame) const
{
    const unsigned long long fb = static_cast<unsigned long long>(frame_bytes_);
    const unsigned long long needed = (frame + 1) * fb;
    const auto it = std::lower_bound(steps_.begin(), steps_.end(), needed,
                                     [](const Step& s, unsigned long long b) { return s.bytes < b; });
    if (it == steps_.end()) return std::nullopt;
    // The block began where the file stood before it.
    const unsigned long long block_start = it == steps_.begin() ? 0 : std::prev(it)->bytes / fb;
    // With 4-byte frames, 1000 frames a second and steps at 80 and 160 bytes, frame 25 needs 104
    // bytes: it lies in the second block, which starts at frame 20, so it played 5 ms after that
    // step.
    const auto later = std::chrono::duration<double>(static_cast<double>(frame - block_start) / rate_);
    return it->t + std::chrono::duration_cast<Clock::duration>(later);
}

}  // namespace bench
