// RIFF WAVE files and raw PCM streams: synthesising a
// PCM file (8 or 16 bits, any rate and channel count), writing it, reading one back,
// and decoding raw device streams (a disk driver's file, a recording) to samples.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kit {

struct PcmFormat {
    int rate = 22050;         // frames per second
    int channels = 1;
    int bits = 16;            // 8 (unsigned) or 16 (signed)
    bool big_endian = false;  // for 16-bit samples; a WAV file is always little-endian
    int frame_bytes() const { return channels * bits / 8; }
};

// Sample data in a PCM format: `data` holds the frames exactly as they are stored.
struct Pcm {
    PcmFormat format;
    std::string data;
    size_t frames() const { return data.size() / static_cast<size_t>(format.frame_bytes()); }
    double seconds() const { return static_cast<double>(frames()) / format.rate; }
    // One sample scaled to -1..1.
    double sample(size_t frame, int channel) const;
};

// A mono signal of doubles in -1..1 at a rate: what the analysis works on.
struct Signal {
    int rate = 0;
    std::vector<double> samples;
    double seconds() const { return rate ? static_cast<double>(samples.size()) / rate : 0.0; }
};

// `seconds` of `format`, every channel carrying signal(t) (t in seconds, result in -1..1).
Pcm synthesize(const PcmFormat& format, double seconds, const std::function<double(double)>& signal);
// A sine tone of `amplitude` (0..1) at `hz`.
Pcm tone(const PcmFormat& format, double seconds, double hz, double amplitude = 0.5);

// The bytes of a canonical RIFF WAVE file holding `pcm` (16-bit data is written little-endian).
std::string wav_bytes(const Pcm& pcm);
// Writes it whole or not at all (whole_files.h); throws saying why it cannot.
void write_wav(const std::string& path, const Pcm& pcm);
// Parses a PCM RIFF WAVE file (fmt and data chunks; other chunks skipped). Throws on
// anything else.
Pcm parse_wav(const std::string& bytes);

// Raw frames to a mono signal: the mean of the channels.
Signal to_signal(const Pcm& pcm);
Signal to_signal(const std::string& raw, const PcmFormat& format);

}  // namespace kit
