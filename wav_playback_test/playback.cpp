// Feeds the audio device: the media library calls audio_callback on its own audio
// thread each time the device needs another buffer. The data is played once, from
// start to end; the callback only copies and prints, it never allocates or waits.
#include "playback.h"

#include <cstdio>
#include <cstring>

Uint8* audio_buf = nullptr;
Uint32 wav_bytes = 0;
std::atomic<int> running{0};
std::atomic<Uint32> buffers_taken{0};

void audio_callback(void* /*userdata*/, Uint8* stream, int len)
{
    static Uint32 audio_pos = 0;  // next byte of audio_buf to play; never rewound

    buffers_taken.fetch_add(1);
    if (audio_pos + static_cast<Uint32>(len) > wav_bytes) {
        // Not enough left for a whole buffer: hand over the rest and end playback. The
        // part of the buffer past the rest is left as the library handed it.
        running.store(0);
        const int left = static_cast<int>(wav_bytes - audio_pos);
        if (left > 0) {
            std::memcpy(stream, audio_buf + audio_pos, static_cast<size_t>(left));
            audio_pos += static_cast<Uint32>(left);
        }
        std::fputs("!\n", stderr);
        return;
    }
    std::memcpy(stream, audio_buf + audio_pos, static_cast<size_t>(len));
    audio_pos += static_cast<Uint32>(len);
    std::fputs(".", stderr);
}
