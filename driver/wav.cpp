/*
 * Turns a function of time into interleaved PCM bytes, wraps them in a RIFF WAVE header, and goes
 * back from such a file or from raw frames to mono doubles. Writing runs from synthesize through
 * wav_bytes to write_wav; reading runs from parse_wav to to_signal, which averages the channels
 * through Pcm::sample.
 */
#include "wav.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "whole_files.h"

namespace kit {

namespace {

// Low byte first whatever the host's byte order: 0x1234 is appended as 34 12.
void put16(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, unsigned long v)
{
    put16(out, static_cast<unsigned>(v & 0xffff));
    put16(out, static_cast<unsigned>((v >> 16) & 0xffff));
}

// The casts to unsigned char keep bytes of 0x80 and above from being sign-extended. The caller
// makes sure that two bytes exist at `at`.
unsigned get16(const std::string& in, size_t at)
{
    return static_cast<unsigned char>(in[at]) | static_cast<unsigned>(static_cast<unsigned char>(in[at + 1])) << 8;
}

unsigned long get32(const std::string& in, size_t at)
{
    return get16(in, at) | static_cast<unsigned long>(get16(in, at + 2)) << 16;
}

}  // namespace

// Channels are interleaved within a frame. The index is not checked, so `frame` must be below
// frames() and `channel` below format.channels.
double Pcm::sample(size_t frame, int channel) const
{
    const size_t at = frame * static_cast<size_t>(format.frame_bytes()) +
                      static_cast<size_t>(channel) * static_cast<size_t>(format.bits / 8);
    if (format.bits == 8) return (static_cast<unsigned char>(data[at]) - 128) / 128.0;
    const unsigned char a = static_cast<unsigned char>(data[at]);
    const unsigned char b = static_cast<unsigned char>(data[at + 1]);
    // The cast to int16_t brings the sign back: big-endian bytes ff fe join to 0xfffe, which
    // becomes -2 and not 65534.
    const int v = format.big_endian ? static_cast<int16_t>(a << 8 | b) : static_cast<int16_t>(b << 8 | a);
    return v / 32768.0;
}

Pcm synthesize(const PcmFormat& format, double seconds, const std::function<double(double)>& signal)
{
    if (format.bits != 8 && format.bits != 16) throw std::invalid_argument("synthesize: 8 or 16 bits only");
    Pcm pcm{format, {}};
    const auto frames = static_cast<size_t>(std::lround(seconds * format.rate));
    pcm.data.reserve(frames * static_cast<size_t>(format.frame_bytes()));
    for (size_t i = 0; i < frames; ++i) {
        // Clamped before scaling, so a signal beyond full scale flattens instead of wrapping round
        // to the other sign.
        const double v = std::fmax(-1.0, std::fmin(1.0, signal(static_cast<double>(i) / format.rate)));
        for (int c = 0; c < format.channels; ++c) {
            if (format.bits == 8) {
                // Unsigned samples centre on 128: v of -1, 0 and 1 gives 1, 128 and 255.
                pcm.data += static_cast<char>(static_cast<unsigned char>(std::lround(128 + v * 127)));
            } else {
                // Scaling by 32767 keeps +1 within int16_t. A v of 0.5 gives 16383.5, rounded to
                // 16384, which sample() reads back as 0.5.
                const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767)));
                const char hi = static_cast<char>(s >> 8), lo = static_cast<char>(s & 0xff);
                pcm.data += format.big_endian ? hi : lo;
                pcm.data += format.big_endian ? lo : hi;
            }
        }
    }
    return pcm;
}

Pcm tone(const PcmFormat& format, double seconds, double hz, double amplitude)
{
    return synthesize(format, seconds, [=](double t) { return amplitude * std::sin(2 * M_PI * hz * t); });
}

std::string wav_bytes(const Pcm& pcm)
{
    Pcm le = pcm;
    if (pcm.format.bits == 16 && pcm.format.big_endian) {
        for (size_t i = 0; i + 1 < le.data.size(); i += 2) std::swap(le.data[i], le.data[i + 1]);
    }
    const auto& f = pcm.format;
    std::string out = "RIFF";
    // The size counts what follows this field: 4 bytes of "WAVE", 24 of fmt chunk, 8 of data chunk
    // header, then the samples.
    put32(out, 36 + le.data.size());
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, static_cast<unsigned>(f.channels));
    put32(out, static_cast<unsigned long>(f.rate));
    put32(out, static_cast<unsigned long>(f.rate) * static_cast<unsigned long>(f.frame_bytes()));
    put16(out, static_cast<unsigned>(f.frame_bytes()));
    put16(out, static_cast<unsigned>(f.bits));
    out += "data";
    put32(out, le.data.size());
    out += le.data;
    return out;
}

void write_wav(const std::string& path, const Pcm& pcm) { write_file_whole(path, wav_bytes(pcm)); }

Pcm parse_wav(const std::string& bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a RIFF WAVE file");
    Pcm pcm;
    bool have_format = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = get32(bytes, at + 4);
        const size_t body = at + 8;
        // Checked before the body is touched, so that the reads below stay inside `bytes`.
        if (body + size > bytes.size()) throw std::runtime_error("chunk '" + id + "' runs past the end");
        if (id == "fmt ") {
            if (size < 16 || get16(bytes, body) != 1) throw std::runtime_error("not PCM");
            pcm.format.channels = static_cast<int>(get16(bytes, body + 2));
            pcm.format.rate = static_cast<int>(get32(bytes, body + 4));
            pcm.format.bits = static_cast<int>(get16(bytes, body + 14));
            pcm.format.big_endian = false;
            have_format = true;
        } else if (id == "data") {
            if (!have_format) throw std::runtime_error("data before fmt");
            pcm.data = bytes.substr(body, size);
            return pcm;
        }
        // Chunks start at even offsets: a body of 5 bytes has a pad byte after it, so 6 are
        // skipped.
        at = body + size + (size & 1);
    }
    throw std::runtime_error("no data chunk");
}

Signal to_signal(const Pcm& pcm)
{
    Signal s{pcm.format.rate, {}};
    // frames() rounds down, so a partial frame at the end of a raw stream is dropped.
    const size_t n = pcm.frames();
    s.samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int c = 0; c < pcm.format.channels; ++c) sum += pcm.sample(i, c);
        s.samples[i] = sum / pcm.format.channels;
    }
    return s;
}

Signal to_signal(const std::string& raw, const PcmFormat& format)
{
    return to_signal(Pcm{format, raw});
}

}  // namespace kit
