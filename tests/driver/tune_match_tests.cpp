// The comparison of a recording with a sound file, on synthetic recordings whose faults
// are known: the file delayed and quieter (a match, also after a click), cut short, with
// a hole, after another sound, and another tune altogether.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "tune_match.h"

namespace test_support {
using namespace kit;
namespace {

// A melody of four 0.25 s notes, each decaying, like the kit's tune.
double melody(double t)
{
    const double hz[] = {440, 554, 659, 880};
    if (t < 0 || t >= 1.0) return 0;
    const int step = static_cast<int>(t / 0.25);
    const double in = t - step * 0.25;
    return 0.4 * std::exp(-in * 4) * std::sin(2 * M_PI * hz[step] * in);
}

Signal make(int rate, double seconds, double (*f)(double))
{
    Signal s;
    s.rate = rate;
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) s.samples.push_back(f(static_cast<double>(i) / rate));
    return s;
}

struct Case {
    const char* name;
    double (*recorded)(double);  // the recording at 22050 Hz over 2 s
    bool whole, same_shape;
};

const Case kCases[] = {
    {"delayed and quieter", [](double t) { return 0.8 * melody(t - 0.4137); }, true, true},
    // The missing end also lowers the correlation over the file's length.
    {"cut short", [](double t) { return t < 1.1 ? melody(t - 0.4) : 0.0; }, false, false},
    {"with a 60 ms hole", [](double t) { return t > 0.9 && t < 0.96 ? 0.0 : melody(t - 0.4); }, false, true},
    {"another tune", [](double t) { return 0.4 * std::sin(2 * M_PI * 300 * t) * (t > 0.4 && t < 1.4); }, true, false},
    // A sound server's click as the stream starts (11 ms at full scale, 0.3 s before the
    // tune) is not the tune's start; 100 ms of another sound before it is extra sound.
    {"after a click", [](double t) { return t >= 0.1 && t < 0.111 ? -1.0 : 0.8 * melody(t - 0.4137); }, true, true},
    {"after 100 ms of another sound",
     [](double t) { return t >= 0.2 && t < 0.3 ? 0.4 * std::sin(2 * M_PI * 1000 * t) : 0.8 * melody(t - 0.4137); }, false,
     false},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TuneMatchCases : public ::testing::TestWithParam<Case> {};

TEST_P(TuneMatchCases, JudgesTheRecording)
{
    const Signal file = make(44100, 1.0, melody);  // the file's rate differs from the recording's
    const TuneMatch m = match_tune(make(22050, 2.0, GetParam().recorded), file);
    ASSERT_TRUE(m.found);
    EXPECT_EQ(m.whole(), GetParam().whole) << m.describe();
    EXPECT_EQ(m.same_shape(), GetParam().same_shape) << m.describe();
    if (GetParam().whole && GetParam().same_shape) {
        EXPECT_NEAR(m.offset_s, 0.4137, 1.0 / 22050) << m.describe();
        EXPECT_NEAR(m.gain, 0.8, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TuneMatchCases, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) {
                             std::string n = param_info.param.name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Heard through a room: delayed by up to a second or more, quieter, with noise over it
// (a fixed pseudo-random noise, so the cases are the same on every run).
double noise(double t)
{
    auto x = static_cast<unsigned>(t * 22050 + 0.5) * 2654435761u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return (static_cast<double>(x % 20001) / 10000.0 - 1.0) * 0.1;
}

struct RoomCase {
    const char* name;
    double (*recorded)(double);  // at 22050 Hz over 3 s
    bool heard;
    double offset_s;
};

const RoomCase kRoomCases[] = {
    {"delayed, quieter, noisy", [](double t) { return 0.3 * melody(t - 1.2345) + noise(t); }, true, 1.2345},
    {"noise alone", [](double t) { return noise(t); }, false, 0},
    {"silence", [](double) { return 0.0; }, false, 0},
    {"another tune with noise", [](double t) { return 0.3 * std::sin(2 * M_PI * 300 * t) * (t > 1 && t < 2) + noise(t); },
     false, 0},
};

TEST(TuneMatch, HearsTheTuneThroughARoom)
{
    const Signal file = make(44100, 1.0, melody);
    for (const RoomCase& c : kRoomCases) {
        const TuneMatch m = hear_tune(make(22050, 3.0, c.recorded), file);
        EXPECT_EQ(m.heard(), c.heard) << c.name << ": " << m.describe();
        if (c.heard) {
            EXPECT_NEAR(m.offset_s, c.offset_s, 1.0 / 22050) << c.name;
        }
    }
}

// A dropout, as when the stream runs dry: where it starts on the file's time line and how
// long it lasts, said first in the description; none in a whole recording or one that
// is only quieter for a while.
TEST(TuneMatch, SaysWhereADropoutIsAndHowLongItLasts)
{
    const Signal file = make(44100, 1.0, melody);
    const struct {
        const char* name;
        double (*recorded)(double);  // the file 0.4 s into the recording, at 0.8 of its level
        double at, seconds;          // the dropout on the file's time line; 0 s: none
        int holes = 1;               // of which it is the longest
    } cases[] = {
        {"whole", [](double t) { return 0.8 * melody(t - 0.4); }, 0, 0},
        {"46 ms missing at 0.3 s", [](double t) { return t >= 0.7 && t < 0.746 ? 0.0 : 0.8 * melody(t - 0.4); }, 0.3, 0.046},
        {"200 ms missing at 0.55 s", [](double t) { return t >= 0.95 && t < 1.15 ? 0.0 : 0.8 * melody(t - 0.4); }, 0.55, 0.2},
        {"at 0.6 of the level for 100 ms",
         [](double t) { return (t >= 0.8 && t < 0.9 ? 0.48 : 0.8) * melody(t - 0.4); }, 0, 0},
        // The stream ran dry for a moment and went on: too short a gap for a hole, but the
        // rest of the tune is out of line by as much.
        {"20 ms of silence at 0.3 s, the rest late",
         [](double t) { return t >= 0.7 && t < 0.72 ? 0.0 : 0.8 * melody(t - (t < 0.7 ? 0.4 : 0.42)); }, 0.3, 0.02},
        {"10 ms skipped at 0.55 s", [](double t) { return 0.8 * melody(t - (t < 0.95 ? 0.4 : 0.39)); }, 0.55, 0.01},
        {"3 ms of silence at 0.8 s, the rest late",
         [](double t) { return t >= 1.2 && t < 1.203 ? 0.0 : 0.8 * melody(t - (t < 1.2 ? 0.4 : 0.403)); }, 0.8, 0.003},
        // It ran dry within the first 0.3 s, before the lag the tune starts at can be
        // measured over a whole stretch: the rest of the tune, out of line, is most of it.
        {"15 ms of silence at 0.1 s, the rest late",
         [](double t) { return t >= 0.5 && t < 0.515 ? 0.0 : 0.8 * melody(t - (t < 0.5 ? 0.4 : 0.415)); }, 0.1, 0.015},
        {"10 ms skipped at 0.15 s", [](double t) { return 0.8 * melody(t - (t < 0.55 ? 0.4 : 0.39)); }, 0.15, 0.01},
        // Again and again, each time going on late.
        {"10 ms and 15 ms of silence at 0.3 and 0.6 s, the rest late each time",
         [](double t) {
             const double lag = t < 0.7 ? 0.4 : t < 1.01 ? 0.41 : 0.425;
             return (t >= 0.7 && t < 0.71) || (t >= 1.01 && t < 1.025) ? 0.0 : 0.8 * melody(t - lag);
         },
         0.6, 0.015, 2},
        // A stream's start cut short is no dropout: the sound's duration answers for it.
        {"the first 15 ms missing", [](double t) { return t < 0.415 ? 0.0 : 0.8 * melody(t - 0.4); }, 0, 0},
        // It ran dry again and again, each time too briefly for a window to see.
        {"10 ms and 15 ms missing at 0.2 and 0.45 s",
         [](double t) { return (t >= 0.6 && t < 0.61) || (t >= 0.85 && t < 0.865) ? 0.0 : 0.8 * melody(t - 0.4); }, 0.45,
         0.015, 2},
        {"5 ms missing at 0.3 s, too short to count", [](double t) { return t >= 0.7 && t < 0.705 ? 0.0 : 0.8 * melody(t - 0.4); },
         0, 0},
    };
    for (const auto& c : cases) {
        const TuneMatch m = match_tune(make(22050, 2.0, c.recorded), file);
        ASSERT_TRUE(m.found) << c.name;
        EXPECT_EQ(m.dropped_out(), c.seconds > 0) << c.name << ": " << m.describe();
        if (c.seconds == 0) continue;
        EXPECT_FALSE(m.whole()) << c.name;
        // Frames only partly in a hole still hold sound: the measure is 5 ms short at most;
        // a slip's length is the change of lag, to the sample.
        EXPECT_NEAR(m.dropout_at_s, c.at, 0.0051) << c.name << ": " << m.describe();
        EXPECT_GE(m.dropout_s, c.seconds - 0.0051) << c.name << ": " << m.describe();
        EXPECT_LE(m.dropout_s, c.seconds + 0.0001) << c.name << ": " << m.describe();
        EXPECT_EQ(m.dropouts, c.holes) << c.name << ": " << m.describe();
        EXPECT_EQ(m.describe().rfind("a dropout at ", 0), 0u) << m.describe();
    }
}

// On a sound server whose volume is the person's, the tune is judged by its shape at any
// level above the floor, and the level is given; below it (a muted sink's silence), nothing
// is judged. The level-bound comparison loses a quiet recording's soft ends (the kit's
// tune at 0.09, a sink at 40 % whose monitor carries its volume; this melody at 0.02),
// which is why it is not used there.
TEST(TuneMatch, AtAnyLevelJudgesTheShapeAboveTheFloor)
{
    const Signal file = make(44100, 1.0, melody);
    constexpr double kFloor = 0.0005;
    struct Level {
        double level;
        bool judged;
    };
    for (const Level& l : {Level{1.0, true}, Level{0.09, true}, Level{0.01, true}, Level{0.002, true},
                           Level{0.0002, false}, Level{0.0, false}}) {
        SCOPED_TRACE(l.level);
        Signal recorded = make(22050, 2.0, [](double t) { return melody(t - 0.4137); });
        for (double& v : recorded.samples) v = std::round(v * l.level * 32767) / 32767;  // a 16-bit recording
        const TuneMatch m = match_tune_at_any_level(recorded, file, kFloor);
        EXPECT_EQ(m.passed(), l.judged) << m.describe();
        EXPECT_EQ(m.below_floor, !l.judged) << m.describe();
        if (l.judged) {
            EXPECT_NEAR(m.gain, l.level, l.level * 0.05) << m.describe();
        }
    }
    Signal quiet = make(22050, 2.0, [](double t) { return 0.02 * melody(t - 0.4137); });
    EXPECT_FALSE(match_tune(quiet, file).whole());
    // The shape's faults stay faults at a low level: a hole, a cut.
    Signal holed = make(22050, 2.0, [](double t) { return t > 0.9 && t < 0.96 ? 0.0 : 0.05 * melody(t - 0.4); });
    EXPECT_FALSE(match_tune_at_any_level(holed, file, kFloor).whole());
    Signal cut = make(22050, 2.0, [](double t) { return t < 1.1 ? 0.05 * melody(t - 0.4) : 0.0; });
    EXPECT_FALSE(match_tune_at_any_level(cut, file, kFloor).passed());
}

TEST(TuneMatch, SilenceIsNotFound)
{
    const TuneMatch m = match_tune(make(22050, 1.0, [](double) { return 0.0; }), make(22050, 1.0, melody));
    EXPECT_FALSE(m.found);
    EXPECT_FALSE(m.passed());
}

}  // namespace
}  // namespace test_support
