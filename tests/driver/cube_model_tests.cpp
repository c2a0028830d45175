// The cube's timing judgements from a frame log, on made-up logs: the first step after a
// pause is judged against the time the log allows between the frames' clock readings, so
// a frame held up on a loaded machine passes and a jump over the pause does not.
#include <gtest/gtest.h>

#include <vector>

#include "cube_model.h"

namespace {

using kit::cube::Frame;
using kit::cube::Resume;

// Frames held at 30 degrees, each after a 10 ms sleep: it reads its clock as the sleep
// ends and draws 5 ms later; the second-to-last held frame is held up for stall_ms
// between its reading and its drawing. Then one frame turned `first_step` degrees on.
std::vector<Frame> paused_log(double first_step, double stall_ms)
{
    std::vector<Frame> f;
    double t = 100;
    for (int k = 0; k < 6; ++k) {
        const double sleep_end = t + 10;
        t = sleep_end + 5 + (k == 4 ? stall_ms : 0);
        f.push_back({30.0, t, sleep_end});
    }
    f.push_back({30.0 + first_step, t + 15, t + 10});
    return f;
}

struct ResumeCase {
    const char* what;
    double first_step;  // degrees
    double stall_ms;
    bool without_jump;
};

TEST(CubeModel, FirstStepAfterAPauseIsJudgedAgainstTheTimeTheLogAllows)
{
    const double per_ms = kit::cube::kDegreesPerSecond / 1000.0;
    const ResumeCase cases[] = {
        {"a step of one frame", 15 * per_ms, 0, true},
        // Seen on a loaded machine: a 40 ms frame whose step was 68 ms of turning, the
        // frame before it held up between its clock reading and its drawing.
        {"a step lengthened by a frame held up 28 ms", 43 * per_ms, 28, true},
        {"the same step with no hold-up in the log", 43 * per_ms, 0, false},
        // 20 ms at most between the readings here; two readings of the stopwatch differ
        // by up to 2 ms more than the time between them.
        {"a step within the stopwatch's rounding of what the log allows", 21.9 * per_ms, 0, true},
        {"a step beyond it", 22.1 * per_ms, 0, false},
        {"a jump over the whole pause (six frames)", 90 * per_ms, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Resume r = kit::cube::resume_after(paused_log(c.first_step, c.stall_ms), 30.0);
        ASSERT_EQ(r.outcome, Resume::Outcome::resumed);
        EXPECT_NEAR(r.step_degrees, c.first_step, 1e-9);
        EXPECT_EQ(r.without_jump(), c.without_jump) << r.step_degrees << " degrees, at most " << r.longest_ms << " ms";
    }
}

TEST(CubeModel, ResumeTellsAHoldThatNeverEndsFromAnAngleNeverHeld)
{
    std::vector<Frame> held;
    for (int k = 0; k < 6; ++k) held.push_back({30.0, 100.0 + 15 * k, 95.0 + 15 * k});
    EXPECT_EQ(kit::cube::resume_after(held, 30.0).outcome, Resume::Outcome::not_resumed);
    EXPECT_EQ(kit::cube::resume_after(held, 45.0).outcome, Resume::Outcome::held_not_found);
}

}  // namespace
