// Loading "music_game.wav" and converting it for the device: the media library's loader
// reads the file, its converter rewrites the samples in place in a buffer with the room
// the converter asks for, and only the bytes it produced are kept as playable.
#include "sound_data.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "playback.h"

namespace {

// The room the conversion needs, bytes times len_mult, computed without wrapping. False
// when it is more than the converter's int lengths can describe.
bool conversion_room(Uint32 bytes, int len_mult, size_t* room)
{
    if (len_mult < 1) return false;
    const unsigned long long need = static_cast<unsigned long long>(bytes) * static_cast<unsigned>(len_mult);
    if (need > INT_MAX) return false;
    *room = static_cast<size_t>(need);
    return true;
}

constexpr Uint16 kTagMsAdpcm          = 0x0002;  // WAVE format tags
constexpr Uint16 kTagImaAdpcm         = 0x0011;
constexpr Uint32 kMsBlockHeaderBytes  = 7;       // per channel: predictor, delta, two samples
constexpr Uint32 kImaBlockHeaderBytes = 4;       // per channel: first sample, step index, reserved
constexpr int    kMaxChunksSearched   = 10000;   // chunks skipped looking for the format
constexpr int    kMaxRateRatio        = 64;      // file and device rates must be closer than this

Uint32 le16(const Uint8* p) { return static_cast<Uint32>(p[0] | p[1] << 8); }
Uint32 le32(const Uint8* p) { return le16(p) | le16(p + 2) << 16; }

// Whether a compressed stream's blocks can hold their own headers. The classic SDL 1.2
// loader divides by the block alignment of an ADPCM file and dies on a file that
// declares 0, so such a file is refused before it gets there. Reads the format chunk
// and puts the stream back where it was; a stream that cannot seek is left to the loader.
bool adpcm_blocks_hold_headers(SDL_RWops* source)
{
    const int start = SDL_RWtell(source);
    if (start < 0) return true;
    bool fits = true;
    Uint8 head[12];
    if (SDL_RWread(source, head, sizeof head, 1) == 1 && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
        for (int n = 0; n < kMaxChunksSearched; ++n) {
            Uint8 chunk[8];
            if (SDL_RWread(source, chunk, sizeof chunk, 1) != 1) break;
            const Uint32 size = le32(chunk + 4);
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                Uint8 format[14];
                if (size >= sizeof format && SDL_RWread(source, format, sizeof format, 1) == 1) {
                    const Uint32 tag = le16(format), channels = le16(format + 2), align = le16(format + 12);
                    if (tag == kTagMsAdpcm) fits = align >= channels * kMsBlockHeaderBytes && align > 0;
                    if (tag == kTagImaAdpcm) fits = align >= channels * kImaBlockHeaderBytes && align > 0;
                    if (!fits) SDL_SetError("the WAV file's ADPCM blocks of %u bytes cannot hold their headers", align);
                }
                break;
            }
            const long skip = static_cast<long>(size) + static_cast<long>(size & 1);
            if (skip > INT_MAX || SDL_RWseek(source, static_cast<int>(skip), RW_SEEK_CUR) < 0) break;
        }
    }
    SDL_RWseek(source, start, RW_SEEK_SET);
    return fits;
}

// SDL_BuildAudioCVT for the file's format, refusing first a format that the converters
// cannot take: no channels, a rate that is not positive, or a rate so far from the
// device's that converting needs more rate-doubling or -halving steps than the classic
// SDL 1.2 converter has room for (its filter table overflows onto the stack). The classic
// loader hands all of these on, and its converter divides by them, loops on them or
// crashes; the refusal goes through the converter's own failure path, with the reason
// as its error.
int build_converter(SDL_AudioCVT* cvt, const SDL_AudioSpec& wav, const SDL_AudioSpec& device)
{
    if (wav.channels == 0) {
        SDL_SetError("the WAV file declares no channels");
        return -1;
    }
    if (wav.freq <= 0) {
        SDL_SetError("the WAV file declares a sample rate of %d Hz", wav.freq);
        return -1;
    }
    const long long lo = wav.freq < device.freq ? wav.freq : device.freq;
    const long long hi = wav.freq < device.freq ? device.freq : wav.freq;
    if (lo <= 0 || hi >= lo * kMaxRateRatio) {
        SDL_SetError("the WAV file's sample rate of %d Hz is too far from the device's %d Hz to convert", wav.freq,
                     device.freq);
        return -1;
    }
    return SDL_BuildAudioCVT(cvt, wav.format, wav.channels, wav.freq, device.format, device.channels, device.freq);
}

}  // namespace

int prepare_sound_data(SDL_RWops* source, const char* file_name, const SDL_AudioSpec& device)
{
    SDL_AudioSpec wav_spec;
    std::memset(&wav_spec, 0, sizeof wav_spec);
    audio_buf = nullptr;
    wav_bytes = 0;
    if (source && !adpcm_blocks_hold_headers(source)) {
        SDL_RWclose(source);
        std::fprintf(stderr, "Could not load WAV file: %s", SDL_GetError());
        return kStatusFailed;
    }
    if (!SDL_LoadWAV_RW(source, 1, &wav_spec, &audio_buf, &wav_bytes)) {
        std::fprintf(stderr, "Could not load WAV file: %s", SDL_GetError());
        audio_buf = nullptr;
        return kStatusFailed;
    }
    std::fprintf(stderr, "Loaded %s\n", file_name);
    std::fprintf(stderr, "%d bytes going into conversion...\n", static_cast<int>(wav_bytes));

    // The line names the converter's arguments before it is built, and its result ends
    // the line: a format refused before building shows as the converter's -1.
    SDL_AudioCVT cvt;
    std::memset(&cvt, 0, sizeof cvt);
    std::fprintf(stderr, "SDL_BuiltAudioCVT(%p,0x%08x,%d,%d,0x%08x,%d,%d)=", static_cast<void*>(&cvt),
                 static_cast<unsigned>(wav_spec.format), wav_spec.channels, wav_spec.freq,
                 static_cast<unsigned>(device.format), device.channels, device.freq);
    const int built = build_converter(&cvt, wav_spec, device);
    std::fprintf(stderr, "%d\n", built);
    if (built < 0) {
        std::fprintf(stderr, "Couldn't create audio converter: %s\n", SDL_GetError());
        SDL_FreeWAV(audio_buf);
        audio_buf = nullptr;
        return kStatusNoConverter;
    }

    // The converter works in place, in a buffer with the room it asks for; a length
    // its int fields cannot hold is refused rather than wrapped.
    size_t room = 0;
    Uint8* converted = nullptr;
    if (conversion_room(wav_bytes, cvt.len_mult, &room))
        converted = static_cast<Uint8*>(std::malloc(room > 0 ? room : 1));
    if (!converted) {
        std::fprintf(stderr, "Couldn't create buffer\n");
        SDL_FreeWAV(audio_buf);
        audio_buf = nullptr;
        return kStatusNoAudioOrBuffer;
    }
    if (wav_bytes > 0) std::memcpy(converted, audio_buf, wav_bytes);  // an empty file's data may be null
    SDL_FreeWAV(audio_buf);
    audio_buf = converted;

    cvt.len = static_cast<int>(wav_bytes);
    cvt.buf = audio_buf;
    SDL_ConvertAudio(&cvt);
    // Only the bytes the conversion produced are sound; the rest of the room was never
    // written (a shrinking conversion leaves most of it unused).
    wav_bytes = cvt.len_cvt > 0 ? static_cast<Uint32>(cvt.len_cvt) : 0;
    std::fprintf(stderr, "%d bytes coming out of conversion.\n", static_cast<int>(wav_bytes));
    return 0;
}
