// Writes the kit's default sound file: a short synthesised tune (a little melody of
// plucked notes over a soft bass), 44100 Hz 16-bit stereo, so that playing it needs a
// real conversion to the test's 22050 Hz mono big-endian device format.
//   make_music_wav <output.wav>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iterator>

#include "wav.h"

namespace {

constexpr int    kRate       = 44100;  // Hz
constexpr int    kChannels   = 2;      // stereo
constexpr int    kBits       = 16;     // signed, little-endian in the file
constexpr double kNoteS      = 0.25;   // seconds per melody step
constexpr double kVolume     = 0.35;   // peak level of the melody, full scale 1
constexpr double kBassVolume = 0.15;   // peak level of the bass

// The melody as semitones above A4 (440 Hz), one per step; a rest is -100.
constexpr int kMelody[] = {3, 7, 10, 15, 14, 10, 12, -100, 8, 12, 15, 19, 17, 15, 14, 15};
// One bass note per four steps, semitones above A2.
constexpr int kBass[] = {3, -1, 8, 10};

double pitch(int semitones_above, double base_hz)
{
    return base_hz * std::pow(2.0, semitones_above / 12.0);
}

// A plucked note: a quick attack, an exponential decay, a touch of the second harmonic.
double pluck(double hz, double t)
{
    const double envelope = std::fmin(1.0, t / 0.005) * std::exp(-t * 6.0);
    return envelope * (std::sin(2 * M_PI * hz * t) + 0.3 * std::sin(4 * M_PI * hz * t)) / 1.3;
}

double tune(double t)
{
    constexpr int steps = sizeof kMelody / sizeof kMelody[0];
    const int step = static_cast<int>(t / kNoteS);
    if (step >= steps) return 0;
    const double in_step = t - step * kNoteS;
    double v = 0;
    if (kMelody[step] > -100) v += kVolume * pluck(pitch(kMelody[step], 440.0), in_step);
    const int bar = step / 4;
    const double in_bar = t - bar * 4 * kNoteS;
    v += kBassVolume * std::sin(2 * M_PI * pitch(kBass[bar], 110.0) * in_bar) * std::exp(-in_bar * 1.5);
    // Fade the last step out so the tune ends without a click.
    if (step == steps - 1) v *= 1.0 - in_step / kNoteS;
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
        return 2;
    }
    try {
        constexpr double seconds = static_cast<double>(std::size(kMelody)) * kNoteS;
        kit::write_wav(argv[1], kit::synthesize({kRate, kChannels, kBits, false}, seconds, tune));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_music_wav: %s\n", e.what());
        return 1;
    }
    return 0;
}
