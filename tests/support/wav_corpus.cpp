/*
 * Builds a set of WAV files in memory, a few well-formed and the others broken in a chosen way,
 * and puts them on disk one at a time. One computed sine tone is encoded as PCM, float, companded
 * or ADPCM data, and the chunk builders wrap it in headers whose sizes and counts a caller can
 * override. wav_corpus gathers the results as named byte strings, with a directory and a link to a
 * device beside them; place_corpus_file then creates an entry at a path. Nothing is random, so the
 * same bytes come out on every call.
 */
#include "wav_corpus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "wav.h"

namespace test_support {
using namespace kit;
namespace {

constexpr int kRate = 22050;         // Hz, of every well-formed entry
constexpr double kSeconds = 0.3;     // length of the well-formed entries' sound

// ---- Little-endian fields and chunks -------------------------------------------------

std::string le16(unsigned v)
{
    // Bits above the low 16 are dropped, so 0x11234 is written as 34 12. Signed samples are cast
    // to uint16_t by the callers: -2 becomes 0xfffe and is written as fe ff.
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}
std::string le32(uint32_t v)
{
    return le16(v & 0xffff) + le16(v >> 16);
}

// A chunk: id, size (`declared` unless it is -1: then the body's length), body and the
// pad byte an odd body needs (unless `pad` is false).
std::string chunk(const std::string& id, const std::string& body, int64_t declared = -1, bool pad = true)
{
    // `declared` is 64 bits wide so that a size of 0xffffffff stays distinct from -1, the mark for
    // the true length; the cast then narrows it to the 32-bit field.
    std::string out = id + le32(static_cast<uint32_t>(declared < 0 ? static_cast<int64_t>(body.size()) : declared)) + body;
    // The pad depends on the real body, not on the declared size, and the size field leaves it
    // out: a body of 1001 bytes declares 1001 and takes up 1002.
    if (pad && body.size() % 2) out += '\0';
    return out;
}
// A RIFF WAVE file around `chunks`; its size field is right unless `declared` is given.
std::string riff(const std::string& chunks, int64_t declared = -1)
{
    // The size covers the form name and the chunks but not the eight bytes before them: for the
    // control file 4 + 24 + 8 + 13230 = 13266, in a file of 13274 bytes.
    return "RIFF" + le32(static_cast<uint32_t>(declared < 0 ? static_cast<int64_t>(4 + chunks.size()) : declared)) +
           "WAVE" + chunks;
}

// The defaults describe a consistent mono 16-bit format, so fmt({}) is the good format wherever an
// entry breaks something else. Fields are not checked against one another, which lets an entry
// declare a contradiction.
struct Fmt {
    unsigned tag = 1;  // 1 PCM, 2 MS ADPCM, 3 IEEE float, 6 A-law, 7 mu-law, 0x11 IMA ADPCM
    unsigned channels = 1;
    uint32_t rate = kRate;
    unsigned bits = 16;
    int64_t block_align = -1;  // -1: channels * bits / 8
    std::string extra;         // after the 16 common bytes (its own size field included)
};
Fmt wave_format(unsigned tag, unsigned channels, uint32_t rate, unsigned bits, int64_t block_align = -1)
{
    return {tag, channels, rate, bits, block_align, {}};
}
std::string fmt_body(const Fmt& f)
{
    // The division drops fractions (1 * 12 / 8 gives 1), so the 12-bit entry passes an alignment
    // of its own. An explicit 0 is kept, since just a negative value asks for the calculation.
    const unsigned align = f.block_align < 0 ? f.channels * f.bits / 8 : static_cast<unsigned>(f.block_align);
    // The byte rate is unsigned 32-bit arithmetic and wraps instead of failing: 0xffffffff Hz at 2
    // bytes a frame gives 0xfffffffe. The default format gives 22050 * 2 = 44100.
    return le16(f.tag) + le16(f.channels) + le32(f.rate) + le32(f.rate * align) + le16(align) + le16(f.bits) + f.extra;
}
std::string fmt(const Fmt& f)
{
    return chunk("fmt ", fmt_body(f));
}

// ---- Sample data ---------------------------------------------------------------------

double tone_at(size_t frame)
{
    // Depends on the frame number alone, so a caller may go past tone_frames(), as the ADPCM
    // encoders do to fill their last block.
    return kCorpusToneAmplitude * std::sin(2 * M_PI * kCorpusToneHz * static_cast<double>(frame) / kRate);
}
size_t tone_frames()
{
    // 0.3 s at 22050 Hz is 6615 frames, or 13230 bytes of mono 16-bit samples. The description of
    // DataSizeLargerThanFile quotes that byte count, so it has to follow a change of rate or
    // length.
    return static_cast<size_t>(kSeconds * kRate);
}
int16_t s16(double v)
{
    // Both signs scale by 32767, so -1.0 gives -32767. The clamp comes first because a larger
    // value would not fit the narrowing cast.
    return static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
}

// The tone as PCM of `bits` (8 unsigned, 16/24/32 signed) or 32/64-bit floats.
std::string tone_data(unsigned channels, unsigned bits, bool floating = false)
{
    std::string out;
    for (size_t i = 0; i < tone_frames(); ++i) {
        const double v = tone_at(i);
        for (unsigned c = 0; c < channels; ++c) {
            if (floating && bits == 32) {
                const float x = static_cast<float>(v);
                uint32_t u = 0;
                static_assert(sizeof u == sizeof x);
                // The float's bits are copied into an integer and written through le32, so the
                // file is little-endian whatever the machine's own byte order.
                std::memcpy(&u, &x, sizeof u);
                out += le32(u);
            } else if (floating) {
                uint64_t u = 0;
                std::memcpy(&u, &v, sizeof u);
                // The low word goes first, which together with le32 makes all eight bytes
                // little-endian.
                out += le32(static_cast<uint32_t>(u)) + le32(static_cast<uint32_t>(u >> 32));
            } else if (bits == 8) {
                // 8-bit samples are unsigned around 128: silence is 128, and -1 and 1 would give 1
                // and 255.
                out += static_cast<char>(std::lround(128 + v * 127));
            } else {
                // The value is scaled to 32 bits once and cut down for narrower formats. For v =
                // 0.5 it is 0x40000000, stored as 00 00 00 40; 16 bits keep the last two bytes, 00
                // 40, and 24 bits the last three.
                const auto full = static_cast<int64_t>(std::llround(v * 2147483647.0));
                const auto u = static_cast<uint32_t>(full);
                const std::string all = le32(u);
                out += all.substr(4 - bits / 8);  // the most significant bytes
            }
        }
    }
    return out;
}

// G.711 mu-law and A-law, from the segment tables of the recommendation.
char mu_law(int16_t sample)
{
    constexpr int kBias = 0x84, kClip = 32635;
    // Widened to int before the sign is dropped, since 32768, the magnitude of -32768, does not
    // fit an int16_t.
    int s = sample;
    const int sign = s < 0 ? 0x80 : 0;
    if (s < 0) s = -s;
    // The clip plus the bias is 32767, so the sum stays within 15 bits. The bias also guarantees
    // that bit 7 or a higher one is set, so the search below finds a segment even for a sample of
    // 0.
    s = std::min(s, kClip) + kBias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (s >> (exponent + 3)) & 0x0f;
    // All bits are inverted at the end. Traced for 1000: 1000 + 132 = 1132, whose top bit 0x400
    // gives exponent 3; 1132 >> 6 is 17, so the mantissa is 1; 0x31 inverted is 0xce.
    return static_cast<char>(~(sign | exponent << 4 | mantissa));
}
char a_law(int16_t sample)
{
    int s = sample;
    const int sign = s >= 0 ? 0x80 : 0;
    // Negative samples are mirrored with one taken off, so -1 maps to magnitude 0 and -32768 to
    // 32767.
    if (s < 0) s = -s - 1;
    s = std::min(s, 32767) >> 3;  // 13-bit magnitude
    int exponent = 0, mantissa = 0;
    if (s < 32) {
        mantissa = s >> 1;
    } else {
        // From 32 up, the exponent rises until the magnitude is below 64 << (exponent - 1). For
        // 1000 the magnitude is 125, which passes 64 but not 128, so the exponent is 2 and the
        // mantissa (125 >> 2) & 15 = 15.
        exponent = 1;
        while (s >= (64 << (exponent - 1)) && exponent < 7) ++exponent;
        mantissa = (s >> exponent) & 0x0f;
    }
    // The XOR flips every other bit of the finished code: 1000 gives 0x80 | 0x20 | 0x0f = 0xaf,
    // which is stored as 0xfa.
    return static_cast<char>((sign | exponent << 4 | mantissa) ^ 0x55);
}
std::string companded(bool mu)
{
    std::string out;
    for (size_t i = 0; i < tone_frames(); ++i) out += mu ? mu_law(s16(tone_at(i))) : a_law(s16(tone_at(i)));
    return out;
}

// IMA ADPCM, mono: blocks of a 4-byte header (first sample, step index) and nibbles,
// low nibble first.
constexpr int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr unsigned kImaBlockAlign = 256;                           // bytes per mono block
constexpr unsigned kImaBlockSamples = (kImaBlockAlign - 4) * 2 + 1;  // 505

// Encodes whole blocks only, so the last one carries the tone past its nominal end: 6615 frames
// need 14 blocks of 505, and *samples_out is set to 7070. That count, not tone_frames(), belongs
// in the fact chunk.
std::string ima_blocks(size_t* samples_out)
{
    std::string out;
    size_t frame = 0;
    const size_t frames = tone_frames();
    while (frame < frames) {
        int predicted = s16(tone_at(frame++));
        // The block's first sample is stored in full in the header, so each block can be decoded
        // on its own; the remaining 504 samples are two to a byte, filling the 252 bytes left.
        int index = 20;
        out += le16(static_cast<uint16_t>(predicted)) + static_cast<char>(index) + '\0';
        unsigned char byte = 0;
        for (unsigned n = 0; n < kImaBlockSamples - 1; ++n) {
            const int target = s16(tone_at(frame++));
            const int step = kImaSteps[index];
            int diff = target - predicted;
            int code = 0;
            if (diff < 0) {
                code = 8;
                diff = -diff;
            }
            int delta = step >> 3;
            // Codes the difference bit by bit while delta gathers what a decoder will add. With
            // step 50 and a difference of 100, bit 4 leaves 50, bit 2 leaves 25 and bit 1 is set
            // too: code 7, delta 6 + 50 + 25 + 12 = 93.
            if (diff >= step) code |= 4, diff -= step, delta += step;
            if (diff >= step / 2) code |= 2, diff -= step / 2, delta += step >> 1;
            if (diff >= step / 4) code |= 1, delta += step >> 2;
            // The prediction moves by the coded delta, not to the target, so it stays equal to the
            // decoder's value and rounding errors do not pile up.
            predicted = std::clamp(predicted + ((code & 8) ? -delta : delta), -32768, 32767);
            // Large codes widen the step and small ones narrow it: after code 7 the index goes
            // from 20 to 28 and the step from 50 to 107. The clamp keeps the index within the 89
            // steps.
            index = std::clamp(index + kImaIndexStep[code & 7], 0, 88);
            if (n % 2 == 0) {
                byte = static_cast<unsigned char>(code);
            } else {
                out += static_cast<char>(byte | code << 4);
            }
        }
    }
    *samples_out = frame;
    return out;
}
std::string ima_fmt_extra(unsigned samples_per_block)
{
    // The leading 2 is the extension's own length: the one 16-bit field after it.
    return le16(2) + le16(samples_per_block);
}

// Microsoft ADPCM, mono: blocks of a 7-byte header (predictor, delta, two samples) and
// nibbles, high nibble first, with the seven standard coefficient pairs.
constexpr int kMsCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
constexpr int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
constexpr unsigned kMsBlockAlign = 256;                            // bytes per mono block
constexpr unsigned kMsBlockSamples = (kMsBlockAlign - 7) * 2 + 2;  // 500

// `predictor` picks a row of the coefficient table and must be below 7; it is not checked here.
// Blocks are always filled, so the 6615 frames take 14 blocks of 500, 7000 samples in all.
std::string ms_blocks(unsigned predictor)
{
    std::string out;
    size_t frame = 0;
    const size_t frames = tone_frames();
    const int c1 = kMsCoefficients[predictor][0], c2 = kMsCoefficients[predictor][1];
    while (frame < frames) {
        // The earlier frame goes to s2 and the later one to s1, yet the header stores s1 first.
        // Swapping either order would make a decoder start from the wrong history.
        int s2 = s16(tone_at(frame++));
        int s1 = s16(tone_at(frame++));
        int delta = 16;
        out += static_cast<char>(predictor) + le16(static_cast<uint16_t>(delta)) + le16(static_cast<uint16_t>(s1)) +
               le16(static_cast<uint16_t>(s2));
        unsigned char byte = 0;
        for (unsigned n = 0; n < kMsBlockSamples - 2; ++n) {
            const int target = s16(tone_at(frame++));
            // Coefficients are in 256ths: pair 0, (256, 0), predicts a repeat of the last sample.
            const int predicted = (s1 * c1 + s2 * c2) / 256;
            // The error in units of delta, rounded to the nearest and held to what a signed nibble
            // can carry.
            const int code = std::clamp(static_cast<int>(std::lround(static_cast<double>(target - predicted) / delta)), -8, 7);
            const int sample = std::clamp(predicted + code * delta, -32768, 32767);
            s2 = s1;
            s1 = sample;
            // The mask turns a negative code into its nibble, -1 into 15, to index the table. Code
            // 7 raises a delta of 16 to 614 * 16 / 256 = 38; code 0 would give 14, which the floor
            // of 16 holds up.
            delta = std::max(16, kMsAdapt[code & 0x0f] * delta / 256);
            if (n % 2 == 0) {
                byte = static_cast<unsigned char>((code & 0x0f) << 4);
            } else {
                out += static_cast<char>(byte | (code & 0x0f));
            }
        }
    }
    return out;
}
// The MS ADPCM fmt extension: its size, samples per block, and `count` coefficient
// pairs (the standard seven first, then zeros) with `declared` as their number.
std::string ms_fmt_extra(unsigned samples_per_block, unsigned declared = 7, unsigned count = 7)
{
    std::string coefficients;
    for (unsigned i = 0; i < count; ++i) {
        // min keeps the pointer inside the seven rows even for later pairs, whose values are then
        // replaced by zeros.
        const int* pair = kMsCoefficients[std::min(i, 6u)];
        coefficients += le16(static_cast<uint16_t>(i < 7 ? pair[0] : 0)) + le16(static_cast<uint16_t>(i < 7 ? pair[1] : 0));
    }
    // The length counts the pairs really written, whatever `declared` claims: seven pairs give 4 +
    // 28 = 32 bytes.
    return le16(static_cast<unsigned>(4 + coefficients.size())) + le16(samples_per_block) + le16(declared) + coefficients;
}

std::string fact(size_t samples)
{
    return chunk("fact", le32(static_cast<uint32_t>(samples)));
}

// ---- The files -----------------------------------------------------------------------

std::string good_pcm()
{
    return riff(fmt({}) + chunk("data", tone_data(1, 16)));
}

std::string ima_file(const Fmt& f, const std::string& blocks, size_t samples)
{
    return riff(chunk("fmt ", fmt_body(f)) + fact(samples) + chunk("data", blocks));
}
Fmt ima_fmt(unsigned samples_per_block = kImaBlockSamples, unsigned channels = 1, int64_t align = kImaBlockAlign)
{
    return {0x11, channels, kRate, 4, align, ima_fmt_extra(samples_per_block)};
}
Fmt ms_fmt(const std::string& extra, unsigned channels = 1, int64_t align = kMsBlockAlign)
{
    return {2, channels, kRate, 4, align, extra};
}
std::string ms_file(const Fmt& f, const std::string& blocks)
{
    // The fact chunk states the tone's 6615 frames, although the whole blocks hold 7000.
    return riff(chunk("fmt ", fmt_body(f)) + fact(tone_frames()) + chunk("data", blocks));
}

}  // namespace

std::vector<CorpusFile> wav_corpus()
{
    using K = CorpusFile::Kind;
    std::vector<CorpusFile> c;
    const auto add = [&c](std::string name, std::string fault, std::string bytes, bool tone = false) {
        c.push_back({std::move(name), std::move(fault), K::bytes, std::move(bytes), tone});
    };
    const std::string good = good_pcm();
    const std::string pcm16 = tone_data(1, 16);

    add("WellFormedPcm16", "nothing: a 22050 Hz mono 16-bit PCM file, the control case", good, true);

    // A header cut short at every field: the file ends just before each one.
    static const struct {
        const char* name;
        size_t at;
    } cuts[] = {{"Empty", 0},           {"InRiffId", 2},        {"BeforeRiffSize", 4}, {"BeforeWaveId", 8},
                {"BeforeFmtId", 12},    {"BeforeFmtSize", 16},  {"BeforeFormatTag", 20}, {"BeforeChannels", 22},
                {"BeforeRate", 24},     {"BeforeByteRate", 28}, {"BeforeBlockAlign", 32}, {"BeforeBits", 34},
                {"BeforeDataId", 36},   {"BeforeDataSize", 40}, {"BeforeSamples", 44},  {"InFirstFrame", 45}};
    // The offsets rely on the control file's fixed layout: 12 bytes of RIFF header, 24 of fmt
    // chunk and 8 of data header, so samples begin at 44. A cut at 45 leaves half of the first
    // 16-bit sample.
    for (const auto& cut : cuts)
        add(std::string("CutShort") + cut.name, "the file ends at byte " + std::to_string(cut.at) + " of the header",
            good.substr(0, cut.at));

    // Sizes that do not fit the file.
    add("RiffSizeLargerThanFile", "RIFF size 0x7fffffff in a file of a few kilobytes",
        riff(fmt({}) + chunk("data", pcm16), 0x7fffffff));
    add("RiffSizeNear4GiB", "RIFF size 0xfffffff8", riff(fmt({}) + chunk("data", pcm16), 0xfffffff8));
    add("RiffSizeZero", "RIFF size 0", riff(fmt({}) + chunk("data", pcm16), 0));
    add("DataSizeLargerThanFile", "data size 100000 with 13230 bytes of samples",
        riff(fmt({}) + chunk("data", pcm16, 100000)));
    add("DataSizeNear4GiB", "data size 0xfffffff0", riff(fmt({}) + chunk("data", pcm16, 0xfffffff0)));
    // The 44 header bytes are taken off so that the whole file is exactly 1024 bytes long.
    add("DataSizeAllOnesIn1KiB", "data size 0xffffffff in a one-kilobyte file",
        riff(fmt({}) + chunk("data", pcm16.substr(0, 1024 - 44), 0xffffffff)));
    add("FmtSizeNear4GiB", "fmt size 0xfffffff0", riff(chunk("fmt ", fmt_body({}), 0xfffffff0) + chunk("data", pcm16)));
    add("FmtSizeTooSmall", "fmt size 8: the chunk ends inside the format",
        riff(chunk("fmt ", fmt_body({}).substr(0, 8)) + chunk("data", pcm16)));
    // A stereo 16-bit frame is 4 bytes, so 1001 bytes are 250 frames and one byte over. chunk()
    // adds a pad byte, but the declared size stays 1001.
    add("DataNotWholeFrames", "16-bit stereo data of an odd number of bytes, the last frame cut short",
        riff(fmt(wave_format(1, 2, kRate, 16)) + chunk("data", tone_data(2, 16).substr(0, 1001))));

    // Formats that make no sense, or ask too much.
    add("ZeroChannels", "the format declares 0 channels", riff(fmt(wave_format(1, 0, kRate, 16, 2)) + chunk("data", pcm16)));
    add("ZeroRate", "the format declares a rate of 0 Hz", riff(fmt(wave_format(1, 1, 0, 16)) + chunk("data", pcm16)));
    add("RateAllOnes", "the format declares a rate of 0xffffffff Hz (negative as an int)",
        riff(fmt(wave_format(1, 1, 0xffffffff, 16)) + chunk("data", pcm16)));
    add("AbsurdRate", "the format declares a rate of 2147483647 Hz",
        riff(fmt(wave_format(1, 1, 0x7fffffff, 16)) + chunk("data", pcm16)));
    add("RateOneHertz", "the format declares a rate of 1 Hz", riff(fmt(wave_format(1, 1, 1, 16)) + chunk("data", pcm16.substr(0, 200))));
    add("EightChannels", "8 channels of 16-bit PCM", riff(fmt(wave_format(1, 8, kRate, 16)) + chunk("data", tone_data(8, 16).substr(0, 16000))));
    // The alignment is given as 2 because the calculated one, 131070, does not fit the 16-bit
    // field.
    add("ChannelsMax", "65535 channels", riff(fmt(wave_format(1, 65535, kRate, 16, 2)) + chunk("data", pcm16)));
    add("Channels256", "256 channels (0 in an 8-bit field)", riff(fmt(wave_format(1, 256, kRate, 16, 512)) + chunk("data", pcm16)));
    add("BitsZero", "0 bits per sample", riff(fmt(wave_format(1, 1, kRate, 0, 2)) + chunk("data", pcm16)));
    add("BitsTwelve", "12 bits per sample", riff(fmt(wave_format(1, 1, kRate, 12, 2)) + chunk("data", pcm16)));
    add("BlockAlignZero", "16-bit PCM with a block alignment of 0", riff(fmt(wave_format(1, 1, kRate, 16, 0)) + chunk("data", pcm16)));

    // Sample formats beyond 8 and 16 bits, and the compressed encodings.
    add("Pcm24", "24-bit PCM", riff(fmt(wave_format(1, 1, kRate, 24)) + chunk("data", tone_data(1, 24))), true);
    add("Pcm32", "32-bit PCM", riff(fmt(wave_format(1, 1, kRate, 32)) + chunk("data", tone_data(1, 32))), true);
    add("Float32", "32-bit IEEE float", riff(fmt(wave_format(3, 1, kRate, 32)) + fact(tone_frames()) + chunk("data", tone_data(1, 32, true))), true);
    add("Float64", "64-bit IEEE float", riff(fmt(wave_format(3, 1, kRate, 64)) + fact(tone_frames()) + chunk("data", tone_data(1, 64, true))));
    add("MuLaw", "G.711 mu-law, 8 bits", riff(fmt(wave_format(7, 1, kRate, 8)) + fact(tone_frames()) + chunk("data", companded(true))), true);
    add("ALaw", "G.711 A-law, 8 bits", riff(fmt(wave_format(6, 1, kRate, 8)) + fact(tone_frames()) + chunk("data", companded(false))), true);
    size_t ima_samples = 0;
    const std::string ima = ima_blocks(&ima_samples);
    add("ImaAdpcm", "IMA ADPCM, mono, 256-byte blocks", ima_file(ima_fmt(), ima, ima_samples), true);
    const std::string ms = ms_blocks(0);
    add("MsAdpcm", "Microsoft ADPCM, mono, 256-byte blocks", ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples)), ms), true);

    // ADPCM blocks with bad headers, and the known classes of ADPCM loader faults.
    std::string ima_bad_index = ima;
    // Byte 2 of a block header is the step index; the stride of one block changes it in each block
    // and leaves the nibbles alone.
    for (size_t at = 2; at < ima_bad_index.size(); at += kImaBlockAlign) ima_bad_index[at] = static_cast<char>(200);
    add("ImaStepIndexPastTable", "IMA ADPCM blocks whose step index is 200 (the table has 89)",
        ima_file(ima_fmt(), ima_bad_index, ima_samples));
    add("ImaSamplesPerBlockZero", "IMA ADPCM with 0 samples per block", ima_file(ima_fmt(0), ima, ima_samples));
    add("ImaSamplesPerBlockMax", "IMA ADPCM with 65535 samples per block", ima_file(ima_fmt(0xffff), ima, ima_samples));
    add("ImaBlockAlignTooSmall", "IMA ADPCM stereo with a block alignment of 2, less than its headers",
        ima_file(ima_fmt(kImaBlockSamples, 2, 2), ima, ima_samples));
    add("ImaBlockAlignZero", "IMA ADPCM with a block alignment of 0", ima_file(ima_fmt(kImaBlockSamples, 1, 0), ima, ima_samples));
    // Two whole blocks and 3 bytes of a third, 515 bytes in all, while the fact chunk still states
    // the full sample count.
    add("ImaLastBlockCutShort", "IMA ADPCM whose last block is cut short to 3 bytes, inside its header",
        ima_file(ima_fmt(), ima.substr(0, 2 * kImaBlockAlign + 3), ima_samples));
    add("ImaEightBits", "IMA ADPCM declaring 8 bits per sample", [&] {
        Fmt f = ima_fmt();
        f.bits = 8;
        return ima_file(f, ima, ima_samples);
    }());
    std::string ms_bad_predictor = ms;
    for (size_t at = 0; at < ms_bad_predictor.size(); at += kMsBlockAlign) ms_bad_predictor[at] = 7;
    add("MsPredictorPastCoefficients", "MS ADPCM blocks naming predictor 7 of 7 coefficient pairs",
        ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples)), ms_bad_predictor));
    std::string ms_predictor_255 = ms;
    for (size_t at = 0; at < ms_predictor_255.size(); at += kMsBlockAlign) ms_predictor_255[at] = static_cast<char>(255);
    add("MsPredictor255", "MS ADPCM blocks naming predictor 255", ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples)), ms_predictor_255));
    std::string ms_delta_zero = ms;
    // Bytes 1 and 2 of each block header hold the delta; both are cleared, and the predictor at
    // byte 0 stays.
    for (size_t at = 0; at < ms_delta_zero.size(); at += kMsBlockAlign) ms_delta_zero[at + 1] = ms_delta_zero[at + 2] = 0;
    add("MsDeltaZero", "MS ADPCM blocks with an initial delta of 0", ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples)), ms_delta_zero));
    add("MsSamplesPerBlockZero", "MS ADPCM with 0 samples per block", ms_file(ms_fmt(ms_fmt_extra(0)), ms));
    add("MsSamplesPerBlockMax", "MS ADPCM with 65535 samples per block", ms_file(ms_fmt(ms_fmt_extra(0xffff)), ms));
    add("MsBlockAlignTooSmall", "MS ADPCM stereo with a block alignment of 7, less than its two headers",
        ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples), 2, 7), ms));
    add("MsCoefficientCountZero", "MS ADPCM declaring 0 coefficient pairs", ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples, 0, 0)), ms));
    add("MsCoefficientCountOver256", "MS ADPCM declaring 257 coefficient pairs, all present",
        ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples, 257, 257)), ms));
    // The extension's length field matches the seven pairs present, so just the pair count is
    // false.
    add("MsCoefficientCountPastChunk", "MS ADPCM declaring 200 coefficient pairs in a chunk holding 7",
        ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples, 200, 7)), ms));
    add("MsLastBlockCutShort", "MS ADPCM whose last block is cut short to 5 bytes, inside its header",
        ms_file(ms_fmt(ms_fmt_extra(kMsBlockSamples)), ms.substr(0, 2 * kMsBlockAlign + 5)));

    // Chunks out of place, repeated, many, or unpadded.
    add("FmtAfterData", "the fmt chunk comes after the data chunk", riff(chunk("data", pcm16) + fmt({})));
    add("NoFmt", "no fmt chunk at all", riff(chunk("data", pcm16)));
    add("NoData", "no data chunk at all", riff(fmt({})));
    add("DuplicateFmt", "two fmt chunks: 22050 Hz mono 16-bit, then 8000 Hz stereo 8-bit",
        riff(fmt({}) + fmt(wave_format(1, 2, 8000, 8)) + chunk("data", pcm16)));
    add("DuplicateData", "two data chunks, the second a different length",
        riff(fmt({}) + chunk("data", pcm16) + chunk("data", pcm16.substr(0, 100))));
    {
        std::string many;
        // Each empty chunk is a bare 8-byte header, which puts 160000 bytes before the data chunk.
        for (int i = 0; i < 20000; ++i) many += chunk("junk", "");
        add("TwentyThousandEmptyChunks", "20000 empty unknown chunks between fmt and data",
            riff(fmt({}) + many + chunk("data", pcm16)));
    }
    // A reader that rounds the odd size up to 4 skips the d of the data chunk's id and is one byte
    // out from there on.
    add("OddChunkWithoutPad", "an unknown chunk of 3 bytes without its pad byte before the data chunk",
        riff(fmt({}) + chunk("odd ", "abc", -1, false) + chunk("data", pcm16)));
    add("UnknownChunkPastEnd", "an unknown chunk whose size runs past the end of the file, before data",
        riff(fmt({}) + chunk("junk", "abcd", 0x7ffffff0) + chunk("data", pcm16)));
    add("RifxBigEndian", "a big-endian RIFX header", "RIFX" + good.substr(4));
    add("NotWave", "a RIFF file of form AVI", "RIFF" + good.substr(4, 4) + "AVI " + good.substr(12));
    add("UnknownFormatTag", "format tag 0x1234", riff(fmt(wave_format(0x1234, 1, kRate, 16)) + chunk("data", pcm16)));
    add("ExtensibleWithoutExtension", "format tag 0xfffe (extensible) with a 16-byte fmt chunk",
        riff(fmt(wave_format(0xfffe, 1, kRate, 16)) + chunk("data", pcm16)));

    c.push_back({"Directory", "a directory named music_game.wav", K::directory, {}, false});
    c.push_back({"EndlessZeros", "a symbolic link to /dev/zero, which reads endless zero bytes", K::endless_zeros, {}, false});
    return c;
}

// The parent folder must exist. A bytes entry overwrites a file already at `path`, whereas mkdir
// and symlink refuse a name that is taken, so those two kinds need a free path.
void place_corpus_file(const CorpusFile& file, const std::string& path)
{
    switch (file.kind) {
    case CorpusFile::Kind::bytes: {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        // A failed open leaves the stream in a failed state and the write then does nothing, so
        // this one test reports that case too.
        if (!out) throw std::runtime_error("cannot write " + path);
        return;
    }
    case CorpusFile::Kind::directory:
        if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make the directory " + path);
        return;
    case CorpusFile::Kind::endless_zeros:
        if (symlink("/dev/zero", path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
        return;
    }
}

}  // namespace test_support
