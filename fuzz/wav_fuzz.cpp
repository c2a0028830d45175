// Fuzz target for wav_playback_test's sound path: the bytes of a WAV file go through the
// program's own preparation (the media library's loader through a memory stream, the
// format checks, the converter to the device format the program asks for, the
// conversion buffer and its room) and the prepared data is then sliced into device
// buffers by the program's audio callback, each buffer checked against the data.
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../wav_playback_test/playback.h"
#include "../wav_playback_test/sound_data.h"

namespace {

constexpr int    kDeviceFreq    = 22050;         // Hz: what the program asks for, and is granted
constexpr Uint16 kDeviceFormat  = AUDIO_S16MSB;
constexpr Uint8  kDeviceChans   = 1;
constexpr Uint16 kDeviceSamples = 4096;          // frames per device buffer
constexpr int    kBufferBytes   = 8192;          // bytes per device buffer
constexpr Uint8  kUntouched     = 0xEE;          // what a device buffer holds before the callback
constexpr Uint32 kAdvanceBytes  = 1u << 20;      // bytes per call while moving the position round

// audio_callback keeps its position in a function-local static that is never rewound:
// the program plays its data once. Here every input is played in turn, so the data of
// each is laid out (through the audio_buf pointer) to start where the position already
// is, and this mirrors that position. Before it would pass 2^32 it is moved round to 0
// by copying through the callback, in the same unsigned arithmetic the program uses.
Uint32 position = 0;

void advance_to_zero()
{
    static std::vector<Uint8> scratch(kAdvanceBytes), sink(kAdvanceBytes);
    wav_bytes = UINT32_MAX;
    Uint32 left = static_cast<Uint32>(0 - position);
    while (left > 0) {
        const Uint32 n = left < kAdvanceBytes ? left : kAdvanceBytes;
        audio_buf = scratch.data() - position;
        audio_callback(nullptr, sink.data(), static_cast<int>(n));
        position += n;
        left -= n;
    }
}

// Plays `bytes` of data at `data` through the callback, as the device would, and checks
// every buffer: whole buffers hold the next stretch of the data, the last partial one
// holds the rest and is left untouched past it, and the end comes when the data does.
void play(Uint8* data, Uint32 bytes)
{
    if (static_cast<unsigned long long>(position) + bytes + 2 * kBufferBytes > UINT32_MAX) advance_to_zero();
    audio_buf = data - position;
    wav_bytes = position + bytes;
    running.store(1);
    Uint8* stream = static_cast<Uint8*>(std::malloc(kBufferBytes));  // exactly one buffer, so an overrun shows
    Uint32 played = 0;
    for (Uint32 calls = 0; running.load(); ++calls) {
        if (calls > bytes / kBufferBytes + 1) std::abort();  // the end mark did not come
        std::memset(stream, kUntouched, kBufferBytes);
        audio_callback(nullptr, stream, kBufferBytes);
        const Uint32 copied = running.load() ? kBufferBytes : bytes - played;
        if (std::memcmp(stream, data + played, copied) != 0) std::abort();
        for (Uint32 i = copied; i < kBufferBytes; ++i)
            if (stream[i] != kUntouched) std::abort();
        played += copied;
    }
    if (played != bytes) std::abort();
    position += bytes;
    std::free(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT32_MAX) return 0;
    SDL_AudioSpec device;
    std::memset(&device, 0, sizeof device);
    device.freq = kDeviceFreq;
    device.format = kDeviceFormat;
    device.channels = kDeviceChans;
    device.samples = kDeviceSamples;
    device.size = kBufferBytes;
    if (prepare_sound_data(SDL_RWFromConstMem(data, static_cast<int>(size)), "input", device) != 0) {
        if (audio_buf) std::abort();  // a failure releases what it loaded
        return 0;
    }
    Uint8* const prepared = audio_buf;  // play() points audio_buf elsewhere
    play(prepared, wav_bytes);
    std::free(prepared);
    audio_buf = nullptr;
    return 0;
}
