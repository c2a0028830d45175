// The arithmetic of the benchmark: medians, percentiles and spreads of repeated runs, and
// the wall-clock time at which a recorded sample reached the recorder's file.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// The p-th percentile (0..100) by linear interpolation between the closest ranks, so the
// 50th is the median; nothing for no values.
std::optional<double> percentile(std::vector<double> values, double p);
std::optional<double> median(const std::vector<double>& values);

struct Spread {
    double median = 0, min = 0, max = 0;
    size_t count = 0;
};
std::optional<Spread> spread(const std::vector<double>& values);

// The growth of a recording file over time, sampled while it is written: when each
// sample frame was played. A null sink renders its stream a block at a time (the
// recorder's latency, 20 ms) and hands the block to its monitor as it starts playing
// it, so a block's first frame plays when the block reaches the file and the frames
// after it follow one frame period apart. The estimate is good to about one block.
class ArrivalLog {
public:
    ArrivalLog(int frame_bytes, int rate) : frame_bytes_(frame_bytes), rate_(rate) {}
    // The file held `bytes` at time `t` (calls in time order; repeats of a size are ignored).
    void add(Clock::time_point t, unsigned long long bytes);
    // When frame `frame` (0 is the file's first) was played, as seen by the recorder;
    // nothing when the file never reached it.
    std::optional<Clock::time_point> arrival(unsigned long long frame) const;

private:
    struct Step {
        Clock::time_point t;
        unsigned long long bytes;
    };
    int frame_bytes_;
    int rate_;
    std::vector<Step> steps_;
};

}  // namespace bench
