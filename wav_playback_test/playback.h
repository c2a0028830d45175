// The playback state that the main thread and the audio thread share, and the callback
// through which the media library's audio thread takes the next buffer of samples.
#pragma once

#include <SDL.h>

#include <atomic>

extern Uint8* audio_buf;          // the sample data, already in the device's format
extern Uint32 wav_bytes;          // the number of playable bytes at audio_buf
extern std::atomic<int> running;  // 1 while playback is in progress, 0 once the data is exhausted
extern std::atomic<Uint32> buffers_taken;  // callbacks so far: the device's progress, for the wait

// Copies the next len bytes of audio_buf into stream and prints "." per full buffer;
// when the data cannot fill a whole buffer, copies what is left, clears running and
// prints "!\n". Every call counts in buffers_taken. Installed as the callback of the
// requested audio format.
void audio_callback(void* userdata, Uint8* stream, int len);
