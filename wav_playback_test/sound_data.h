// Preparing the sound for playback: loading a WAV stream with the media library's loader
// and converting its samples in memory to the format the device granted, leaving the
// result in the playback state (audio_buf, wav_bytes) that audio_callback reads.
#pragma once

#include <SDL.h>

// Exit statuses of the preparation's failures (shared with the rest of the program flow).
constexpr int kStatusFailed          = 1;  // video, device or file
constexpr int kStatusNoConverter     = 2;
constexpr int kStatusNoAudioOrBuffer = 5;  // default audio subsystem, or conversion buffer

// Loads the WAV data from `source` (the loader closes it) and converts it to `device`'s
// format, printing the load, conversion and byte-count lines on standard error under
// the name `file_name`. On success returns 0 with audio_buf pointing at a malloc'ed
// buffer of wav_bytes playable bytes. On failure prints the step's line, releases what
// it loaded (audio_buf is then null) and returns the step's exit status; the caller
// closes the device and shuts the library down.
int prepare_sound_data(SDL_RWops* source, const char* file_name, const SDL_AudioSpec& device);
