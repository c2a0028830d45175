// WAV playback test: opens a small window, brings up the audio device (the driver named
// by SDL_AUDIO_DRIVER, or the library's default), loads "music_game.wav" from the working
// directory, converts it to the format the device granted and plays it once, printing a
// "." per audio buffer. The person listens; closing the window does not stop the test.
#include <SDL.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "playback.h"

namespace {

constexpr int         kWindowWidth       = 128;               // pixels
constexpr int         kWindowHeight      = 128;               // pixels
constexpr int         kWindowBpp         = 32;                // bits per pixel
constexpr int         kRequestedFreq     = 22050;             // Hz
constexpr Uint16      kRequestedFormat   = AUDIO_S16MSB;      // signed 16-bit, big-endian
constexpr Uint8       kRequestedChannels = 1;                 // mono
constexpr Uint16      kBufferSamples     = 4096;              // sample frames per device buffer
constexpr Uint32      kIdleSleepMs       = 10;                // ms slept per pass of the wait
constexpr Uint32      kPlayOutBuffers    = 2;                 // device buffers played out after the data
constexpr int         kDriverNameSize    = 512;               // bytes for the driver's name
constexpr const char* kWavFile           = "music_game.wav";  // read from the working directory

// Exit statuses.
constexpr int kStatusOk              = 0;
constexpr int kStatusFailed          = 1;  // video, device or file
constexpr int kStatusNoConverter     = 2;
constexpr int kStatusNamedDriver     = 4;
constexpr int kStatusNoAudioOrBuffer = 5;  // default audio subsystem, or conversion buffer
constexpr int kStatusDeviceStopped   = 6;  // the device stopped before the end of playback

// Brings up the audio subsystem with the named driver, or the default one when name is
// null. Returns the status to end with, or kStatusOk.
int start_audio(const char* name)
{
    if (name) {
        // sdl12-compat would otherwise open the device on the default driver whatever
        // SDL_AudioInit chose, and the classic library offers its disk and dummy drivers
        // only when SDL_AUDIODRIVER names them: so both are told the same name here.
        setenv("SDL_AUDIODRIVER", name, 1);
        if (SDL_AudioInit(name) < 0) {
            std::fprintf(stderr, "Couldn't init audio driver \"%s\"\n", name);
            SDL_Quit();
            return kStatusNamedDriver;
        }
        return kStatusOk;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        std::fprintf(stderr, "Couldn't init audio: %s\n", SDL_GetError());
        return kStatusNoAudioOrBuffer;
    }
    return kStatusOk;
}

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

// One pass of the wait: every pending event is taken and discarded (a closed window
// included), then a short sleep.
void idle_pass()
{
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    SDL_Delay(kIdleSleepMs);
}

// Waits until the callback has handed over the last of the data, then for the time the
// device needs to play out the buffers it still holds, so the tail of the sound is heard
// before the device is paused. That is two buffers of the size asked for, or of the size
// granted if larger: a driver that grants smaller buffers (the classic library's
// PulseAudio driver grants half) still holds about as much sound. False if the device
// stopped on its own meanwhile (its sound server went away), which would otherwise leave
// running set for ever.
bool wait_for_playback(const SDL_AudioSpec& obtained)
{
    while (running.load()) {
        idle_pass();
        if (SDL_GetAudioStatus() == SDL_AUDIO_STOPPED) return false;
    }
    const Uint32 freq = obtained.freq > 0 ? static_cast<Uint32>(obtained.freq) : 1;
    const Uint32 samples = obtained.samples > kBufferSamples ? obtained.samples : kBufferSamples;
    const Uint32 play_out_ms = kPlayOutBuffers * samples * 1000u / freq;
    const Uint32 data_end = SDL_GetTicks();
    while (SDL_GetTicks() - data_end < play_out_ms) {
        idle_pass();
        if (SDL_GetAudioStatus() == SDL_AUDIO_STOPPED) return false;
    }
    return true;
}

}  // namespace

int main(int /*argc*/, char** /*argv*/)
{
    // Initialisation: video first, then audio, the window, and the device.
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "Couldn't init audio: %s\n", SDL_GetError());
        return kStatusFailed;
    }
    const int audio_status = start_audio(std::getenv("SDL_AUDIO_DRIVER"));
    if (audio_status != kStatusOk) return audio_status;

    SDL_SetVideoMode(kWindowWidth, kWindowHeight, kWindowBpp, SDL_ANYFORMAT);

    char driver_name[kDriverNameSize];
    if (SDL_AudioDriverName(driver_name, kDriverNameSize))
        std::fprintf(stderr, "Audio driver: %s\n", driver_name);
    else
        std::fprintf(stderr, "No audio driver\n");

    SDL_AudioSpec desired_spec;
    SDL_AudioSpec obtained_spec;
    std::memset(&desired_spec, 0, sizeof desired_spec);
    std::memset(&obtained_spec, 0, sizeof obtained_spec);
    desired_spec.freq = kRequestedFreq;
    desired_spec.format = kRequestedFormat;
    desired_spec.channels = kRequestedChannels;
    desired_spec.samples = kBufferSamples;
    desired_spec.callback = audio_callback;
    desired_spec.userdata = &obtained_spec;
    if (SDL_OpenAudio(&desired_spec, &obtained_spec) != 0) {
        std::fprintf(stderr, "Couldn't open audio device: %s\n", SDL_GetError());
        SDL_Quit();
        return kStatusFailed;
    }
    std::fprintf(stderr, "Audio initialized at %d hz\n", obtained_spec.freq);

    // Preparing the data: load the file, then convert it in memory to the granted format.
    SDL_AudioSpec wav_spec;
    std::memset(&wav_spec, 0, sizeof wav_spec);
    if (!SDL_LoadWAV_RW(SDL_RWFromFile(kWavFile, "rb"), 1, &wav_spec, &audio_buf, &wav_bytes)) {
        std::fprintf(stderr, "Could not load WAV file: %s", SDL_GetError());
        SDL_CloseAudio();
        SDL_Quit();
        return kStatusFailed;
    }
    std::fprintf(stderr, "Loaded %s\n", kWavFile);
    std::fprintf(stderr, "%d bytes going into conversion...\n", static_cast<int>(wav_bytes));

    SDL_AudioCVT cvt;
    std::memset(&cvt, 0, sizeof cvt);
    std::fprintf(stderr, "SDL_BuiltAudioCVT(%p,0x%08x,%d,%d,0x%08x,%d,%d)=", static_cast<void*>(&cvt),
                 static_cast<unsigned>(wav_spec.format), wav_spec.channels, wav_spec.freq,
                 static_cast<unsigned>(obtained_spec.format), obtained_spec.channels, obtained_spec.freq);
    const int built = SDL_BuildAudioCVT(&cvt, wav_spec.format, wav_spec.channels, wav_spec.freq,
                                        obtained_spec.format, obtained_spec.channels, obtained_spec.freq);
    std::fprintf(stderr, "%d\n", built);
    if (built < 0) {
        std::fprintf(stderr, "Couldn't create audio converter: %s\n", SDL_GetError());
        SDL_FreeWAV(audio_buf);
        SDL_CloseAudio();
        SDL_Quit();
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
        SDL_CloseAudio();
        SDL_Quit();
        return kStatusNoAudioOrBuffer;
    }
    std::memcpy(converted, audio_buf, wav_bytes);
    SDL_FreeWAV(audio_buf);
    audio_buf = converted;

    cvt.len = static_cast<int>(wav_bytes);
    cvt.buf = audio_buf;
    SDL_ConvertAudio(&cvt);
    // Only the bytes the conversion produced are sound; the rest of the room was never
    // written (a shrinking conversion leaves most of it unused).
    wav_bytes = cvt.len_cvt > 0 ? static_cast<Uint32>(cvt.len_cvt) : 0;
    std::fprintf(stderr, "%d bytes coming out of conversion.\n", static_cast<int>(wav_bytes));

    // Playing: the audio thread feeds the device until the data runs out.
    std::fprintf(stderr, "Playback test:\n");
    running.store(1);
    SDL_PauseAudio(0);
    if (!wait_for_playback(obtained_spec)) {
        std::fprintf(stderr, "Audio device stopped before the end of playback\n");
        SDL_CloseAudio();
        SDL_Quit();
        std::free(audio_buf);
        return kStatusDeviceStopped;
    }

    // Shutting down, in reverse order; the buffer is freed once the audio thread is gone.
    SDL_PauseAudio(1);
    std::fprintf(stderr, "Playback test done\n");
    SDL_CloseAudio();
    SDL_Quit();
    if (audio_buf) std::free(audio_buf);
    return kStatusOk;
}
