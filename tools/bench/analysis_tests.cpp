// The benchmark's arithmetic: percentiles of a handful of runs, the recording's clock
// (when a sample reached the recorder), and the goal verdicts and CSV of the table.
#include <gtest/gtest.h>

#include "stats.h"
#include "table.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

struct PercentileCase {
    std::vector<double> values;
    double p;
    double expected;
};

TEST(Percentile, InterpolatesBetweenRanksWhateverTheOrder)
{
    const PercentileCase cases[] = {
        {{3, 1, 2}, 50, 2},          // odd count: the middle value
        {{4, 1, 3, 2}, 50, 2.5},     // even count: between the two middle values
        {{5, 1, 4, 2, 3}, 0, 1},     // the ends are the extremes
        {{5, 1, 4, 2, 3}, 100, 5},
        {{0, 10}, 95, 9.5},          // a uniform 10 ms wait's 95th percentile
        {{7}, 95, 7},                // a single value is every percentile
    };
    for (const auto& c : cases) {
        const auto got = percentile(c.values, c.p);
        ASSERT_TRUE(got);
        EXPECT_DOUBLE_EQ(*got, c.expected) << "p" << c.p << " of " << c.values.size() << " values";
    }
    EXPECT_FALSE(percentile({}, 50));
    EXPECT_FALSE(spread({}));
}

TEST(ArrivalLog, PlacesEachFrameOfABlockOneFramePeriodAfterTheBlockArrived)
{
    // 2-byte frames at 1000 frames per second: a block of 20 frames arrives at 100 ms,
    // the next 20 at 120 ms; a size seen again is no new block.
    ArrivalLog log(2, 1000);
    const Clock::time_point t0{};
    log.add(t0 + 100ms, 40);
    log.add(t0 + 110ms, 40);
    log.add(t0 + 120ms, 80);
    EXPECT_EQ(*log.arrival(0), t0 + 100ms);   // a block's first frame: when the block came
    EXPECT_EQ(*log.arrival(19), t0 + 119ms);  // its last: 19 frame periods later
    EXPECT_EQ(*log.arrival(20), t0 + 120ms);  // the next block, not the repeated size's time
    EXPECT_EQ(*log.arrival(39), t0 + 139ms);
    EXPECT_FALSE(log.arrival(40));            // never recorded
}

TEST(Table, JudgesGoalsOnMediansAndQuotesCsvCells)
{
    Row row{"cube_demo", "CPU per frame (ms)", "a, with a comma", {3.0, 9.0, 2.9}, Peer{"floor", {2.0, 2.2, 1.0}, {}},
            Goal{"<= 1.5 x floor", [](double s, double p) { return s <= 1.5 * p; }}, 2};
    EXPECT_EQ(verdict(row), "met");  // 3.0 against 1.5 x 2.0, whatever the outliers
    row.values = {3.1, 3.1, 9.0};
    EXPECT_EQ(verdict(row), "missed");
    row.peer.values.clear();
    EXPECT_EQ(verdict(row), "") << "no peer figure, no verdict";

    row.peer = Peer{"zero", {}, 0.0};
    const std::string csv = render_csv({row});
    EXPECT_NE(csv.find("\"a, with a comma\""), std::string::npos) << csv;
    EXPECT_NE(csv.find(",0.000000,"), std::string::npos) << "the exact peer figure is its median:\n" << csv;
}

}  // namespace
}  // namespace bench
