// What cube_demo should show and how fast it should turn, worked out independently of
// the program: a model of the colour cube projected the way its fixed pipeline does
// (60 degree field of view, the cube 5 units away, turned about the vertical axis), so
// that a frame read back from the screen can be checked at any recorded angle; and the
// turn rate measured from the angle of each frame that the probe library recorded.
// The tests and kit-check share these checks.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "probe_log.h"

namespace kit::cube {

constexpr int kWidth = 640;                  // window, pixels
constexpr int kHeight = 480;
constexpr double kDegreesPerSecond = 96.0;   // one revolution every 3.75 s
constexpr double kRateTolerance = 0.005;     // relative, for the measured turn rate
constexpr int kColourTolerance = 24;         // per channel, for a sampled face colour
constexpr double kClockRoundingMs = 2;       // a difference of two stopwatch readings, against the time between them

struct Vec3 { double x, y, z; };

// A model point turned by `degrees` about the vertical axis and moved 5 units away,
// in eye coordinates.
Vec3 turned(const Vec3& p, double degrees);
// The window pixel (x right, y down) of an eye-space point.
std::pair<double, double> project(const Vec3& e);

// A point well inside a face that faces the viewer, with the colour smooth shading
// gives it (the barycentric blend of its triangle's corner colours).
struct Sample {
    std::string where;
    int x, y;
    Rgb expected;
};
std::vector<Sample> expected_samples(double degrees);

// Compares a frame with the model at `degrees`: one line per sample whose colour is
// off, and per background point that is not black; empty when the frame matches.
std::string mismatches(const Image& frame, double degrees);

// One drawn frame: the angle it was drawn at and when (the probe's timestamp of its
// glRotatef call, which follows the frame's stopwatch call directly).
struct Frame {
    double angle;
    double t_ms;         // when it was drawn (its glRotatef), by the probe's clock
    // The earliest the frame's stopwatch reading can have been taken: the end of the
    // sleep before it (the frame before it, when no sleep was recorded). The reading
    // lies between this and t_ms.
    double earliest_ms;
};
std::vector<Frame> frames(const ProbeLog& probe);
// The angle of the last frame that was presented (the glRotatef before the last
// recorded swap), or nothing before the first swap.
std::optional<double> presented_angle(const ProbeLog& probe);

// The step from one frame's angle to the next, brought back across 360.
double step(double from, double to);

// The turn over frames[begin..]: the sum of the steps between successive frames, over
// the time between the stopwatch readings that bracket them. Needs begin >= 1 and at
// least two frames after it.
struct TurnRate {
    double degrees = 0;
    double seconds = 0;            // between the frames' timestamps nearest the stopwatch readings
    double frames_per_second = 0;
    // The stopwatch readings that the turn is measured between are known only to lie
    // between a frame's earliest_ms and t_ms (and to the stopwatch's rounding): the rate
    // lies between these two. A frame held up between its reading and its drawing, as
    // happens on a loaded machine, widens them.
    double min_per_second = 0, max_per_second = 0;
    double per_second() const { return seconds > 0 ? degrees / seconds : 0; }
    // Whether some timing consistent with the recorded timestamps gives the rate within
    // `tolerance` (relative) of 96 degrees per second.
    bool within_tolerance(double tolerance = kRateTolerance) const;
};
TurnRate turn_rate(const std::vector<Frame>& f, size_t begin);

// The first step after a pause held at `held` degrees: how far the cube moved on
// resuming, against the most the time between the two frames' stopwatch readings
// allows. Each reading lies between its frame's earliest_ms and t_ms, so that time is at
// most the later frame's t_ms less the earlier one's earliest_ms (and the stopwatch's
// rounding): a frame held up on a loaded machine widens the bound by just as much as it
// lengthens the step, while a jump covers the whole pause, hundreds of milliseconds.
struct Resume {
    enum class Outcome { held_not_found, not_resumed, resumed } outcome = Outcome::held_not_found;
    double step_degrees = 0;
    double longest_ms = 0;  // the longest the step can have been timed over
    double allowed_degrees() const { return kDegreesPerSecond * (longest_ms + kClockRoundingMs) / 1000.0; }
    bool without_jump() const { return outcome == Outcome::resumed && step_degrees <= allowed_degrees(); }
};
Resume resume_after(const std::vector<Frame>& f, double held);

}  // namespace kit::cube
